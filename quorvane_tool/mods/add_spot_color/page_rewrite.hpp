#pragma once
// The rewrite of what one page draws: its own content streams, and the forms
// its /XObject resources name whose own /Properties bind the target layer.

#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace quorvane::add_spot_color {

// Patches the page's content for each name of `mc_names` in turn; when
// anything changed, the page's content becomes one new unfiltered stream
// (the streams joined with a line feed between them). True when changed.
bool modify_page_contents(QPDF& doc, QPDFObjectHandle page, const std::vector<std::string>& mc_names,
                          const std::string& cs_name, double tint);

// Rebuilds, under the same resource names, the page's forms whose own
// /Properties bind the target layer and whose content changed; each such form
// gets the spot colour in its resources first. True when a form was replaced.
bool modify_form_xobjects(QPDF& doc, QPDFObjectHandle page, QPDFObjectHandle target, QPDFObjectHandle spot,
                          double tint);

// The keys of `resources` /Properties whose value is the target group.
std::vector<std::string> names_bound_to(QPDFObjectHandle resources, QPDFObjectHandle target);

}  // namespace quorvane::add_spot_color
