// The module's registration: the entry process_hotfolder and the
// conversion type "simplify_path".
#include "quorvane_tool/mods/simplify_path/registration.hpp"

#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/xml_document.hpp"

namespace quorvane::simplify_path {

using handlers::flag_text;
using handlers::guarded;
using handlers::number_text;

ConvertFn simplify_path_handler(HotfolderStep step) {
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    return guarded("[convert:simplify_path] 오류: ", [&]() -> Json {
      const HotfolderSettings s = settings::read_request(request_settings(), args);
      log_line("[convert:simplify_path] offset: fixed=" + number_text(s.offset_px) +
               ", adaptive=" + flag_text(s.offset_adaptive) + ", k=" + number_text(s.offset_k));
      // The step's code is the request's: 1 when the queue is missing or every source failed.
      return step(s);
    });
  };
}

void register_simplify_path(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.simplify_path";
  m.init = [] { xml::init_xml(); };
  m.entries.emplace("process_hotfolder",
                    [](const Call& call) -> Json { return process_hotfolder(bind_hotfolder_call(call)); });
  m.conversions.emplace("simplify_path", simplify_path_handler());
  registry.add(std::move(m));
}

}  // namespace quorvane::simplify_path
