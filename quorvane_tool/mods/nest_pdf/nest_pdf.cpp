/*
 * Turns a nesting request into a run of the bin export. The nesting document is looked up under
 * the hot folder and parsed, the output folder is settled, and create_nested_pdf_v2 gets both; its
 * return value becomes the result. Exceptions on the way end in one handler that logs them, prints
 * a JSON failure line and returns 1, so callers of process_nesting see a code and not a throw.
 */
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

namespace quorvane::nest_pdf {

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
    // The order of the candidates is their priority: a job folder holding both names yields
    // original.pdf, and the loose file in the queue counts only when the folder has neither.
    if (fs::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string bin_file_part(std::string_view bin_key) {
  std::string out(bin_key);
  for (char& c : out) {
    // Where char is signed, the bytes of UTF-8 text are negative and would pass the test below
    // 0x20. The cast keeps Korean keys intact, while "A/1" becomes "A_1".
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
    // With an error code, a path that cannot be examined is reported as missing JSON and does not
    // throw.
    std::error_code ec;
    if (!fs::exists(json_path, ec)) {
      log_line("[nest_pdf] 오류: JSON 없음 - " + json_path.string());
      print_failure("JSON not found");
      return 1;
    }
    log_line("[nest_pdf] JSON: " + json_path.string());
    const std::string text = read_file(json_path);
    Json doc;
    // The two parse failures are separate exception types; both become a ValueError with the same
    // prefix, so the outer handler prints one form of message.
    try {
      doc = parse_json(text);
    } catch (const Json::exception& e) {
      throw ValueError(std::string("invalid JSON: ") + e.what());
    } catch (const JsonDepthError& e) {
      throw ValueError(std::string("invalid JSON: ") + e.what());
    }
    fs::path out;
    // Null and "" both select the default folder; a value that is set but is not text is refused,
    // not converted.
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

// ---- The conversion type "nest_to_pdf" ----

std::span<const RequestSetting> request_settings() {
  using R = NestRequest;
  using settings::member;
  // Static because the returned span only points at the table and must outlive this call.
  static const RequestSetting table[] = {
      // the setting                                   request  entry (when it differs)
      {member("uuid", &R::uuid),                       ""},
      {member("hotfolder_base", &R::hotfolder_base),   ""},
      {member("output_dir", &R::output_dir),           nullptr},
  };
  return table;
}

int process_nesting(const NestRequest& request) {
  // The text members convert to Json here, which selects the three-argument overload above,
  // including its checks and its error handling.
  return process_nesting(request.uuid, request.hotfolder_base, request.output_dir);
}

}  // namespace quorvane::nest_pdf
