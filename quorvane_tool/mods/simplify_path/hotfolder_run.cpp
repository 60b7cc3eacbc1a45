/*
 * Converts the SVG files waiting in the job folders of a queue into flattened ones.
 * process_hotfolder first collects the sources without a fresh output, then hands them one by one
 * to convert_svg_paths_to_polygons; a file that fails is reported and the run goes on. Each file's
 * outcome goes out as a result object through emit_pymsg, beside the progress text. The settings
 * are described by two tables, entry_settings for a direct call and request_settings for the
 * conversion type, which differ in their rows and value readers.
 */
#include "quorvane_tool/mods/simplify_path/hotfolder_run.hpp"

#include <cmath>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/mods/simplify_path/bezier_sampling.hpp"
#include "quorvane_tool/mods/simplify_path/line_simplify.hpp"
#include "quorvane_tool/mods/simplify_path/svg_polygon_rewrite.hpp"
#include "quorvane_tool/svg/svg_document.hpp"

namespace quorvane::simplify_path {

namespace fs = std::filesystem;

namespace {

const std::string kRule(60, '=');
const std::string kThinRule(60, '-');
constexpr double kMaxOffsetUnits = 10000.0;

using handlers::flag_text;

// Keeps files that already carry an output marker from being converted again. The marker counts
// anywhere in the stem, so part_polygon_2.svg is passed over too.
bool is_excluded_stem(const std::string& stem) {
  return stem.find("_polygon") != std::string::npos || stem.find(kFlattenedMarker) != std::string::npos;
}

// The comparison is exact, so a file ending in .SVG is not taken.
bool has_svg_extension(const fs::path& p) { return p.extension() == ".svg"; }

// The output is fresh when it is not older than the source. File times move
// in ticks of a few milliseconds, so a source and the flattened file written
// right after it often share one time; calling that stale would remake the
// outline or not by chance. Any error while looking counts as not fresh.
bool output_is_fresh(const fs::path& output, const fs::path& source) {
  std::error_code ec;
  if (!fs::exists(output, ec) || ec) return false;
  const auto out_time = fs::last_write_time(output, ec);
  if (ec) return false;
  const auto src_time = fs::last_write_time(source, ec);
  if (ec) return false;
  return out_time >= src_time;
}

struct Collection {
  std::vector<fs::path> sources;
  std::size_t skipped_fresh = 0;
};

// Looks just in the svg folder of each job, not in folders below it. The list is complete before
// the first conversion, so files added by the run cannot turn up in a running directory iteration,
// and the total is known for the progress lines. The iteration order is unspecified, so files may
// come in any order. A folder that cannot be opened throws and ends the run before anything is
// converted.
Collection collect_sources(const fs::path& queue_dir) {
  Collection c;
  for (const fs::directory_entry& job : fs::directory_iterator(queue_dir)) {
    if (!job.is_directory()) continue;
    const fs::path svg_dir = hot_folder::svg_dir(job.path());
    if (!fs::is_directory(svg_dir)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(svg_dir)) {
      const fs::path& source = entry.path();
      if (!has_svg_extension(source)) continue;
      std::error_code ec;
      if (!entry.is_regular_file(ec)) continue;
      if (is_excluded_stem(source.stem().string())) continue;
      if (output_is_fresh(sibling_with_suffix(source, kFlattenedSvgSuffix), source)) {
        ++c.skipped_fresh;
        continue;
      }
      c.sources.push_back(source);
    }
  }
  return c;
}

// A failed source must not keep an older flattened file: nesting would take
// the outdated polygon although the part is reported excluded.
void remove_stale_output(const fs::path& output, const std::string& source_name) {
  std::error_code ec;
  // Looks at a link itself, not at its target, so a dangling link is still found and removing a
  // link leaves the target in place. A missing output or a directory of that name ends the
  // function without a message.
  const fs::file_status st = fs::symlink_status(output, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) return;
  // remove also returns false when the file has meanwhile vanished; only a real error is logged.
  // It is not thrown, because this runs inside the caller's catch block, which still has to report
  // the failed file.
  if (!fs::remove(output, ec) && ec) {
    log_line(printable_line("[SimplifyFail] " + source_name + ": " + output.filename().string() +
                            " could not be removed: " + ec.message()));
  }
}

// true counts as 1 and false as 0. A text such as "5" is refused, not parsed, and the message
// names the parameter.
double number_value(const Json& v, std::string_view name) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  throw TypeError(std::string("'") + std::string(name) + "' must be a number, not " + type_name_of(v));
}

// A number written with a fraction part is refused even when it is whole: 3 passes, 3.0 does not.
std::int64_t integer_value(const Json& v, std::string_view name) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  throw TypeError(std::string("'") + std::string(name) + "' must be an integer, not " + type_name_of(v));
}

