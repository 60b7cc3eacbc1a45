// The module's registration: the command table, the entry process_nesting
// and the conversion type "nest_to_pdf".
#include "quorvane_tool/mods/nest_pdf/registration.hpp"

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane::nest_pdf {

// The lambda passes the raw arguments on, so the type checks and the failure line come from
// process_nesting itself.
HandlerTable get_commands() {
  HandlerTable table;
  table.set("nest_pdf", NamedHandler{"process_nesting", [](const Json& args) -> Json {
                                       return process_nesting(get_arg(args, "uuid"), get_arg(args, "hotfolder_base"),
                                                              get_arg(args, "output_dir"));
                                     }});
  return table;
}

// The returned closure owns its copy of `step`, so the handler may outlive the caller's object.
// The result of the step, 0 or 1, is handed back as the JSON value.
ConvertFn nest_to_pdf_handler(NestStep step) {
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    const NestRequest r = settings::read_request(request_settings(), args);
    const std::string& uuid = r.uuid;
    const std::string& hotfolder_base = r.hotfolder_base;
    const Json& output_dir = r.output_dir;
    // Missing text arrives here as an empty string. Both checks log and return 1 before the step
    // runs, so these two cases print no JSON result line from here.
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
    // The step gets the request as it was read; an unset output folder stays unset and is resolved
    // in process_nesting.
    const int result = step(r);
    log_line(result == 0 ? "[convert:nest_to_pdf] 완료!" : "[convert:nest_to_pdf] 실패!");
    return result;
  };
}

void register_nest_pdf(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.nest_pdf";
  m.get_commands = get_commands;
  m.entries.emplace("process_nesting", [](const Call& call) -> Json {
    // Two of the three parameters are required, which is why the first two are indexed directly
    // below while output_dir goes through get_arg.
    static const Signature sig("process_nesting", {"uuid", "hotfolder_base", "output_dir"}, 2);
    const Json a = bind_call(sig, call);
    return process_nesting(a["uuid"], a["hotfolder_base"], get_arg(a, "output_dir"));
  });
  // process_nesting is overloaded, so the cast is needed to pick the version that takes a
  // NestRequest.
  m.conversions.emplace("nest_to_pdf",
                        nest_to_pdf_handler(static_cast<int (*)(const NestRequest&)>(process_nesting)));
  registry.add(std::move(m));
}

}  // namespace quorvane::nest_pdf
