// The request: the conversion type "pre_nesting_svg" and the module's
// entry, which read the settings once and run.
#include "quorvane_tool/mods/pre_nesting_svg/registration.hpp"

#include <optional>
#include <string>

#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_read.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/settings_table.hpp"

namespace quorvane::pre_nesting_svg {

namespace {

// Booleans count as 1 and 0, as they do for quantities. Numeric text such as "12" is refused, not
// parsed.
double number_param(const Json& v, const char* name) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  throw TypeError(std::string(name) + " must be a number, not " + v.type_name());
}

// Nothing is converted to text: a number sent as an id throws, and the message names the parameter
// and the JSON type it got.
std::string text_param(const Json& v, const char* name) {
  if (v.is_string()) return v.get<std::string>();
  throw TypeError(std::string(name) + " must be text, not " + v.type_name());
}

}  // namespace

// ---- The conversion type "pre_nesting_svg" ----

std::span<const RequestSetting> request_settings() {
  using P = RunParams;
  using settings::member;
  // Static, because the returned span only points at the rows and has to stay valid after the
  // call. The defaults for area_limit_ratio differ by route: on a 1000 x 500 canvas a request
  // without it may fill 3250000 square units (6.5), a call of the module's entry 325000 (0.65).
  static const RequestSetting table[] = {
      // the setting                                        request  entry (when it differs)
      {member("uuid", &P::get_uuid),                         ""},
      {member("hotfolder", &P::hotfolder_path),              ""},
      {member("svg_width", &P::svg_width),                   0},
      {member("svg_height", &P::svg_height),                 0},
      {member("area_limit_ratio", &P::area_limit_ratio),     6.5,     0.65},
      {member("item_quantity", &P::item_quantity),           ""},
  };
  return table;
}

using handlers::step_exit_code;
using handlers::number_text;

// The step is moved into the returned function, which owns it and can be called long after this
// one has returned.
ConvertFn pre_nesting_svg_handler(NestingStep step) {
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    log_line("[convert 100 :pre_nesting_svg] start prenesting");
    const RunParams p = settings::read_request(request_settings(), args);
    // Empty text covers both a missing setting and one sent empty, as the table's default is "".
    // Returning here means that no run starts and no result file is written.
    if (p.get_uuid.empty()) {
      log_line("[convert:pre_nesting_svg] 에러: 'uuid' need a parameter.");
      return 1;
    }
    if (p.hotfolder_path.empty()) {
      log_line("[convert:pre_nesting_svg] error: 'hotfolder' need a parameter.");
      return 1;
    }
    // The uuid names the nesting folder processing/nesting/<uuid>.
    require_plain_name(p.get_uuid, "uuid");
    log_line("[convert:pre_nesting_svg] start prenesting");
    log_line("  UUID: " + p.get_uuid);
    log_line("  area_limit_ratio: " + number_text(p.area_limit_ratio));
    log_line("  hotfolder: " + p.hotfolder_path);
    log_line("  size: " + number_text(p.svg_width) + "x" + number_text(p.svg_height));
    // Exceptions from the step are not caught here and pass through to the caller.
    const std::optional<int> code = step(p);
    // No value: no polygon was found, so there is nothing to nest.
    return step_exit_code(code ? Json(*code) : Json(nullptr), true);
  };
}

// Offers the run in two ways, as a directly callable entry and as a conversion type. The module is
// moved into the registry at the end, so both have to be in place before that.
void register_pre_nesting_svg(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.pre_nesting_svg";
  m.entries.emplace("svg_polygon_nesting", [](const Call& call) -> Json {
    // Built once, at the first call. The first four parameters are read below without a presence
    // test, the last two only if they were given.
    static const Signature sig("svg_polygon_nesting",
                               {"get_uuid", "hotfolder_path", "svg_width", "svg_height",
                                "area_limit_ratio", "item_quantity"},
                               4);
    const Json a = bind_call(sig, call);
    RunParams p;
    p.get_uuid = text_param(a["get_uuid"], "get_uuid");
    p.hotfolder_path = text_param(a["hotfolder_path"], "hotfolder_path");
    p.svg_width = number_param(a["svg_width"], "svg_width");
    p.svg_height = number_param(a["svg_height"], "svg_height");
    // When left out, the RunParams default stays; an explicit null is present and therefore
    // throws.
    if (a.contains("area_limit_ratio")) p.area_limit_ratio = number_param(a["area_limit_ratio"], "area_limit_ratio");
    if (a.contains("item_quantity")) p.item_quantity = text_param(a["item_quantity"], "item_quantity");
    std::optional<int> code = svg_polygon_nesting(p);
    // Null tells the caller that no polygon was found.
    return code ? Json(*code) : Json(nullptr);
  });
  m.conversions.emplace("pre_nesting_svg", pre_nesting_svg_handler());
  registry.add(std::move(m));
}

}  // namespace quorvane::pre_nesting_svg
