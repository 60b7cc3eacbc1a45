// The module's registration: the entry add_spot_color_to_kalsun and the
// conversion type "add_spot_color".
#include "quorvane_tool/mods/add_spot_color/registration.hpp"

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane::add_spot_color {

using handlers::guarded;

ConvertFn add_spot_color_handler(SpotStep step) {
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    return guarded(
        "[add_spot_color] 오류: ",
        [&]() -> Json {
          SpotRequest r = settings::read_request(request_settings(), args);
          // The colours are read after the other keys: a text that holds no
          // numbers warns and fails, it does not throw.
          Json raw_cmyk = get_arg(args, "cmyk_values", "");
          std::optional<Json> cmyk = parse_cmyk_values(raw_cmyk);
          if (!cmyk) {
            const std::string warning = "cmyk_values '" + text_form(raw_cmyk) +
                                        "'를 파싱할 수 없습니다. 출력 파일을 만들지 않고 요청을 실패로 끝냅니다.";
            print_line(printable_line("[경고] " + warning));
            // A colour the host did not ask for would go into a print file:
            // the request fails instead of going on with the default.
            emit_failure(warning);
            return 1;
          }
          r.cmyk_values.clear();
          for (const Json& v : *cmyk) r.cmyk_values.push_back(to_number(v));
          return step(r);
        },
        [](const std::exception& e) { emit_failure(e.what()); });
  };
}

void register_add_spot_color(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.add_spot_color";
  m.entries["add_spot_color_to_kalsun"] = [](const Call& call) -> Json {
    static const Signature sig("add_spot_color_to_kalsun",
                               {"pdf_path", "output_path", "layer_name", "spot_name", "cmyk_values", "tint"}, 2);
    const Json a = bind_call(sig, call);
    SpotRequest r;
    r.pdf_path = text_form(a["pdf_path"]);
    r.output_path = text_form(a["output_path"]);
    if (a.contains("layer_name")) r.layer_name = text_form(a["layer_name"]);
    if (a.contains("spot_name")) r.spot_name = text_form(a["spot_name"]);
    if (a.contains("cmyk_values")) {
      const Json& cmyk = a["cmyk_values"];
      if (!cmyk.is_array()) throw TypeError("cmyk_values must be a list of four numbers");
      r.cmyk_values.clear();
      for (const Json& v : cmyk) r.cmyk_values.push_back(to_number(v));
    }
    if (a.contains("tint")) r.tint = to_number(a["tint"]);
    return add_spot_color_to_kalsun(r);
  };
  m.conversions.emplace("add_spot_color", add_spot_color_handler(run_request));
  registry.add(std::move(m));
}

}  // namespace quorvane::add_spot_color
