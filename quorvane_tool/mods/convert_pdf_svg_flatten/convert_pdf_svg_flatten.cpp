#include "quorvane_tool/mods/convert_pdf_svg_flatten/convert_pdf_svg_flatten.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/svg_rewrite.hpp"
#include "quorvane_tool/platform/thread_pool.hpp"
#include "quorvane_tool/svg/svg_document.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kModuleName = "quorvane_tool.mods.convert_pdf_svg_flatten";
constexpr std::string_view kMarker = "_flattened";
const std::string kRule(70, '=');

// ---- Arguments ----------------------------------------------------------

double number_param(const Json& v, std::string_view name) {
  if (v.is_number() || v.is_boolean()) return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>();
  throw TypeError("'" + std::string(name) + "' must be a number, not " + type_name_of(v));
}

std::int64_t integer_param(const Json& v, std::string_view name) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number()) throw TypeError("'float' object cannot be interpreted as an integer");
  throw TypeError("'" + std::string(name) + "' must be an integer, not " + type_name_of(v));
}

// The runner's settings by name, bound to their members (whose initialisers
// are the defaults), in the order they are read.
std::span<const settings::Member<FlattenRunParams>> flatten_settings() {
  using P = FlattenRunParams;
  using settings::member;
  static const settings::Member<P> table[] = {
      member("tol_flat", &P::tol_flat, number_param),
      member("rdp_eps", &P::rdp_eps, number_param),
      member("min_seg", &P::min_seg, number_param),
      member("decimals", &P::decimals,
             [](const Json& v, std::string_view name) {
               return require_int_range(integer_param(v, name), name, kMinRoundDecimals, kMaxRoundDecimals);
             }),
      member("offset", &P::offset, number_param),
      member("num_workers", &P::num_workers, integer_param),
      // Null is "use rdp_eps", as an absent value.
      member("rdp_eps_curve", &P::rdp_eps_curve,
             [](const Json& v, std::string_view name) -> std::optional<double> {
               if (v.is_null()) return std::nullopt;
               return number_param(v, name);
             }),
  };
  return table;
}

// ---- Paths --------------------------------------------------------------

// A path as the host's path objects show it: no empty or "." components,
// no trailing separator.
fs::path path_form(const std::string& text) {
  fs::path in(text);
  fs::path out;
  for (const fs::path& part : in) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    out /= part;
  }
  return out.empty() ? fs::path(".") : out;
}

std::string os_error_text(const fs::filesystem_error& e) {
  return "[Errno " + std::to_string(e.code().value()) + "] " + e.code().message() + ": " +
         quote_text(e.path1().string());
}

std::string strip_marker(std::string stem) {
  for (std::size_t pos; (pos = stem.find(kMarker)) != std::string::npos;) stem.erase(pos, kMarker.size());
  return stem;
}

bool is_svg_name(const std::string& name) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".svg") == 0;
}

// A twin blocks its source while it is at least as new and reads as XML: a
// stale twin, or one cut short, must not hold the source back for ever.
bool twin_up_to_date(const fs::path& twin, const fs::path& source) {
  std::error_code ec1, ec2;
  const auto twin_time = fs::last_write_time(twin, ec1);
  const auto source_time = fs::last_write_time(source, ec2);
  if (ec1 || ec2 || twin_time < source_time) return false;
  return svg::is_well_formed_xml(twin);
}

// The sources of one svg folder, in listing order.
std::vector<fs::path> sources_of(const fs::path& svg_dir) {
  std::vector<fs::path> all_files;
  for (const fs::directory_entry& entry : fs::directory_iterator(svg_dir)) {
    if (is_svg_name(entry.path().filename().string())) all_files.push_back(entry.path());
  }
  std::map<std::string, std::vector<fs::path>> twins;
  for (const fs::path& f : all_files) {
    const std::string stem = f.stem().string();
    if (stem.find(kMarker) != std::string::npos) twins[strip_marker(stem)].push_back(f);
  }
  std::vector<fs::path> out;
  for (const fs::path& f : all_files) {
    const std::string stem = f.stem().string();
    if (stem.find(kMarker) != std::string::npos) continue;
    auto it = twins.find(stem);
    bool blocked = false;
    if (it != twins.end()) {
      for (const fs::path& twin : it->second) {
        if (twin_up_to_date(twin, f)) {
          blocked = true;
          break;
        }
      }
    }
    if (!blocked) out.push_back(f);
  }
  return out;
}

