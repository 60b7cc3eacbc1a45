/*
 * Decides whether a painted path is a cut line. CutNames folds each name as it is added and folds
 * each query the same way, and explicit_cut asks it about the path's spot colours. fallback_cut
 * needs no names and looks only at how and where the path is painted.
 */
#include "quorvane_tool/core/cut_layer.hpp"

#include <algorithm>

#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/unicode_case.hpp"

namespace quorvane {

std::string folded_name(std::string_view name) { return unicode_lower(strip(name)); }

bool same_layer_name(std::string_view a, std::string_view b) { return folded_name(a) == folded_name(b); }

CutNames::CutNames() {
  for (std::string_view n : kKnownCutNames) add(n);
}

void CutNames::add(std::string_view name) {
  std::string f = folded_name(name);
  if (!f.empty() && std::find(folded_.begin(), folded_.end(), f) == folded_.end()) folded_.push_back(std::move(f));
}

bool CutNames::contains(std::string_view name) const {
  const std::string f = folded_name(name);
  return !f.empty() && std::find(folded_.begin(), folded_.end(), f) != folded_.end();
}

CutVerdict explicit_cut(const CutNames& names, const PaintFacts& facts) {
  auto cut_spot = [&names](const std::optional<std::string>& spot) { return spot && names.contains(*spot); };
  CutVerdict v;
  // Stroke and fill are judged apart: outside a cut layer, a path with a cut spot stroke and an
  // ordinary fill keeps its fill as art.
  v.stroke_cut = facts.strokes && (facts.cut_layer || cut_spot(facts.stroke_spot));
  v.fill_cut = facts.fills && (facts.cut_layer || cut_spot(facts.fill_spot));
  return v;
}

bool fallback_cut(const PaintFacts& facts) { return facts.strokes && !facts.fills && !facts.in_layer; }

}  // namespace quorvane
