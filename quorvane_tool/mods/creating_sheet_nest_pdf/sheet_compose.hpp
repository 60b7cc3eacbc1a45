#pragma once
// One board sheet PDF: every placement item is one page of a source PDF,
// drawn as a form scaled into its rectangle (turned by 90 degrees on
// request), the register marks over them, the sources' layers merged by
// name, and an optional output intent.

#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::creating_sheet_nest_pdf {

struct SheetRequest {
  Json items = Json::array();
  std::string out_pdf_path;
  Json sheet_w_mm = 1250;
  Json sheet_h_mm = 2400;
  Json register_mark = nullptr;
  Json white_under = nullptr;  // accepted, not read
  bool apply_output_profile = false;
  Json output_profile = nullptr;
  // A non-empty object: the sheet becomes a production PDF with these
  // options. Read by the request's step, not by the composition.
  Json production = nullptr;
};

// Writes the sheet and returns {ok, output, count, [output_intent], [skipped]}.
// Items that cannot be placed are skipped (logged and listed in `skipped`);
// other failures pass on and leave no file.
Json create_sheet_nest_pdf(const SheetRequest& request);

// The form of a source page built by hand: the page's content in its own
// coordinates, /BBox its visible box, its resources (inherited ones too).
QPDFObjectHandle create_form_xobject_manual(QPDF& target, QPDF& source, QPDFObjectHandle page);

}  // namespace quorvane::creating_sheet_nest_pdf
