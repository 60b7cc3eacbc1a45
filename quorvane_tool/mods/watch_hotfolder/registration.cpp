// The module's registration: the entry process_folder and the conversion
// type "watch_hotfolder".

#include "quorvane_tool/mods/watch_hotfolder/registration.hpp"

#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/registry.hpp"

namespace quorvane::watch_hotfolder {

// Registers the process_folder entry and a conversion handler that reads the request into folder
// arguments, runs the given step with them and logs completion. The handler drops the step's Json
// result and returns 0, so a failure reaches its caller only as an exception.
ConvertFn watch_hotfolder_handler(FolderStep step) {
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    step(settings::read_request(request_settings(), args));
    log_line("[convert:watch_hotfolder] 완료!");
    return 0;
  };
}

void register_watch_hotfolder(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.watch_hotfolder";
  m.entries["process_folder"] = [](const Call& call) { return process_folder(call); };
  m.conversions.emplace("watch_hotfolder", watch_hotfolder_handler([](const FolderArgs& a) {
                          return watch_folder(a);
                        }));
  registry.add(std::move(m));
}

}  // namespace quorvane::watch_hotfolder
