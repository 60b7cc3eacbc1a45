#pragma once
// The rewrite of what one page draws: its own content streams, and the forms
// its /XObject resources name whose own /Properties bind the target layer.

#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/mods/add_spot_color/target_layer.hpp"

namespace quorvane::add_spot_color {

// Patches the page's content for each name of `mc_names` in turn; when
// anything changed, the page's content becomes one new unfiltered stream
// (the streams joined with a line feed between them). True when changed.
// `*recoloured` (when given) is set when a colour or painting operator of
// the layer was rewritten.
bool modify_page_contents(QPDF& doc, QPDFObjectHandle page, const std::vector<std::string>& mc_names,
                          const std::string& cs_name, double tint, bool* recoloured = nullptr);

// Rebuilds, under the same resource names, the page's forms whose drawing in
// the target layer changed, at any depth: forms whose own /Properties bind
// the layer (their blocks rewritten), forms tagged with the layer (/OC) or
// drawn inside a block of it (all of their drawing rewritten), and the forms
// that draw such forms. Each rebuilt form gets resources of its own with the
// spot colour; the page's /XObject dictionary is replaced by a copy. True
// when a form was replaced.
bool modify_form_xobjects(QPDF& doc, QPDFObjectHandle page, const TargetLayers& targets, QPDFObjectHandle spot,
                          double tint, bool* recoloured = nullptr);

// True when `value` (a property list or a form's /OC) is one of the target
// groups, or a membership dictionary (/OCMD) that names one.
bool binds_layer(QPDFObjectHandle value, const TargetLayers& targets);

// The keys of `resources` /Properties whose value binds a target group.
std::vector<std::string> names_bound_to(QPDFObjectHandle resources, const TargetLayers& targets);

}  // namespace quorvane::add_spot_color