struct ScanResult {
  std::vector<fs::path> files;
  bool failed = false;  // folders missing or the listing failed
};

ScanResult scan_queue(const FlattenRunParams& p) {
  ScanResult scan;
  try {
    const fs::path base_path = path_form(p.hotfolder);
    std::error_code ec;
    if (!fs::is_directory(base_path, ec)) {
      print_line(printable_line("경로가 존재하지 않거나 디렉토리가 아닙니다: " + p.hotfolder));
      scan.failed = true;
      return scan;
    }
    const fs::path queued_dir = hot_folder::queue_dir(base_path);
    if (!fs::is_directory(queued_dir, ec)) {
      print_line(printable_line("queued 디렉토리가 존재하지 않습니다: " + queued_dir.string()));
      scan.failed = true;
      return scan;
    }
    for (const fs::directory_entry& subfolder : fs::directory_iterator(queued_dir)) {
      if (!subfolder.is_directory()) continue;
      const fs::path svg_dir = hot_folder::svg_dir(subfolder.path());
      if (!fs::is_directory(svg_dir, ec)) continue;
      for (fs::path& f : sources_of(svg_dir)) scan.files.push_back(std::move(f));
    }
  } catch (const fs::filesystem_error& e) {
    print_line(printable_line("오류: 잘못된 입력 경로 - " + os_error_text(e)));
    scan.failed = true;
  } catch (const std::exception& e) {
    print_line(printable_line(std::string("오류: 잘못된 입력 경로 - ") + e.what()));
    scan.failed = true;
  }
  return scan;
}

// ---- Workers ------------------------------------------------------------

struct FileResult {
  std::optional<Json> record;  // set for a flattened file
  bool skipped = false;        // tol_flat zero
};

std::string signed_three_places(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.3f", v);
  return buf;
}

FileResult process_single_file(const fs::path& svg_file, const FlattenRunParams& p,
                               std::mutex& print_lock) {
  const std::string filename = svg_file.filename().string();
  try {
    {
      std::lock_guard lock(print_lock);
      print_line(printable_line("처리 중: " + filename));
    }
    if (p.tol_flat == 0.0) {
      std::lock_guard lock(print_lock);
      print_line("  → 평탄화 건너뜀 (--no-flatten 옵션)");
      return {std::nullopt, true};
    }
    const std::string output_filename = svg_file.stem().string() + kFlattenedSvgSuffix;
    const fs::path out_path = svg_file.parent_path() / output_filename;

    flatten::FlattenOptions options;
    options.tol_flat = p.tol_flat;
    options.rdp_eps = p.rdp_eps;
    options.min_seg = p.min_seg;
    options.decimals = p.decimals;
    options.offset = p.offset;
    options.output_path = out_path;
    options.rdp_eps_curve = p.rdp_eps_curve;
    const flatten::FlattenCounts counts = flatten::flatten_svg_paths(svg_file, options);

    {
      std::lock_guard lock(print_lock);
      print_line("  ✓ 완료: " + std::to_string(counts.path_count) + "개 path → " +
                 std::to_string(counts.polygon_count) + "개 polygon");
      if (std::fabs(p.offset) > 1e-10) {
        print_line("       Offset " + signed_three_places(p.offset) + " 적용됨");
      }
      print_line(printable_line("  → " + output_filename));
    }
    Json record = Json::object();
    record["input_file"] = svg_file.string();
    record["output_file"] = out_path.string();
    record["filename"] = filename;
    record["output_filename"] = output_filename;
    record["path_count"] = counts.path_count;
    record["polygon_count"] = counts.polygon_count;
    record["offset"] = p.offset;
    record["status"] = "success";
    return {std::move(record), false};
  } catch (const std::exception& e) {
    std::lock_guard lock(print_lock);
    print_line(printable_line(std::string("  ✗ 실패: ") + e.what()));
    print_stack_trace(e);
    return {};
  }
}

