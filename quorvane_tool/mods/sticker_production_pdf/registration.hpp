#pragma once
// Sticker production PDF: the conversion type `sticker_production_pdf`, over
// the production document builder (production/sticker_production).

#include <functional>
#include <span>
#include <string>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/production/sticker_production/production_document.hpp"

namespace quorvane::sticker_production_pdf {

// What a request asks for.
struct ProductionRequest {
  std::string input;
  std::string output;
  production::sticker_production::ProductionOptions options;
};

// input and output by their text forms; the request's default beside the
// entry's (both keys are required, so the request's is never taken).
using RequestSetting = settings::RequestMember<ProductionRequest>;
std::span<const RequestSetting> request_settings();

// The options first, from the whole request by their own rules (nested
// records, fallbacks and checks), then input and output must be there, then
// the table: the first failure raises.
ProductionRequest read_production_request(const Json& payload);

// Builds the production PDF; returns {ok: true, output, layers, ...}.
Json produce(const ProductionRequest& request);

// The request entry: one PYMSG line; returns {ok, ...}.
Json run(const Json& payload);

// The handler of conversion type "sticker_production_pdf": reads the request
// once and runs `step` (produce; a test passes a stand-in) with it.
using ProductionStep = std::function<Json(const ProductionRequest&)>;
ConvertFn sticker_production_pdf_handler(ProductionStep step);

// Registers quorvane_tool.mods.sticker_production_pdf with entries `run` and
// `build_sticker_production_pdf` ([input, output, production options object]).
void register_sticker_production_pdf(ModuleRegistry& registry);

}  // namespace quorvane::sticker_production_pdf
