#pragma once
// Pieces of inspect_production (production_document.hpp), compiled apart.

#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::production::sticker_production::inspect {

// A name or a string as its text, any other object unparsed.
std::string text_of(QPDFObjectHandle obj);

// The report's "separations": per separation name, in first-seen order, one
// record for each distinct colour space object of that name.
Json separations(QPDFObjectHandle page);

}  // namespace quorvane::production::sticker_production::inspect
