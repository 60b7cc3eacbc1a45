// The request: its settings, the entry run and the conversion type
// "creating_sheet_nest_pdf", which read them once and compose.
#include "quorvane_tool/mods/creating_sheet_nest_pdf/registration.hpp"

#include <string>
#include <utility>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/settings_table.hpp"

namespace quorvane::creating_sheet_nest_pdf {

// ---- The conversion type "creating_sheet_nest_pdf" ----

namespace {

// A truthy output path by its text form; any other value is none.
std::string output_path_of(const Json& v) { return is_truthy(v) ? text_form(v) : ""; }

// A profile selection only when truthy.
Json profile_of(const Json& v) { return is_truthy(v) ? v : Json(); }

}  // namespace

std::span<const RequestSetting> request_settings() {
  using S = SheetRequest;
  using settings::member;
  using settings::written;
  static const RequestSetting table[] = {
      // the setting                                                 request            entry (when it differs)
      {member("items", &S::items),                                   Json::array()},
      {member("output_path", &S::out_pdf_path, output_path_of),      nullptr,           ""},
      {member("sheet_w_mm", &S::sheet_w_mm),                         1250},
      {member("sheet_h_mm", &S::sheet_h_mm),                         2400},
      {member("register_mark", &S::register_mark),                   nullptr},
      {member("white_under", &S::white_under),                       nullptr},
      // Set by the key's presence, in read_sheet_request.
      {written("apply_output_profile", &S::apply_output_profile),   false},
      {member("output_profile", &S::output_profile, profile_of),     nullptr},
      {member("production", &S::production),                         nullptr},
  };
  return table;
}

SheetRequest read_sheet_request(const Json& payload) {
  const bool apply_output_profile = has_arg(payload, "output_profile");
  SheetRequest req = settings::read_request(request_settings(), payload);
  req.apply_output_profile = apply_output_profile;
  return req;
}

Json run(const Json& payload) { return compose(read_sheet_request(payload)); }

using handlers::ok_code;

ConvertFn creating_sheet_nest_pdf_handler(SheetStep step) {
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    log_line("[convert:creating_sheet_nest_pdf] start");
    return ok_code(step(read_sheet_request(args)));
  };
}

void register_creating_sheet_nest_pdf(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.creating_sheet_nest_pdf";
  m.entries["run"] = [](const Call& call) -> Json {
    return run(bind_single("run", "payload", call));
  };
  m.conversions.emplace("creating_sheet_nest_pdf", creating_sheet_nest_pdf_handler(compose));
  registry.add(std::move(m));
}

}  // namespace quorvane::creating_sheet_nest_pdf
