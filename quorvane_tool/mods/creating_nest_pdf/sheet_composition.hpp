#pragma once
// The nested sheet composition: the offset keys, the placing check and the
// sheet itself.

#include <optional>
#include <string>

#include "quorvane_tool/mods/creating_nest_pdf/creating_nest_pdf.hpp"

namespace quorvane::creating_nest_pdf {

// The offset key: the part id (nesting::part_source_id) + "_" + the angle
// rounded to whole degrees and brought into [0, 360).
std::string offset_key(const std::string& part_id, double rotation);

// The same with the angle itself (six decimals, into [0, 360)): copies of a
// job turned by angles that round alike (36.8 and 37.2 degrees) keep their
// own offsets.
std::string exact_offset_key(const std::string& part_id, double rotation);

// The reason a part's placing matrix cannot be placed (a scale, a mirror or
// a skew, with its column lengths), or none for a turn and a move.
std::optional<std::string> placing_fault(const Affine& m);

// Composes and writes the sheet (plain, or through the finishing module),
// with every part that can be placed. Throws on failure (a sheet outside
// the page limits among them); nothing new is left behind then.
CompositionReport create_nested_pdf(const CompositionParams& params);

}  // namespace quorvane::creating_nest_pdf
