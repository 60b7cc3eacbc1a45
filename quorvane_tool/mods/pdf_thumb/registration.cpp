// The module's registration: the command table, the entry process_thumb
// and the conversion type "pdf_thumb".
#include "quorvane_tool/mods/pdf_thumb/registration.hpp"

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"

namespace quorvane::pdf_thumb {

HandlerTable get_commands() { return {}; }

// ---- The conversion type "pdf_thumb" ----

ConvertFn pdf_thumb_handler(ThumbStep step) {
  // The returned handler owns its step, so it stays callable after this function has returned.
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    // The request is read from the arguments on each call, and whatever the step returns is the
    // conversion's result.
    return step(read_thumb_request(args));
  };
}

void register_pdf_thumb(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.pdf_thumb";
  m.get_commands = get_commands;
  // The entry and the conversion type below both end in run_request: this one through
  // process_thumb, which reads the request itself.
  m.entries.emplace("process_thumb",
                    [](const Call& call) -> Json { return process_thumb(bind_single("process_thumb", "args", call)); });
  m.conversions.emplace("pdf_thumb", pdf_thumb_handler([](const ThumbRequest& request) -> Json {
                          return run_request(request);
                        }));
  registry.add(std::move(m));
}

}  // namespace quorvane::pdf_thumb
