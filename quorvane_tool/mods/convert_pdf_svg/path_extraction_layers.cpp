/*
 * Resolves the property names of marked content to layer names and tracks, during a content walk,
 * whether the current position is on the target. read_layer_properties turns a resource dictionary
 * into a map, which the LayerTracker constructor folds into layer indices. begin and end must then
 * be called in content order, as each section saves the answer in force before it and restores it
 * when it closes. The report functions read what begin has collected, so they belong after the
 * walk. Selections are compared by exact text throughout.
 */
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_layers.hpp"

#include <algorithm>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/content_diagnostics.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_limits.hpp"
#include "quorvane_tool/pdf/char_class.hpp"

namespace quorvane::convert_pdf_svg {

LayerSelection LayerSelection::named(std::string name) {
  LayerSelection s;
  s.kind_ = Kind::text;
  s.names_.push_back(std::move(name));
  return s;
}

LayerSelection LayerSelection::any_of(std::vector<std::string> names) {
  LayerSelection s;
  s.kind_ = Kind::list;
  s.names_ = std::move(names);
  return s;
}

LayerSelection LayerSelection::from_json(const Json& value) {
  if (value.is_null()) return every_layer();
  if (value.is_string()) return named(value.get<std::string>());
  if (value.is_array()) {
    std::vector<std::string> names;
    for (const Json& item : value) {
      if (!item.is_string()) throw TypeError("layer names must be texts");
      names.push_back(item.get<std::string>());
    }
    return any_of(std::move(names));
  }
  throw TypeError("a layer selection is a text, a list of texts or None");
}

bool LayerSelection::names_a_layer() const {
  switch (kind_) {
    case Kind::every:
      return false;
    // front() relies on named being what sets this kind, and it stores exactly one name, which may
    // be empty. A list is judged by its length alone: {""} counts as naming a layer, while the
    // single text "" does not.
    case Kind::text:
      return !names_.front().empty();
    case Kind::list:
      return !names_.empty();
  }
  return false;
}

bool matches_target_layer(std::string_view human_name, const LayerSelection& target_layer_name) {
  // This test has to come first: the name list is empty for every layer, so the search below would
  // answer false.
  if (target_layer_name.is_every_layer()) return true;
  const auto& names = target_layer_name.names();
  return std::find(names.begin(), names.end(), human_name) != names.end();
}

std::string layer_name_display(const LayerSelection& target_layer_name) {
  if (target_layer_name.is_every_layer()) return "전체";
  std::string out;
  for (const std::string& name : target_layer_name.names()) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::string decode_name(std::string_view raw) { return pdf::decoded_name_text(raw); }

LayerPropertyMap read_layer_properties(QPDFObjectHandle resources) {
  LayerPropertyMap map;
  try {
    if (!resources.isDictionary()) return map;
    QPDFObjectHandle properties = resources.getKey("/Properties");
    if (!properties.isDictionary()) return map;
    for (const std::string& key : properties.getKeys()) {
      // The inner try confines a failure to one entry, so the loop goes on with the next key. The
      // outer one covers the dictionary lookups themselves, after which the entries already stored
      // are still returned.
      try {
        QPDFObjectHandle group = properties.getKey(key);
        if (!group.isDictionary()) continue;
        QPDFObjectHandle name = group.getKey("/Name");
        std::string text;
        if (name.isString()) {
          text = name.getUTF8Value();
        } else if (name.isName()) {
          text = name.getName().substr(1);
        } else {
          continue;
        }
        // QPDF gives dictionary keys with their leading slash, while begin looks names up without
        // it: "/MC0" is stored as "MC0".
        std::size_t start = key.find_first_not_of('/');
        map[start == std::string::npos ? std::string() : key.substr(start)] = std::move(text);
      } catch (const std::exception&) {
        // An unreadable entry names no layer.
      }
    }
  } catch (const std::exception& e) {
    print_diagnostic(std::string("      [경고] /Resources/Properties 해석 중 예외: ") + e.what());
  }
  return map;
}

LayerTracker::LayerTracker(const LayerSelection& target, const LayerPropertyMap& properties, std::size_t max_depth)
    : target_(target),
      base_in_target_(target.is_every_layer()),
      in_target_(base_in_target_),
      max_depth_(max_depth) {
  std::unordered_map<std::string, std::int32_t> layer_index;
  for (const auto& [key, name] : properties) {
    if (name.empty()) continue;  // an empty /Name resolves to nothing
    // The index is taken before the push, so it equals the position the name gets in layers_. Keys
    // that share a name share an index: if MC0 and MC1 both lead to "Cut", both map to the same
    // layer and it is reported once. The map is unordered, so indices say nothing about drawing
    // order; found_order_ keeps that.
    auto [it, added] = layer_index.emplace(name, static_cast<std::int32_t>(layers_.size()));
    if (added) layers_.push_back(name);
    key_to_layer_.emplace(key, it->second);
  }
  layer_found_.assign(layers_.size(), false);
}

void LayerTracker::begin(std::string_view property_name) {
  std::int32_t layer = -1;
  if (!property_name.empty() && !key_to_layer_.empty()) {
    auto it = key_to_layer_.find(decode_name(property_name));
    if (it != key_to_layer_.end()) layer = it->second;
  }
  // Checked before the push, so the stack never holds more than max_depth_ entries.
  if (stack_.size() >= max_depth_) {
    throw ExtractionLimitError("marked content nested deeper than " + std::to_string(max_depth_) + " levels");
  }
  // Unresolved sections and BMC push too, because end pops one entry whatever opened it. Without
  // this, the EMC of an unnamed inner section would already close the layer around it.
  stack_.push_back({in_target_, current_});
  if (layer < 0) return;

  const std::string& human = layers_[layer];
  std::string key_text = latin1_to_utf8(property_name);
  ++pattern_count_;
  if (first_patterns_.size() < 5) first_patterns_.push_back("/" + key_text + " -> " + human);
  if (!layer_found_[layer]) {
    layer_found_[layer] = true;
    found_order_.push_back(layer);
  }
  current_ = layer;
  // A resolved section replaces the enclosing answer instead of combining with it. With target
  // "Cut", a section of "Art" nested in "Cut" is off target until its own EMC.
  in_target_ = matches_target_layer(human, target_);
  if (!target_.is_every_layer()) {
    print_diagnostic("      ✓ BDC: /" + key_text + " → " + human + "  → in_target=" + (in_target_ ? "True" : "False"));
  }
}

void LayerTracker::end() {
  if (!stack_.empty()) {
    in_target_ = stack_.back().in_target;
    current_ = stack_.back().layer;
    stack_.pop_back();
  } else {
    in_target_ = base_in_target_;
    current_ = -1;
  }
}

// The pointer stays valid as long as the tracker, since layers_ is filled in the constructor and
// not changed afterwards.
const std::string* LayerTracker::current_layer_name() const { return current_ < 0 ? nullptr : &layers_[current_]; }

std::vector<std::string> LayerTracker::layer_names_found() const {
  std::vector<std::string> out;
  for (std::int32_t i : found_order_) out.push_back(layers_[i]);
  return out;
}

void LayerTracker::report() const {
  if (pattern_count_ == 0) {
    print_diagnostic("      BDC 패턴 없음");
    return;
  }
  print_diagnostic("      발견된 BDC 패턴 (" + std::to_string(pattern_count_) + "개):");
  // pattern_count_ covers every resolved section, repeats included, so the number printed above
  // can exceed the lines listed here.
  for (const std::string& entry : first_patterns_) print_diagnostic("        " + entry);
  if (!found_order_.empty()) {
    std::string set = "{";
    for (std::size_t i = 0; i < found_order_.size(); ++i) {
      if (i > 0) set += ", ";
      set += quote_text(layers_[found_order_[i]]);
    }
    set += "}";
    print_diagnostic("      추출된 레이어 이름 후보: " + set);
  }
}

}  // namespace quorvane::convert_pdf_svg
