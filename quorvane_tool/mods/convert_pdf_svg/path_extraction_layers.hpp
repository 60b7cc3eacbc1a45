#pragma once
// Optional-content layers of the path extraction: which layer the content
// being drawn belongs to, and whether that is the target.
//
// Artwork marks its cut line by drawing it inside /OC /MCn BDC ... EMC, where
// /MCn is bound in the page's /Resources /Properties to an optional-content
// group whose /Name is the layer name. Only the property name of a BDC
// counts (its tag is not examined); BMC and unresolved BDC sections inherit
// the enclosing answer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::convert_pdf_svg {

// The target of an extraction: every layer, one layer name, or a list of
// names. Names are UTF-8 and match a group's /Name by exact equality (case,
// spaces and Unicode form count).
class LayerSelection {
 public:
  // Every layer: all content counts, marked or not.
  LayerSelection() = default;
  static LayerSelection every_layer() { return {}; }
  static LayerSelection named(std::string name);
  static LayerSelection any_of(std::vector<std::string> names);
  // null → every layer; a text → named; an array of texts → any_of.
  // TypeError for anything else (a number, an array holding a non-text).
  static LayerSelection from_json(const Json& value);

  bool is_every_layer() const { return kind_ == Kind::every; }
  // A selection that names something: neither every layer nor an empty text
  // nor an empty list (the not-found warning is printed only for these).
  bool names_a_layer() const;
  // The names (one for `named`); empty for every layer.
  const std::vector<std::string>& names() const { return names_; }

 private:
  enum class Kind { every, text, list };
  Kind kind_ = Kind::every;
  std::vector<std::string> names_;
};

// True when `human_name` is selected: every layer, or equal to a name.
bool matches_target_layer(std::string_view human_name, const LayerSelection& target_layer_name);

// The display text of a selection in messages: "전체" for every layer, the
// name itself, or the names joined with ", ".
std::string layer_name_display(const LayerSelection& target_layer_name);

// Property resource names (bytes, without the slash) to layer names (UTF-8):
// every entry of /Properties whose value is a dictionary with a /Name. A
// /Name text string is decoded to UTF-8; a /Name name object gives its text
// without the slash. Entries that cannot be read are skipped silently.
using LayerPropertyMap = std::unordered_map<std::string, std::string>;

// Reads the map from a resource dictionary (null or not a dictionary: empty).
// An error beyond single entries prints a warning line and keeps what was
// read so far; it never fails.
LayerPropertyMap read_layer_properties(QPDFObjectHandle resources);

// Decodes "#xx" escapes of a name as written in a content stream, so that it
// matches the keys QPDF gives for dictionaries.
std::string decode_name(std::string_view raw);

// The layer state of one page walk.
class LayerTracker {
 public:
  // `target` is borrowed and must outlive the tracker. `max_depth` bounds the
  // open marked-content sections (ExtractionLimitError beyond it).
  LayerTracker(const LayerSelection& target, const LayerPropertyMap& properties, std::size_t max_depth);

  // BDC with its property name as written (empty when it had none), or BMC
  // with an empty name. Prints the "✓ BDC" line when a target was given and
  // the name resolves to a layer.
  void begin(std::string_view property_name);
  // EMC; an unmatched one returns to the answer outside all sections.
  void end();

  bool in_target() const { return in_target_; }
  // Layer name of the innermost section that resolved to a layer; null when
  // none is active.
  const std::string* current_layer_name() const;
  // Distinct layer names met, in the order first met.
  std::vector<std::string> layer_names_found() const;
  // Prints the report of the patterns met (first five) and the layer names.
  void report() const;

 private:
  struct Saved {
    bool in_target;
    std::int32_t layer;  // index into layers_, -1 for none
  };

  const LayerSelection& target_;
  std::unordered_map<std::string, std::int32_t> key_to_layer_;  // decoded key → layer
  std::vector<std::string> layers_;                             // distinct layer names
  std::vector<bool> layer_found_;
  std::vector<std::int32_t> found_order_;
  bool base_in_target_;
  bool in_target_;
  std::int32_t current_ = -1;
  std::vector<Saved> stack_;
  std::size_t max_depth_;
  std::size_t pattern_count_ = 0;
  std::vector<std::string> first_patterns_;  // the first five, for the report
};

}  // namespace quorvane::convert_pdf_svg
