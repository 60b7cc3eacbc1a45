#pragma once
// Optional content as content streams and forms carry it: the groups an /OC
// value names, and which XObjects a content draws inside the marked-content
// blocks of given property names.

#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/pdf/content_parser.hpp"

namespace quorvane::pdf {

// The groups an optional-content value names: a group (/Type /OCG, or any
// dictionary with a /Name and no /OCGs) itself; a membership dictionary
// (/OCMD) its /OCGs, one group or an array of them. Empty for anything else.
std::vector<QPDFObjectHandle> oc_groups(QPDFObjectHandle oc);

// Whether content marked with the optional-content value `oc` is shown in
// the default configuration of `doc` (/OCProperties /D: /BaseState, /ON,
// /OFF): a group by its state; a membership dictionary by its /VE
// expression, else its /P policy (/AnyOn by default) over its /OCGs. Anything
// else, and a membership over no group, is shown.
bool oc_visible(QPDF& doc, QPDFObjectHandle oc);

// Content a membership dictionary hides in the default configuration of
// `doc` (a frame shown only while the cut layer is off, say). A group's own
// state hides nothing here: a cut layer switched off in a design file is
// still the cut, and art layers print as they always did.
bool hidden_by_membership(QPDF& doc, QPDFObjectHandle oc);

// The XObject names (with their slash) that `ops` draws with Do: those drawn
// inside a block opened by "/<tag> <name> BDC" for a name of `block_names`
// (nested marked content staying inside its block), and those drawn
// elsewhere. Each list in first-drawn order, without repeats; a name drawn
// in both places is in both lists.
struct DrawnXObjects {
  std::vector<std::string> inside;
  std::vector<std::string> outside;
};
DrawnXObjects xobjects_by_block(const std::vector<Instruction>& ops, const std::set<std::string>& block_names);

}  // namespace quorvane::pdf
