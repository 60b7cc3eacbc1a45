#pragma once
// The target layer: the optional-content group of a given name, looked for in
// the catalog's /OCProperties, then in each page's /Properties and in those of
// the forms each page names directly.

#include <optional>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace quorvane::add_spot_color {

std::optional<QPDFObjectHandle> find_target_ocg_anywhere(QPDF& doc, const std::string& layer_name);

// True when `value` stands for the same group as `target` (the same indirect
// object, or equal direct values).
bool same_group(QPDFObjectHandle value, QPDFObjectHandle target);

}  // namespace quorvane::add_spot_color
