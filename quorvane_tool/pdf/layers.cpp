#include "quorvane_tool/pdf/layers.hpp"

#include "quorvane_tool/pdf/objects.hpp"

namespace quorvane::pdf {

namespace {

// The text of a group's /Name; the empty text leaves the group out.
std::string name_text(QPDFObjectHandle v) {
  if (v.isNull()) return {};
  if (v.isString()) return v.getUTF8Value();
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
    if (!group.isDictionary()) return {};
    std::string layer = group.hasKey("/Name") ? name_text(group.getKey("/Name")) : "";
    if (layer.empty()) continue;
    out.push_back({std::move(layer), i});
  }
  return out;
}

}  // namespace quorvane::pdf
