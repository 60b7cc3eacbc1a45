#pragma once
// Layers (optional-content groups): making them, declaring them in the
// catalog's /OCProperties, and listing those a document declares.

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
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

// True for a dictionary whose /Type text contains "OCG" (an /OCMD is none).
bool is_ocg(QPDFObjectHandle value);

// The layer name of a group: its /Name as UTF-8 (a name object's text
// without the slash); empty when it has none or is no dictionary.
std::string ocg_name(QPDFObjectHandle group);

// Which values a GroupMerge takes for groups when it merges by name.
struct GroupMergeOptions {
  // Any dictionary with a name merges by it, typed /OCG or not: for callers
  // that only hand over the entries of a declaration's /OCGs, which are
  // groups by where they stand. Otherwise only a value is_ocg accepts does.
  bool untyped_groups = false;
};

// The groups of several source documents merged into one destination
// document by layer name: the first group to bring a name decides the
// destination group of that name; a group without a name, and any other
// value (a membership dictionary, a property list), stands alone: one
// destination object per source object.
class GroupMerge {
 public:
  explicit GroupMerge(const GroupMergeOptions& options = {}) : options_(options) {}

  // The destination group recorded for `group` of `source`: the one of its
  // object, else the one of its name (then recorded for its object too).
  // Null when neither is known.
  QPDFObjectHandle find(const QPDF& source, QPDFObjectHandle group);

  // Records `copy` as the destination group of `group`'s object, and of its
  // name when the name has none yet.
  void add(const QPDF& source, QPDFObjectHandle group, QPDFObjectHandle copy);

  bool has_name(const std::string& layer) const { return by_name_.count(layer) > 0; }
  std::size_t name_count() const { return by_name_.size(); }

 private:
  std::string layer_of(QPDFObjectHandle group) const;

  GroupMergeOptions options_;
  std::map<std::string, QPDFObjectHandle> by_name_;
  std::map<std::pair<const QPDF*, QPDFObjGen>, QPDFObjectHandle> by_object_;
};

}  // namespace quorvane::pdf
