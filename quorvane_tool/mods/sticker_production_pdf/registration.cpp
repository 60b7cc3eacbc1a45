/*
 * Turns a JSON request into a typed one, builds the production PDF from it and answers with a JSON
 * result, all offered to callers through the module registry. The `run` entry and the conversion
 * handler share one path: answer() reads the request, hands it to a step and turns a
 * std::exception of either into {ok: false, error}. The entry `build_sticker_production_pdf`
 * bypasses that path, so it returns the builder's own report and lets errors reach its caller.
 */
#include "quorvane_tool/mods/sticker_production_pdf/registration.hpp"

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"

namespace quorvane::sticker_production_pdf {

using production::sticker_production::build_sticker_production_pdf;
using production::sticker_production::ProductionOptions;

std::span<const RequestSetting> request_settings() {
  using S = ProductionRequest;
  using settings::member;
  // Static because the returned span only points at these rows; a plain local table would be gone
  // by the time the caller reads it.
  static const RequestSetting table[] = {
      // the setting                                  request  entry (when it differs)
      {member("input", &S::input, text_form),         nullptr, ""},
      {member("output", &S::output, text_form),       nullptr, ""},
  };
  return table;
}

ProductionRequest read_production_request(const Json& payload) {
  ProductionOptions options = ProductionOptions::from_payload(payload);
  // Both required: KeyError('input'), then KeyError('output').
  (void)require_arg(payload, "input");
  (void)require_arg(payload, "output");
  ProductionRequest r = settings::read_request(request_settings(), payload);
  // The table has no row for the options, so they are put in after the read; set earlier, they
  // would be lost when `r` is created from the table's result.
  r.options = std::move(options);
  return r;
}

Json produce(const ProductionRequest& request) {
  Json report = build_sticker_production_pdf(request.input, request.output, request.options);
  return {{"ok", true},
          {"output", request.output},
          {"layers", report["layers_bottom_to_top"]},
          {"counts", report["counts"]},
          {"output_profile", report["output_profile"]},
          {"warnings", report["warnings"]},
          {"pdfx4_issues", report["pdfx4_issues"]}};
}

namespace {

// Reads `payload` and runs `step`; a failure of either is answered as
// {ok: false, error}. One PYMSG line either way.
Json answer(const Json& payload, const ProductionStep& step) {
  Json result;
  try {
    result = step(read_production_request(payload));
  } catch (const std::exception& e) {
    print_stack_trace(e);
    result = {{"ok", false}, {"error", e.what()}};
  }
  // Outside the try, so a failed request is written as well, while an error of the writing itself
  // goes on to the caller.
  write_result(result, kUnicodeResult);
  return result;
}

}  // namespace

Json run(const Json& payload) { return answer(payload, produce); }

// ---- The conversion type "sticker_production_pdf" ----

using handlers::ok_code;

ConvertFn sticker_production_pdf_handler(ProductionStep step) {
  // The handler owns its step and can outlive this call. It runs the step directly, with no lookup
  // of an entry in the registry.
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    log_line("[convert:sticker_production_pdf] start");
    return ok_code(answer(args, step));
  };
}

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
  m.conversions.emplace("sticker_production_pdf", sticker_production_pdf_handler(produce));
  registry.add(std::move(m));
}

}  // namespace quorvane::sticker_production_pdf
