/*
 * Builds optional-content groups and the catalog entry that declares them, reads such a
 * declaration back as names with positions, and matches groups of several sources to destination
 * groups. GroupMerge works from two maps, one by source object and one by layer name: find
 * consults them in that order and add fills them. Neither method copies a group, so the caller
 * supplies the destination object when find gives null.
 */
#include "quorvane_tool/pdf/layers.hpp"

#include "quorvane_tool/pdf/objects.hpp"

namespace quorvane::pdf {

namespace {

// The text of a group's /Name; the empty text leaves the group out.
std::string name_text(QPDFObjectHandle v) {
  if (v.isNull()) return {};
  if (v.isString()) return v.getUTF8Value();
  // The slash stays in this text: a /Name of /Cut is listed as "/Cut", where ocg_name gives "Cut".
  if (v.isName()) return v.getName();
  return v.unparse();
}

}  // namespace

QPDFObjectHandle make_ocg(QPDF& doc, const std::string& layer_name) {
  auto ocg = QPDFObjectHandle::newDictionary();
  ocg.replaceKey("/Type", name("/OCG"));
  ocg.replaceKey("/Name", text(layer_name));
  return doc.makeIndirectObject(ocg);
}

void set_oc_properties(QPDF& doc, const std::vector<QPDFObjectHandle>& ocgs) {
  auto config = QPDFObjectHandle::newDictionary();
  config.replaceKey("/Name", text("Default"));
  config.replaceKey("/BaseState", name("/ON"));
  config.replaceKey("/Order", array_of(ocgs));
  config.replaceKey("/ON", array_of(ocgs));
  auto oc_properties = QPDFObjectHandle::newDictionary();
  oc_properties.replaceKey("/OCGs", array_of(ocgs));
  oc_properties.replaceKey("/D", config);
  doc.getRoot().replaceKey("/OCProperties", doc.makeIndirectObject(oc_properties));
}

std::vector<LayerEntry> list_layers(QPDF& doc) {
  QPDFObjectHandle root = doc.getRoot();
  if (!root.hasKey("/OCProperties")) return {};
  QPDFObjectHandle props = root.getKey("/OCProperties");
  if (!props.isDictionary() || !props.hasKey("/OCGs")) return {};
  QPDFObjectHandle ocgs = props.getKey("/OCGs");
  if (!ocgs.isArray()) return {};
  std::vector<LayerEntry> out;
  const int n = ocgs.getArrayNItems();
  for (int i = 0; i < n; ++i) {
    QPDFObjectHandle group = ocgs.getArrayItem(i);
    // One entry that is no dictionary discards the groups already collected too, so a caller gets
    // no partial list.
    if (!group.isDictionary()) return {};
    std::string layer = group.hasKey("/Name") ? name_text(group.getKey("/Name")) : "";
    if (layer.empty()) continue;
    // The index counts every entry of /OCGs, not the entries kept: names "A", "" and "C" give {A,
    // 0} and {C, 2}.
    out.push_back({std::move(layer), i});
  }
  return out;
}

bool is_ocg(QPDFObjectHandle value) {
  if (!value.isDictionary()) return false;
  QPDFObjectHandle type = value.getKey("/Type");
  if (type.isNull()) return false;
  // A /Type that is no name is searched in its PDF text, so the string (OCG) passes as well.
  const std::string text = type.isName() ? type.getName() : type.unparse();
  return text.find("OCG") != std::string::npos;
}

std::string ocg_name(QPDFObjectHandle group) {
  if (!group.isDictionary()) return {};
  QPDFObjectHandle n = group.getKey("/Name");
  if (n.isString()) return n.getUTF8Value();
  if (n.isName()) return n.getName().substr(1);
  return {};
}

std::string GroupMerge::layer_of(QPDFObjectHandle group) const {
  return options_.untyped_groups || is_ocg(group) ? ocg_name(group) : std::string();
}

QPDFObjectHandle GroupMerge::find(const QPDF& source, QPDFObjectHandle group) {
  // Object numbers repeat between documents, so the source's address is part of the key; 12 0 of
  // two sources makes two keys. A source must therefore stay at its address while the merge is in
  // use.
  const std::pair<const QPDF*, QPDFObjGen> id{&source, group.getObjGen()};
  // Direct objects all share the id 0 0. Without this test, unrelated direct groups would find
  // each other's entry.
  if (group.isIndirect()) {
    if (auto it = by_object_.find(id); it != by_object_.end()) return it->second;
  }
  const std::string layer = layer_of(group);
  if (layer.empty()) return QPDFObjectHandle::newNull();
  auto it = by_name_.find(layer);
  if (it == by_name_.end()) return QPDFObjectHandle::newNull();
  // Remembers the match by name, so the next lookup of this object ends at the first map.
  if (group.isIndirect()) by_object_.emplace(id, it->second);
  return it->second;
}

void GroupMerge::add(const QPDF& source, QPDFObjectHandle group, QPDFObjectHandle copy) {
  if (group.isIndirect()) by_object_.emplace(std::pair{&source, group.getObjGen()}, copy);
  const std::string layer = layer_of(group);
  // emplace leaves an existing entry alone, which is what makes the first group of a name decide.
  if (!layer.empty()) by_name_.emplace(layer, copy);
}

}  // namespace quorvane::pdf
