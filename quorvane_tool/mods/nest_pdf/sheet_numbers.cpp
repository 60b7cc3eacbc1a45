/*
 * Reads the sheet description out of a nesting document and reduces it to points. The board's size
 * in millimetres comes first, then its size in the nesting's units; their ratio gives a scale for
 * each axis. The offsets come last because those given in units need that scale.
 */
#include "quorvane_tool/mods/nest_pdf/sheet_numbers.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/nest_pdf/placement_math.hpp"

namespace quorvane::nest_pdf {

namespace {

// A member that must be an object when it is set.
const Json* object_or_null(const Json& doc, const char* key) {
  // Absent, null and empty members all give nullptr, which lets the caller try the next accepted
  // name; a set value of another type throws.
  auto it = doc.find(key);
  if (it == doc.end() || !is_truthy(*it)) return nullptr;
  if (!it->is_object()) throw TypeError(std::string(key) + " must be an object, not " + type_name_of(*it));
  return &*it;
}

double member_number(const Json& obj, const char* key, double fallback) {
  auto it = obj.find(key);
  // The fallback covers an absent key only; a value that is present goes to to_number whatever it
  // is.
  if (it == obj.end()) return fallback;
  return to_number(*it);
}

}  // namespace

Sheet sheet_numbers(const Json& doc) {
  static const Json kDefaultBoard = {{"w", 600}, {"h", 400}};
  const Json* board = object_or_null(doc, "board_mm");
  if (!board) board = object_or_null(doc, "sheet_mm_physical");
  if (!board) board = &kDefaultBoard;

  const Json* units = object_or_null(doc, "sheet_units");
  bool units_present = units != nullptr;
  if (!units) {
    auto it = doc.find("sheet_u");
    if (it != doc.end() && !it->is_null()) {
      units_present = true;
      units = object_or_null(doc, "sheet_u");  // {} is present but not set
    }
  }
  // Declared outside the block because `units` may point at it until the scale is computed.
  Json sheet_mm_units;
  // Without board members, a sheet_mm of 6000 x 4000 leaves the board at 600 x 400 mm and makes
  // one unit 0.1 mm. A sheet_mm of 1200 x 800 becomes the board itself, even over a board_mm.
  if (!units_present) {
    if (const Json* sheet_mm = object_or_null(doc, "sheet_mm")) {
      double wv = member_number(*sheet_mm, "w", 0), hv = member_number(*sheet_mm, "h", 0);
      // Larger than 2000 on a side: the nesting's own units, not millimetres.
      if (std::max(wv, hv) > 2000) {
        sheet_mm_units = {{"w", wv}, {"h", hv}};
        units = &sheet_mm_units;
      } else {
        board = sheet_mm;
      }
    }
  }
  Sheet s;
  s.width_mm = member_number(*board, "w", 600);
  s.height_mm = member_number(*board, "h", 400);
  // With no units given, one unit is one millimetre.
  double width_u = s.width_mm, height_u = s.height_mm;
  if (units) {
    if (!units->contains("w")) throw KeyError("w");
    if (!units->contains("h")) throw KeyError("h");
    width_u = to_number((*units)["w"]);
    height_u = to_number((*units)["h"]);
  }
  s.width_pt = mm_to_points(s.width_mm);
  s.height_pt = mm_to_points(s.height_mm);
  // A zero size in units would divide by zero; the scale is then one point per unit.
  s.pt_per_u_x = width_u != 0 ? s.width_pt / width_u : 1.0;
  s.pt_per_u_y = height_u != 0 ? s.height_pt / height_u : 1.0;

  std::string anchor = "top-left";
  if (auto it = doc.find("anchor"); it != doc.end() && is_truthy(*it)) {
    if (!it->is_string()) throw TypeError("anchor must be text, not " + type_name_of(*it));
    anchor = it->get<std::string>();
  }
  std::transform(anchor.begin(), anchor.end(), anchor.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Any anchor other than "top-left", in whatever case, clears this flag, "center" included.
  s.top_left = anchor == "top-left";

  const Json* off_mm = object_or_null(doc, "board_offset_mm");
  if (!off_mm) off_mm = object_or_null(doc, "sheet_offset_mm");
  const Json* off_u = object_or_null(doc, "board_offset_units");
  if (!off_u) off_u = object_or_null(doc, "sheet_offset_units");
  static const Json kNoOffset = Json::object();
  if (!off_mm) off_mm = &kNoOffset;
  if (!off_u) off_u = &kNoOffset;
  // Both kinds of offset add up: 10 mm plus 50 units of 0.1 mm shift the sheet by 15 mm.
  s.off_x_pt = mm_to_points(member_number(*off_mm, "x", 0)) + member_number(*off_u, "x", 0) * s.pt_per_u_x;
  s.off_y_pt = mm_to_points(member_number(*off_mm, "y", 0)) + member_number(*off_u, "y", 0) * s.pt_per_u_y;
  return s;
}

}  // namespace quorvane::nest_pdf
