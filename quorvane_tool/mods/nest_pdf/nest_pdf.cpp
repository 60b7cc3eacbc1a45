#include "quorvane_tool/mods/nest_pdf/nest_pdf.hpp"

#include <system_error>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/json_read.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/vocabulary.hpp"

namespace quorvane {
namespace nest_pdf {

namespace fs = std::filesystem;

namespace {

void print_failure(const std::string& message) {
  Json line = Json::object();
  line["success"] = false;
  line["error"] = message;
  print_line(to_json(line));
}

std::string require_text(const Json& v, std::string_view what) {
  if (!v.is_string()) {
    throw TypeError(std::string(what) + " must be text, not " + type_name_of(v));
  }
  return v.get<std::string>();
}

}  // namespace

std::optional<fs::path> find_source_pdf(std::string_view job_id, const fs::path& base_path) {
  fs::path job = hot_folder::job_dir(base_path, job_id, "job_id");
  std::string file = std::string(job_id) + ".pdf";
  for (const fs::path& candidate :
       {job / kOriginalPdf, job / file, hot_folder::queue_dir(base_path) / file}) {
    if (fs::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string bin_file_part(std::string_view bin_key) {
  std::string out(bin_key);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) c = '_';
  }
  return out;
}

int process_nesting(const Json& uuid_arg, const Json& hotfolder_arg, const Json& output_dir) {
  try {
    std::string uuid = require_text(uuid_arg, "uuid");
    fs::path hot = require_text(hotfolder_arg, "hotfolder_base");
    fs::path nesting = hot_folder::nesting_dir(hot, uuid, "uuid");
    fs::path json_path = nesting / (uuid + ".json");
    std::error_code ec;
    if (!fs::exists(json_path, ec)) {
      log_line("[nest_pdf] 오류: JSON 없음 - " + json_path.string());
      print_failure("JSON not found");
      return 1;
    }
    log_line("[nest_pdf] JSON: " + json_path.string());
    const std::string text = read_file(json_path);
    Json doc;
    try {
      doc = parse_json(text);
    } catch (const Json::exception& e) {
      throw ValueError(std::string("invalid JSON: ") + e.what());
    } catch (const JsonDepthError& e) {
      throw ValueError(std::string("invalid JSON: ") + e.what());
    }
    fs::path out;
    if (!is_truthy(output_dir)) {
      out = nesting / "output";
    } else if (output_dir.is_string()) {
      out = output_dir.get<std::string>();
    } else {
      throw TypeError("output_dir must be text, not " + type_name_of(output_dir));
    }
    return create_nested_pdf_v2(doc, out, hot, uuid);
  } catch (const std::exception& e) {
    log_line(std::string("[nest_pdf] 오류: ") + e.what());
    print_stack_trace(e);
    print_failure(e.what());
    return 1;
  }
}

HandlerTable get_commands() {
  HandlerTable table;
  table.set("nest_pdf", NamedHandler{"process_nesting", [](const Json& args) -> Json {
                                       return process_nesting(get_arg(args, "uuid"), get_arg(args, "hotfolder_base"),
                                                              get_arg(args, "output_dir"));
                                     }});
  return table;
}

}  // namespace nest_pdf

// ---- The conversion type "nest_to_pdf" ----

std::span<const nest_pdf::RequestSetting> nest_pdf::request_settings() {
  using R = nest_pdf::NestRequest;
  using settings::member;
  static const nest_pdf::RequestSetting table[] = {
      // the setting                                   request  entry (when it differs)
      {member("uuid", &R::uuid),                       ""},
      {member("hotfolder_base", &R::hotfolder_base),   ""},
      {member("output_dir", &R::output_dir),           nullptr},
  };
  return table;
}

int nest_pdf::process_nesting(const NestRequest& request) {
  return process_nesting(request.uuid, request.hotfolder_base, request.output_dir);
}

ConvertFn nest_to_pdf_handler(nest_pdf::NestStep step) {
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    const nest_pdf::NestRequest r = settings::read_request(nest_pdf::request_settings(), args);
    const std::string& uuid = r.uuid;
    const std::string& hotfolder_base = r.hotfolder_base;
    const Json& output_dir = r.output_dir;
    if (uuid.empty()) {
      log_line("[convert:nest_to_pdf] 에러: 'uuid' 파라미터가 필요합니다.");
      return 1;
    }
    if (hotfolder_base.empty()) {
      log_line("[convert:nest_to_pdf] 에러: 'hotfolder_base' 파라미터가 필요합니다.");
      return 1;
    }
    // The uuid names the nesting folder processing/nesting/<uuid>.
    require_plain_name(uuid, "uuid");
    log_line("[convert:nest_to_pdf] 변환 시작");
    log_line("  UUID: " + uuid);
    log_line("  핫폴더: " + hotfolder_base);
    if (is_truthy(output_dir)) log_line("  출력 디렉토리: " + text_form(output_dir));
    const int result = step(r);
    log_line(result == 0 ? "[convert:nest_to_pdf] 완료!" : "[convert:nest_to_pdf] 실패!");
    return result;
  };
}

void register_nest_pdf(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.nest_pdf";
  m.get_commands = nest_pdf::get_commands;
  m.entries.emplace("process_nesting", [](const Call& call) -> Json {
    static const Signature sig("process_nesting", {"uuid", "hotfolder_base", "output_dir"}, 2);
    const Json a = bind_call(sig, call);
    return nest_pdf::process_nesting(a["uuid"], a["hotfolder_base"], get_arg(a, "output_dir"));
  });
  m.conversions.emplace("nest_to_pdf",
                        nest_to_pdf_handler(static_cast<int (*)(const nest_pdf::NestRequest&)>(nest_pdf::process_nesting)));
  registry.add(std::move(m));
}

}  // namespace quorvane
