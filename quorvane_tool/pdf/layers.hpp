#pragma once
// Layers (optional-content groups): making them, declaring them in the
// catalog's /OCProperties, and listing those a document declares.

#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace quorvane::pdf {

// A new indirect /OCG named `layer_name` (a text string).
QPDFObjectHandle make_ocg(QPDF& doc, const std::string& layer_name);

// Sets the catalog's /OCProperties (indirect) to declare `ocgs` in order, with
// one default configuration named "Default": /BaseState /ON, every group in
// /Order and /ON. Replaces any earlier declaration.
void set_oc_properties(QPDF& doc, const std::vector<QPDFObjectHandle>& ocgs);

struct LayerEntry {
  std::string name;  // /Name as UTF-8 (a name object's text, else the value's PDF text)
  int index = 0;     // position in /OCProperties /OCGs
};

// The groups of the catalog's /OCProperties /OCGs, in order. A group whose
// /Name is missing, null or empty is left out (its index is skipped). Empty
// when the declaration is missing or malformed: no /OCProperties dictionary,
// no /OCGs array, or an entry that is no dictionary.
std::vector<LayerEntry> list_layers(QPDF& doc);

}  // namespace quorvane::pdf
