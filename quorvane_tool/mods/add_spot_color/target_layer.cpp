#include "quorvane_tool/mods/add_spot_color/target_layer.hpp"

#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/mods/add_spot_color/spot_colour.hpp"

namespace quorvane::add_spot_color {

namespace {

bool named(QPDFObjectHandle group, const std::string& layer_name) {
  if (!group.isDictionary()) return false;
  QPDFObjectHandle name = group.getKey("/Name");
  const std::string text = name.isNull() ? std::string() : to_text(name).value_or("\x01no text");
  // Layer names compare as everywhere: blanks around and letter case aside.
  return same_layer_name(text, layer_name);
}

bool is_named_ocg(QPDFObjectHandle value, const std::string& layer_name) {
  if (!value.isDictionary()) return false;
  QPDFObjectHandle type = value.getKey("/Type");
  return !type.isNull() && to_text(type) == std::string("/OCG") && named(value, layer_name);
}

std::optional<QPDFObjectHandle> in_properties(QPDFObjectHandle resources, const std::string& layer_name) {
  if (!resources.isDictionary()) return std::nullopt;
  QPDFObjectHandle properties = resources.getKey("/Properties");
  if (!properties.isDictionary()) return std::nullopt;
  for (const std::string& key : properties.getKeys()) {
    QPDFObjectHandle value = properties.getKey(key);
    if (is_named_ocg(value, layer_name)) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<QPDFObjectHandle> find_target_ocg_anywhere(QPDF& doc, const std::string& layer_name) {
  QPDFObjectHandle oc = doc.getRoot().getKey("/OCProperties");
  if (oc.isDictionary()) {
    QPDFObjectHandle ocgs = oc.getKey("/OCGs");
    if (ocgs.isArray()) {
      for (int i = 0; i < ocgs.getArrayNItems(); ++i) {
        QPDFObjectHandle group = ocgs.getArrayItem(i);
        if (named(group, layer_name)) return group;
      }
    }
  }
  for (QPDFObjectHandle page : doc.getAllPages()) {
    QPDFObjectHandle resources = page.getKey("/Resources");
    if (!resources.isDictionary() || resources.getKeys().empty()) continue;
    if (auto hit = in_properties(resources, layer_name)) return hit;
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) continue;
    for (const std::string& key : xobjects.getKeys()) {
      QPDFObjectHandle x = xobjects.getKey(key);
      if (!x.isStream() || to_text(x.getDict().getKey("/Subtype")) != std::string("/Form")) continue;
      QPDFObjectHandle form_resources = x.getDict().getKey("/Resources");
      if (auto hit = in_properties(form_resources, layer_name)) return hit;
    }
  }
  return std::nullopt;
}

bool same_group(QPDFObjectHandle value, QPDFObjectHandle target) {
  if (value.isIndirect() || target.isIndirect()) return value.isSameObjectAs(target);
  return value.unparse() == target.unparse();
}

}  // namespace quorvane::add_spot_color
