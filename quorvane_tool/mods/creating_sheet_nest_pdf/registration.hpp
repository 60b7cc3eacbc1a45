#pragma once
// The request side of the board sheet: the entry `run`, the request table, the
// handler of conversion type `creating_sheet_nest_pdf` and the registration.

#include <functional>
#include <span>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/creating_sheet_nest_pdf/creating_sheet_nest_pdf.hpp"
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

// The handler of conversion type "creating_sheet_nest_pdf": reads the
// request once and runs `step` (compose; a test passes a stand-in) with it.
using SheetStep = std::function<Json(const SheetRequest&)>;
ConvertFn creating_sheet_nest_pdf_handler(SheetStep step);

// Registers quorvane_tool.mods.creating_sheet_nest_pdf with entry `run`.
void register_creating_sheet_nest_pdf(ModuleRegistry& registry);

}  // namespace quorvane::creating_sheet_nest_pdf
