#pragma once
// The target layer: the optional-content group of a given name, looked for in
// the catalog's /OCProperties, then in each page's /Properties and in those of
// the forms each page names directly.

#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace quorvane::add_spot_color {

// Every group of the name: a document may hold several (two files' layers
// of one name after a merge), and each is the layer the request names.
using TargetLayers = std::vector<QPDFObjectHandle>;

// All groups named `layer_name`, each once, in the order they are met: the
// catalogue's, then each page's /Properties, then its forms'.
TargetLayers find_target_ocgs(QPDF& doc, const std::string& layer_name);

// The first of those (nothing when there is none).
std::optional<QPDFObjectHandle> find_target_ocg_anywhere(QPDF& doc, const std::string& layer_name);

// True when `value` stands for the same group as `target` (the same indirect
// object, or equal direct values).
bool same_group(QPDFObjectHandle value, QPDFObjectHandle target);
// True when `value` is one of `targets`.
bool is_target(QPDFObjectHandle value, const TargetLayers& targets);

}  // namespace quorvane::add_spot_color
