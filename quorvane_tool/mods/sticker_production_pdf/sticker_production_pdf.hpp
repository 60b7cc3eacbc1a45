#pragma once
// Sticker production PDF: the conversion type `sticker_production_pdf`, over
// the production document builder (production/sticker_production).

#include <functional>
#include <string>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/production/sticker_production/production_document.hpp"

namespace quorvane::sticker_production {

// What a request asks for. Read by the old rules, not a table: the options
// come from the whole request (nested records, fallbacks and checks of
// their own), and input and output are required.
struct ProductionRequest {
  std::string input;
  std::string output;
  ProductionOptions options;
};

// The options first, then input, then output: the first failure raises.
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

}  // namespace quorvane::sticker_production