std::string hotfolder_text(const Json& v) {
  if (!v.is_string()) throw TypeError("hotfolder_path must be a text, not " + type_name_of(v));
  return v.get<std::string>();
}

// The entry's parameters, in order, bound to their members.
std::span<const settings::Member<HotfolderSettings>> entry_settings() {
  using S = HotfolderSettings;
  using settings::member;
  // The order of the rows matters: the signature takes its parameter names from them, so moving a
  // row changes which positional argument it receives. The table is static because the returned
  // span only points at it.
  static const settings::Member<S> table[] = {
      member("hotfolder_path", &S::hotfolder_path, hotfolder_text),
      member("bezier_samples", &S::bezier_samples, number_value),
      member("line_epsilon", &S::line_epsilon, number_value),
      member("decimals", &S::decimals, integer_value),
      member("remove_nested", &S::remove_nested),
      member("offset_px", &S::offset_px, number_value),
      member("offset_k", &S::offset_k, number_value),
      member("offset_adaptive", &S::offset_adaptive),
  };
  return table;
}

}  // namespace

HotfolderSettings bind_hotfolder_call(const Call& call) {
  // Names and members come from the same table, so a parameter added there is both accepted by the
  // signature and stored by fill.
  static const Signature signature("process_hotfolder", settings::names(entry_settings()), 1);
  HotfolderSettings s;
  settings::fill(entry_settings(), s, bind_call(signature, call));
  return s;
}

void emit_pymsg(const Json& obj) {
  try {
    write_result(obj, kJobResult);
  } catch (const std::exception&) {
    // A result line that cannot be written is dropped; the run goes on.
  }
}

