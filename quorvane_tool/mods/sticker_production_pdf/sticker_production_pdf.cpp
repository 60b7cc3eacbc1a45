/*
 * Reads a sticker production request from JSON, builds the PDF, then writes and returns one result
 * object, with a std::exception reported as {ok: false, error}. The conversion handler reaches
 * this through the registry: it binds the module's `run` entry, which unpacks the single payload
 * and passes it to the function run(). The entry `build_sticker_production_pdf` calls the builder
 * without that wrapping, so its errors are thrown and its result is the full report.
 */
#include "quorvane_tool/mods/sticker_production_pdf/sticker_production_pdf.hpp"

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"

namespace quorvane::sticker_production {

Json run(const Json& payload) {
  Json result;
  try {
    ProductionOptions opts = ProductionOptions::from_payload(payload);
    const std::string input = text_form(require_arg(payload, "input"));
    const std::string output = text_form(require_arg(payload, "output"));
    Json report = build_sticker_production_pdf(input, output, opts);
    result = {{"ok", true},
              {"output", output},
              {"layers", report["layers_bottom_to_top"]},
              {"counts", report["counts"]},
              {"output_profile", report["output_profile"]},
              {"warnings", report["warnings"]},
              {"pdfx4_issues", report["pdfx4_issues"]}};
  } catch (const std::exception& e) {
    print_stack_trace(e);
    result = {{"ok", false}, {"error", e.what()}};
  }
  ResultStyle style;
  style.ensure_ascii = false;
  write_result(result, style);
  return result;
}

// ---- The conversion type "sticker_production_pdf" ----

namespace {

using handlers::bind_entry;
using handlers::ok_code;

Json handle_sticker_production_pdf(ModuleRegistry& modules, const Json& args) {
  // This `run` is the registered entry and hides the namespace's function of the same name, so the
  // call below goes through the entry's own argument binding.
  const EntryFn& run = bind_entry(modules, "sticker_production_pdf", "run");
  log_line("[convert:sticker_production_pdf] start");
  // The whole args object travels as the one positional value, with no keywords; bind_single in
  // the entry takes it out again as `payload`.
  return ok_code(run(Call{Json::array({args}), Json::object()}));
}

}  // namespace

void register_sticker_production_pdf(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.sticker_production_pdf";
  m.entries["run"] = [](const Call& call) -> Json {
    return run(bind_single("run", "payload", call));
  };
  m.entries["build_sticker_production_pdf"] = [](const Call& call) -> Json {
    static const Signature sig("build_sticker_production_pdf", {"input_path", "output_path", "opts"}, 3);
    const Json a = bind_call(sig, call);
    return build_sticker_production_pdf(text_form(a["input_path"]), text_form(a["output_path"]),
                                        ProductionOptions::from_payload(a["opts"]));
  };
  m.conversions.emplace("sticker_production_pdf", handle_sticker_production_pdf);
  registry.add(std::move(m));
}

}  // namespace quorvane::sticker_production
