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

// The refusals ("No items", then "No output_path"), else the sheet, or the
// production PDF when `production` is a non-empty object.
Json compose(const SheetRequest& request);

}  // namespace quorvane::creating_sheet_nest_pdf