int process_hotfolder(const HotfolderSettings& s) {
  // Stands outside the try block below, so an error for a bad value ends the call at once and is
  // not repeated for every file.
  check_line_epsilon(s.line_epsilon);
  // Truncates first, as samples_per_curve does, so 10000.9 is not reported as capped. Only the
  // message is written here; the setting itself goes on unchanged.
  if (std::trunc(s.bezier_samples) > static_cast<double>(kMaxSamplesPerCurve)) {
    log_line("[SimplifyPath] bezier_samples " + format_float(s.bezier_samples) + " capped at " +
             std::to_string(kMaxSamplesPerCurve) + " a curve");
  }
  const fs::path queue_dir = hot_folder::queue_dir(s.hotfolder_path);
  std::error_code ec;
  // With the error code given, a lookup that fails does not throw but returns false, and so is
  // reported like a missing folder.
  if (!fs::exists(queue_dir, ec)) {
    print_line(printable_line("❌ Queued 폴더가 존재하지 않음: " + queue_dir.string()));
    return 1;
  }
  const Collection c = collect_sources(queue_dir);
  // Having nothing to convert is no failure: a second run over a queue whose outputs are all fresh
  // ends here with 0.
  if (c.sources.empty()) {
    print_line("변환할 SVG 파일이 없습니다. (최신 출력 보유로 스킵: " + std::to_string(c.skipped_fresh) + "개)");
    return 0;
  }
  const std::size_t n = c.sources.size();
  print_line("");
  print_line(kRule);
  print_line("SVG → Polygon 일괄 변환");
  print_line(kRule);
  print_line("총 " + std::to_string(n) + "개 파일 발견 (최신 출력 보유로 스킵: " + std::to_string(c.skipped_fresh) +
             "개)");
  print_line("설정: bezier_samples=" + format_float(s.bezier_samples) + ", line_epsilon=" + format_float(s.line_epsilon));
  print_line("offset: fixed=" + format_float(s.offset_px) + ", adaptive=" + flag_text(s.offset_adaptive) +
             ", k=" + format_float(s.offset_k));
  print_line(kRule);
  print_line("");

  xml::init_xml();
  // One options object serves the whole run, and only output_path changes from file to file. A new
  // setting has to be copied here to reach the conversion.
  PolygonRewriteOptions options;
  options.bezier_samples = s.bezier_samples;
  options.line_epsilon = s.line_epsilon;
  options.decimals = s.decimals;
  options.remove_nested = s.remove_nested;
  options.offset_px = s.offset_px;
  options.offset_k = s.offset_k;
  options.offset_adaptive = s.offset_adaptive;

  std::size_t success_count = 0;
  std::size_t fail_count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Called outside the try block, so an exception from it stops the run and is not counted as
    // one more failed file.
    check_interrupt();
    const fs::path& source = c.sources[i];
    const std::string name = source.filename().string();
    const fs::path output = sibling_with_suffix(source, kFlattenedSvgSuffix);
    try {
      print_line("");
      print_line(printable_line("[" + std::to_string(i + 1) + "/" + std::to_string(n) + "] " + name));
      print_line(kThinRule);
      options.output_path = output;
      const RewriteCounts counts = convert_svg_paths_to_polygons(source, options);
      print_line(printable_line("✓ 성공: " + name + " → " + output.filename().string()));
      Json result = Json::object();
      result["type"] = "simplify_path";
      result["filename"] = name;
      result["ok"] = true;
      result["polygons"] = counts.polygon_count;
      emit_pymsg(result);
      // Comes last in the try block, so a file that throws anywhere before it is counted as failed
      // only, and the two counts add up to n.
      ++success_count;
    } catch (const std::exception& e) {
      const std::string message = e.what();
      // Done before the failure is reported, so a reader of the result line does not still find
      // the older output, unless its removal failed and was logged.
      remove_stale_output(output, name);
      print_line(printable_line("✗ 실패: " + name));
      print_line(printable_line("  에러: " + message));
      log_line(printable_line("[SimplifyFail] " + name + ": " + message));
      Json result = Json::object();
      result["type"] = "simplify_path";
      result["filename"] = name;
      result["ok"] = false;
      result["error"] = message;
      emit_pymsg(result);
      ++fail_count;
    }
  }

  print_line("");
  print_line(kRule);
  print_line("처리 완료");
  print_line(kRule);
  print_line("✓ 성공: " + std::to_string(success_count) + "개");
  print_line("✗ 실패: " + std::to_string(fail_count) + "개");
  print_line(kRule);
  print_line("");
  // The log gets one closing total besides the line for each file, such as 2/5 when two of five
  // failed.
  if (fail_count > 0) {
    log_line("[SimplifyFail] " + std::to_string(fail_count) + "/" + std::to_string(n) +
             "개 변환 실패 — _flattened 미생성(해당 파트 네스팅 제외)");
  }
  // Only a run without a single success returns 1: with three of five files failed it is still 0,
  // so a caller must read the result lines to learn of single failures.
  return success_count == 0 ? 1 : 0;
}

// ---- The conversion type "simplify_path" ----

std::span<const RequestSetting> request_settings() {
  using S = HotfolderSettings;
  using settings::member;
  // The outward offset in SVG units: far beyond any sheet of at most 14400 points.
  constexpr auto offset = [](const Json& v, std::string_view name) {
    // The limits are symmetric, so the range admits a negative offset such as -5 as it does 5.
    // They apply to requests; entry_settings reads offset_px through number_value.
    return to_number_in(v, name, -kMaxOffsetUnits, kMaxOffsetUnits);
  };
  // decimals and remove_nested have no row here, so they can be given in a direct call but not as
  // request settings. The defaults are the shared constants, so a default is changed at the
  // constant and not in this table.
  static const RequestSetting table[] = {
      // the setting; the request's default, which is the entry's
      {member("hotfolder", &S::hotfolder_path),             ""},
      {member("bezier_samples", &S::bezier_samples),        kDefaultBezierSamples},
      {member("line_epsilon", &S::line_epsilon),            kDefaultLineEpsilon},
      {member("offset_px", &S::offset_px, offset),          kDefaultOffsetPx},
      {member("offset_k", &S::offset_k),                    kDefaultOffsetK},
      {member("offset_adaptive", &S::offset_adaptive),      kDefaultOffsetAdaptive},
  };
  return table;
}

}  // namespace quorvane::simplify_path
