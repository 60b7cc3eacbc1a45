// The module's registration: its entries and the conversion type
// "remove_background_image_bulk".

#include "quorvane_tool/mods/remove_background/registration.hpp"

#include <filesystem>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane::remove_background {

namespace fs = std::filesystem;

using handlers::guarded;

ConvertFn remove_background_image_bulk_handler(BulkStep step) {
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    // The hot folder is read apart from the table: it is logged as given
    // before the guard, and a value that is no path fails inside it.
    Json hotfolder = get_arg(args, "hotfolder", "");
    if (!is_truthy(hotfolder)) hotfolder = "";
    log_line("[convert:remove_background_image_bulk] hotfolder: " + text_form(hotfolder));
    return guarded("[convert:remove_background_image_bulk] error: ", [&]() -> Json {
      if (!is_truthy(hotfolder)) {
        log_line("[convert:remove_background_image_bulk] error: 'hotfolder' is required");
        return 1;
      }
      fs::path path = to_path(hotfolder);
      BulkRequest request = settings::read_request(request_settings(), args);
      request.hotfolder = std::move(path);
      return step(request);
    });
  };
}

void register_remove_background(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.remove_background";
  m.entries["process_bulk"] = [](const Call& call) -> Json {
    static const Signature sig("process_bulk", {"hotfolder", "args"}, 2);
    const Json a = bind_call(sig, call);
    return process_bulk(to_path(a["hotfolder"]), a["args"]);
  };
  m.conversions.emplace("remove_background_image_bulk", remove_background_image_bulk_handler(run_bulk));
  registry.add(std::move(m));
}

}  // namespace quorvane::remove_background