// Results in the order the workers finish them.
class CompletionQueue {
 public:
  void push(FileResult r) {
    {
      std::lock_guard lock(mutex_);
      done_.push_back(std::move(r));
    }
    ready_.notify_one();
  }
  // Waits for the next result, polling for a console interrupt meanwhile.
  FileResult pop() {
    std::unique_lock lock(mutex_);
    while (done_.empty()) {
      ready_.wait_for(lock, std::chrono::milliseconds(100));
      if (done_.empty()) {
        lock.unlock();
        check_interrupt();
        lock.lock();
      }
    }
    FileResult r = std::move(done_.front());
    done_.pop_front();
    return r;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<FileResult> done_;
};

// Sets the flag when the run is left early, so queued files are passed over.
struct CancelOnExit {
  std::atomic<bool>& flag;
  ~CancelOnExit() { flag.store(true); }
};

Json svg_flatten_entry(const Call& call) {
  return svg_flatten(bind_single("svg_flatten", "settings", call));
}

}  // namespace

FlattenRunParams bind_flatten_params(const Json& params) {
  if (!params.is_object()) {
    throw TypeError("start_flatten_svg_paths() argument after ** must be a mapping, not " +
                    type_name_of(params));
  }
  static const Signature signature = [] {
    std::vector<std::string_view> names = {"hotfolder"};
    for (const auto& m : flatten_settings()) names.push_back(m.name);
    return Signature("start_flatten_svg_paths", std::move(names), 1);
  }();
  bind_call(signature, Json::array(), params);
  FlattenRunParams p;
  const Json& hot = params["hotfolder"];
  if (!hot.is_string()) {
    throw TypeError("expected str, bytes or os.PathLike object, not " + type_name_of(hot));
  }
  p.hotfolder = hot.get<std::string>();
  settings::fill(flatten_settings(), p, params);
  return p;
}

FlattenRunSummary start_flatten_svg_paths(const FlattenRunParams& p) {
  print_line(printable_line("---> " + p.hotfolder + " hotfolder start flatten_svg_paths"));
  ScanResult scan = scan_queue(p);
  FlattenRunSummary summary;
  summary.files = scan.files.size();
  if (scan.files.empty()) {
    print_line("오류: SVG 파일을 찾을 수 없습니다.");
    summary.outcome = scan.failed ? FlattenRunOutcome::Failed : FlattenRunOutcome::NothingToDo;
    return summary;
  }

  print_line("");
  print_line("총 " + std::to_string(scan.files.size()) + "개 파일 처리 시작 (" +
             std::to_string(p.num_workers) + " 워커)");
  print_line(kRule);

  if (p.num_workers < 1) throw ValueError("max_workers must be greater than 0");
  xml::init_xml();

  std::mutex print_lock;
  CompletionQueue results;
  std::atomic<bool> cancelled{false};
  std::size_t skipped = 0;
  {
    // Threads beyond the number of files would only wait.
    const auto threads = static_cast<std::size_t>(
        std::min<std::int64_t>(p.num_workers, static_cast<std::int64_t>(scan.files.size())));
    platform::ThreadPool pool(threads);
    CancelOnExit cancel_guard{cancelled};
    for (const fs::path& file : scan.files) {
      pool.submit([&, file] {
        FileResult r;
        if (!cancelled.load()) {
          try {
            r = process_single_file(file, p, print_lock);
          } catch (...) {
            // Nothing crosses the worker boundary; the file counts as failed.
          }
        }
        results.push(std::move(r));
      });
    }
    for (std::size_t k = 0; k < scan.files.size(); ++k) {
      FileResult r = results.pop();
      if (r.record) {
        ++summary.succeeded;
        write_result(*r.record, ResultStyle{false, false});
      } else {
        ++summary.failed;
        if (r.skipped) ++skipped;
      }
    }
  }

  print_line("");
  print_line(kRule);
  print_line("완료: " + std::to_string(summary.succeeded) + "/" + std::to_string(scan.files.size()) +
             " 파일 처리 성공");
  if (summary.failed > 0) print_line("실패: " + std::to_string(summary.failed) + "개 파일");
  print_line(kRule);

  const bool all_failed = summary.succeeded == 0 && summary.failed > skipped;
  summary.outcome = scan.failed || all_failed ? FlattenRunOutcome::Failed : FlattenRunOutcome::Done;
  return summary;
}

