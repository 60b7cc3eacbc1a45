#pragma once
// Sheet nesting PDF composition: the conversion type `creating_sheet_nest_pdf`.
//
// The host's rectangle placements become one board sheet PDF at the output
// path; with a non-empty `production` map the sheet is composed into a
// temporary file beside the output and handed to the sticker production PDF
// (bound by name through the module registry), which writes the output.

#include <functional>
#include <span>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/creating_sheet_nest_pdf/sheet_compose.hpp"

namespace quorvane::creating_sheet_nest_pdf {

// The request entry; returns the result record. Writes one PYMSG line,
// except for the two refusals ("No items", "No output_path").
Json run(const Json& payload);

// The request "creating_sheet_nest_pdf", read once: every value as given,
// but a falsy output_path or output_profile reads as none. The request's
// default beside the entry's.
using RequestSetting = settings::RequestMember<SheetRequest>;
std::span<const RequestSetting> request_settings();

// The request by the table; apply_output_profile is the presence of the
// key output_profile, whatever its value.
SheetRequest read_sheet_request(const Json& payload);

// The refusals ("No items", then "No output_path"), else the sheet, or the
// production PDF when `production` is a non-empty object.
Json compose(const SheetRequest& request);

// The handler of conversion type "creating_sheet_nest_pdf": reads the
// request once and runs `step` (compose; a test passes a stand-in) with it.
using SheetStep = std::function<Json(const SheetRequest&)>;
ConvertFn creating_sheet_nest_pdf_handler(SheetStep step);

// Registers quorvane_tool.mods.creating_sheet_nest_pdf with entry `run`.
void register_creating_sheet_nest_pdf(ModuleRegistry& registry);

}  // namespace quorvane::creating_sheet_nest_pdf
