#pragma once
// The sticker production PDF's document: a nest PDF whose first page places
// every part as a form becomes the one file for the print-and-cut RIP: PDF
// 1.6, the layers artwork, kiss cut, die cut and register marks, each one
// top-level form on its own optional-content group, the cuts redrawn as spot
// or process colours, sRGB as default RGB, PDF/X-4 identification only with a
// checked CMYK output profile. The saved file is opened again and inspected.

#include <optional>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/pdf/pdfx.hpp"
#include "quorvane_tool/production/sticker_production/production_inspect.hpp"
#include "quorvane_tool/production/sticker_production/production_page.hpp"

namespace quorvane::production::sticker_production {

// Trim box, output intent (with `profile`), document information and the XMP
// packet. Returns {"output_intent": summary or null}.
Json write_metadata(QPDF& pdf, QPDFObjectHandle page, const std::string& title, const std::optional<std::string>& profile,
                    const std::string& description, std::optional<pdf::DateTime> now = std::nullopt);

// The XMP packet of a production file (with the PDF/X lines when `pdfx`).
std::string production_xmp_packet(const std::string& title, const std::string& xmp_date, const std::string& document_id,
                                  bool pdfx);

// Writes the production PDF at `output_path` and returns the report.
Json build_sticker_production_pdf(const std::string& input_path, const std::string& output_path,
                                  const ProductionOptions& opts);

}  // namespace quorvane::production::sticker_production