namespace {

// The entry's answer for a run: its errors are the run's failure, told in
// the run's own lines.
template <class Run>
int flatten_code(const Run& run) {
  try {
    return run().outcome == FlattenRunOutcome::Failed ? 1 : 0;
  } catch (const TypeError& e) {
    print_line(printable_line(std::string("함수 호출 오류: ") + e.what()));
    print_line("필수 파라미터(queued_dir)가 없거나 잘못된 파라미터가 포함되었는지 확인하세요.");
    return 1;
  } catch (const std::exception& e) {
    print_line(printable_line(std::string("알 수 없는 오류 발생: ") + e.what()));
    return 1;
  }
}

}  // namespace

int svg_flatten(const Json& params) {
  return flatten_code([&] { return start_flatten_svg_paths(bind_flatten_params(params)); });
}

int run_svg_flatten(const FlattenRunParams& params) {
  return flatten_code([&] { return start_flatten_svg_paths(params); });
}

// ---- The conversion type "convert_pdf_svg_flatten" ----

std::span<const settings::RequestMember<FlattenRunParams>> flatten_request_settings() {
  using P = FlattenRunParams;
  using settings::member;
  // The request's readers: any number form, a text too.
  constexpr auto curve = [](const Json& v) -> std::optional<double> { return to_number(v); };
  constexpr auto decimals = [](const Json& v, std::string_view name) {
    return to_int_in(v, name, kMinRoundDecimals, kMaxRoundDecimals);
  };
  static const settings::RequestMember<P> table[] = {
      // the setting                                      request   entry
      {member("hotfolder", &P::hotfolder),                 "",       ""},
      {member("tol_flat", &P::tol_flat),                   0.01,     0.1},
      {member("rdp_eps", &P::rdp_eps),                     0.01,     1.0},
      {member("rdp_eps_curve", &P::rdp_eps_curve, curve),  0.005,    nullptr},
      {member("min_seg", &P::min_seg),                     0.03,     0.03},
      {member("decimals", &P::decimals, decimals),         3,        3},
      {member("offset", &P::offset),                       0.01,     0.01},
  };
  return table;
}

using handlers::guarded;
using handlers::number_text;

ConvertFn convert_pdf_svg_flatten_handler(FlattenStep step) {
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    const FlattenRunParams p = settings::read_request(flatten_request_settings(), args);
    if (p.hotfolder.empty()) {
      log_line("[convert:hotfolder] error: 'hotfolder' need a parameter.");
      return 1;
    }
    log_line("[convert:svg flatten] 변환 시작");
    log_line("  hotfolder: " + p.hotfolder);
    log_line("  tol_flat: " + number_text(p.tol_flat) + ", rdp_eps: " + number_text(p.rdp_eps) +
             ", rdp_eps_curve: " + number_text(*p.rdp_eps_curve) + ", min_seg: " + number_text(p.min_seg));
    log_line("  decimals: " + std::to_string(p.decimals) + ", offset: " + number_text(p.offset));
    return guarded("[convert:svg_flatten] 오류: ", [&]() -> Json {
      const int code = step(p);
      log_line(code == 0 ? "[convert:svg_flatten] 완료!" : "[convert:svg_flatten] 실패!");
      return code;
    });
  };
}

void register_convert_pdf_svg_flatten(ModuleRegistry& registry) {
  Module m;
  m.name = kModuleName;
  m.init = [] { xml::init_xml(); };
  m.entries.emplace("svg_flatten", svg_flatten_entry);
  m.conversions.emplace("convert_pdf_svg_flatten", convert_pdf_svg_flatten_handler());
  registry.add(std::move(m));
}

}  // namespace quorvane
