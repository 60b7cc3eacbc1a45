/*
 * Gathers the optional-content groups that carry a layer's name, first from the catalogue, then
 * from each page's property lists and those of its forms. Every hit passes through one duplicate
 * check built on the same-group comparison, so a group listed in the catalogue and used on ten
 * pages is kept once. The order of the search matters, because the single-group lookup hands back
 * the first hit.
 */
#include "quorvane_tool/mods/add_spot_color/target_layer.hpp"

#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/mods/add_spot_color/spot_colour.hpp"

namespace quorvane::add_spot_color {

namespace {

bool named(QPDFObjectHandle group, const std::string& layer_name) {
  if (!group.isDictionary()) return false;
  QPDFObjectHandle name = group.getKey("/Name");
  // A missing /Name counts as empty text, while a /Name that gives no text becomes a marker, so
  // that it cannot pass for a blank layer name.
  const std::string text = name.isNull() ? std::string() : to_text(name).value_or("\x01no text");
  // Layer names compare as everywhere: blanks around and letter case aside.
  return same_layer_name(text, layer_name);
}

bool is_named_ocg(QPDFObjectHandle value, const std::string& layer_name) {
  if (!value.isDictionary()) return false;
  QPDFObjectHandle type = value.getKey("/Type");
  // Property lists can hold other dictionaries too, so /Type is asked for here; the catalogue's
  // /OCGs entries are matched by name alone.
  return !type.isNull() && to_text(type) == std::string("/OCG") && named(value, layer_name);
}

void add_once(TargetLayers& found, QPDFObjectHandle group) {
  if (!is_target(group, found)) found.push_back(group);
}

void in_properties(QPDFObjectHandle resources, const std::string& layer_name, TargetLayers& found) {
  if (!resources.isDictionary()) return;
  QPDFObjectHandle properties = resources.getKey("/Properties");
  if (!properties.isDictionary()) return;
  for (const std::string& key : properties.getKeys()) {
    QPDFObjectHandle value = properties.getKey(key);
    if (is_named_ocg(value, layer_name)) add_once(found, value);
  }
}

}  // namespace

TargetLayers find_target_ocgs(QPDF& doc, const std::string& layer_name) {
  TargetLayers found;
  QPDFObjectHandle oc = doc.getRoot().getKey("/OCProperties");
  if (oc.isDictionary()) {
    QPDFObjectHandle ocgs = oc.getKey("/OCGs");
    if (ocgs.isArray()) {
      for (int i = 0; i < ocgs.getArrayNItems(); ++i) {
        QPDFObjectHandle group = ocgs.getArrayItem(i);
        if (named(group, layer_name)) add_once(found, group);
      }
    }
  }
  for (QPDFObjectHandle page : doc.getAllPages()) {
    QPDFObjectHandle resources = page.getKey("/Resources");
    if (!resources.isDictionary() || resources.getKeys().empty()) continue;
    in_properties(resources, layer_name, found);
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) continue;
    for (const std::string& key : xobjects.getKeys()) {
      QPDFObjectHandle x = xobjects.getKey(key);
      // One level only: a form named inside another form's resources is not visited.
      if (!x.isStream() || to_text(x.getDict().getKey("/Subtype")) != std::string("/Form")) continue;
      in_properties(x.getDict().getKey("/Resources"), layer_name, found);
    }
  }
  return found;
}

std::optional<QPDFObjectHandle> find_target_ocg_anywhere(QPDF& doc, const std::string& layer_name) {
  TargetLayers found = find_target_ocgs(doc, layer_name);
  if (found.empty()) return std::nullopt;
  return found.front();
}

bool is_target(QPDFObjectHandle value, const TargetLayers& targets) {
  for (const QPDFObjectHandle& t : targets) {
    if (same_group(value, t)) return true;
  }
  return false;
}

bool same_group(QPDFObjectHandle value, QPDFObjectHandle target) {
  // Once either side is indirect, identity decides: two separate objects with equal contents, such
  // as two merged layers of one name, stay two groups. Text is compared only when both are direct.
  if (value.isIndirect() || target.isIndirect()) return value.isSameObjectAs(target);
  return value.unparse() == target.unparse();
}

}  // namespace quorvane::add_spot_color
