// The nesting request's readings: the entry's settings as process_nesting
// binds them, the conversion type's settings and handler, and the module's
// registration.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/creating_nest_pdf.hpp"

namespace quorvane::creating_nest_pdf {

namespace {

// A setting of NestingParams, also one its base class declares.
template <class B, class T, class... Read>
settings::Member<NestingParams> nest_setting(std::string_view name, T B::*m, Read... read) {
  return settings::member<NestingParams, T>(name, static_cast<T NestingParams::*>(m), read...);
}

// The entry's parameters, in order, bound to their members (read by their
// types; the initialisers are the defaults).
std::span<const settings::Member<NestingParams>> entry_settings() {
  using S = NestingParams;
  static const settings::Member<S> table[] = {
      nest_setting("process_id", &S::process_id),
      nest_setting("hotfolder", &S::hotfolder),
      nest_setting("ratio", &S::ratio),
      nest_setting("padding", &S::padding),
      nest_setting("is_mark", &S::is_mark),
      nest_setting("mark_margin", &S::mark_margin),
      nest_setting("mark_radius", &S::mark_radius),
      nest_setting("offsets_data", &S::offsets_data),
      nest_setting("mark_radius2", &S::mark_radius2),
      nest_setting("mark_type", &S::mark_type),
      nest_setting("mark_l_length", &S::mark_l_length),
      nest_setting("mark_l_line_width", &S::mark_l_line_width),
      nest_setting("mark_l_margin", &S::mark_l_margin),
      nest_setting("finalize", &S::finalize),
  };
  return table;
}

}  // namespace

// ---- The conversion type "creating_nest_pdf" ----

namespace {

using handlers::guarded;
using handlers::value_length;
using handlers::number_text;
using handlers::flag_text;

// JSON true/false as they are; any other value false only for "false", "0",
// "no" or "" (after strip and lower-casing its text form).
bool mark_switch(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  std::string t = ascii_lower(strip(text_form(v)));
  return !(t == "false" || t == "0" || t == "no" || t.empty());
}

// Mark sizes and margins in mm within their documented range ("mark_radius
// must be between 0.0 and 1000.0, not 1e+308"), so that nan, inf or 1e308
// never reach a sheet: far beyond any sheet of at most 14400 points (5080 mm).
constexpr double kMaxMarkMm = 1000.0;
double mark_size(const Json& v, std::string_view name) { return to_number_in(v, name, 0.0, kMaxMarkMm); }
double mark_offset(const Json& v, std::string_view name) { return to_number_in(v, name, -kMaxMarkMm, kMaxMarkMm); }

// A nested-sheet request that cannot run: the host reads why from the
// request's own result line. Answers the exit code 1.
int refuse_sheet(const std::string& error) {
  Json line = Json::object();
  line["success"] = false;
  line["error"] = error;
  write_result(line);
  return 1;
}

}  // namespace

std::span<const RequestSetting> request_settings() {
  using S = NestingParams;
  static const RequestSetting table[] = {
      // the setting                                                      request   entry (when it differs)
      {nest_setting("process_id", &S::process_id),                        "",       ""},
      {nest_setting("hotfolder", &S::hotfolder),                          "",       ""},
      {nest_setting("ratio", &S::ratio),                                  1.0,      1.0},
      {nest_setting("padding", &S::padding),                              5.0,      1.0},
      {nest_setting("is_mark", &S::is_mark, mark_switch),                 true,     true},
      {nest_setting("mark_margin", &S::mark_margin, mark_offset),         2.0,      10},
      {nest_setting("mark_radius", &S::mark_radius, mark_size),           2.5,      2.5},
      {nest_setting("mark_radius2", &S::mark_radius2, mark_size),         0,        0},
      {nest_setting("mark_type", &S::mark_type),                          "circle", "circle"},
      {nest_setting("mark_l_length", &S::mark_l_length, mark_size),       20,       20},
      {nest_setting("mark_l_line_width", &S::mark_l_line_width, mark_size), 1.0,      1.0},
      {nest_setting("mark_l_margin", &S::mark_l_margin, mark_offset),     15,       15},
      {nest_setting("offsets", &S::offsets_data),                         nullptr,  nullptr},
      {nest_setting("finalize", &S::finalize),                            nullptr,  nullptr},
  };
  return table;
}


ConvertFn creating_nest_pdf_handler(NestingStep step) {
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    return guarded("[creating_nest_pdf] 오류: ", [&]() -> Json {
      log_line("[DEBUG] args = " + text_form(args));
      const NestingParams p = settings::read_request(request_settings(), args);
      // Finishing settings of another type would quietly give a plain sheet.
      if (!p.finalize.is_null() && !p.finalize.is_object()) {
        throw TypeError("finalize must be an object or null, not " + type_name_of(p.finalize));
      }

      log_line("[creating_nest_pdf] start");
      log_line("[creating_nest_pdf] mark_margin: " + number_text(p.mark_margin));
      log_line(std::string("[creating_nest_pdf] is_mark: ") + flag_text(p.is_mark));
      if (is_truthy(p.offsets_data)) {
        log_line("[creating_nest_pdf] offsets received: " + std::to_string(value_length(p.offsets_data)) +
                 " items");
      }
      if (p.process_id.empty()) {
        log_line("[creating_nest_pdf] error1 : 'process_id' need parameter.");
        return refuse_sheet("'process_id' is required");
      }
      if (p.hotfolder.empty()) {
        log_line("[creating_nest_pdf] error2 : 'hotfolder' need parameter.");
        return refuse_sheet("'hotfolder' is required");
      }
      // Written so that NaN is refused too.
      if (!(p.ratio > 0.0 && p.ratio <= 1.0)) {
        log_line("[creating_nest_pdf] error4: 유효하지 않은 비율: " + number_text(p.ratio));
        return refuse_sheet("'ratio' must lie in (0, 1], not " + number_text(p.ratio));
      }
      // The id names the nesting folder processing/nesting/<process_id>.
      require_plain_name(p.process_id, "process_id");
      return step(p);
    }, [](const std::exception& e) { refuse_sheet(e.what()); });
  };
}

void register_creating_nest_pdf(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.creating_nest_pdf";
  m.entries.emplace("process_nesting", [](const Call& call) -> Json {
    static const Signature sig("process_nesting", settings::names(entry_settings()), 2);
    NestingParams p;
    settings::fill(entry_settings(), p, bind_call(sig, call));
    // Settings of another type would quietly give a plain sheet.
    if (!p.finalize.is_null() && !p.finalize.is_object()) {
      throw TypeError("finalize must be an object or null, not " + type_name_of(p.finalize));
    }
    return process_nesting(p);
  });
  m.conversions.emplace("creating_nest_pdf", creating_nest_pdf_handler());
  registry.add(std::move(m));
}

}  // namespace quorvane::creating_nest_pdf
