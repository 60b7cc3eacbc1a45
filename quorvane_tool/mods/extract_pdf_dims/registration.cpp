// The module's registration: the command table, the entry
// extract_dims_batch and the conversion type "extract_pdf_dims".
#include "quorvane_tool/mods/extract_pdf_dims/registration.hpp"

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/log.hpp"

namespace quorvane::extract_pdf_dims {

HandlerTable get_commands() {
  HandlerTable table;
  // The command passes its raw arguments to extract_dims_batch, which reads the settings itself,
  // so bad arguments throw from inside that call.
  table.set("extract_pdf_dims",
            NamedHandler{"extract_dims_batch", [](const Json& args) -> Json { return extract_dims_batch(args); }});
  return table;
}

// ---- The conversion type "extract_pdf_dims" ----

ConvertFn extract_pdf_dims_handler(BatchStep step) {
  // The closure owns `step`, because the returned handler is called long after this function has
  // ended.
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    // Logged before the request is read, so the start line appears even when reading the settings
    // throws.
    log_line("[convert:extract_pdf_dims] start");
    return step(settings::read_request(request_settings(), args));
  };
}

void register_extract_pdf_dims(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.extract_pdf_dims";
  m.get_commands = get_commands;
  m.entries.emplace("extract_dims_batch", [](const Call& call) -> Json {
    return extract_dims_batch(bind_single("extract_dims_batch", "args", call));
  });
  // measure_batch and not extract_dims_batch: the handler has already turned the arguments into a
  // BatchRequest.
  m.conversions.emplace("extract_pdf_dims", extract_pdf_dims_handler(measure_batch));
  registry.add(std::move(m));
}

}  // namespace quorvane::extract_pdf_dims
