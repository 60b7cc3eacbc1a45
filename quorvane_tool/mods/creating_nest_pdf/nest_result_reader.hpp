#pragma once
// The host's nesting result (nested_result.svg) read into placed parts, and
// the sheet's viewBox.
//
// Polygon form: each placed part is a polygon element (any namespace) with
// either `data-uuid` (points already in sheet coordinates, rotation from
// `data-rotation`: a pre-transformed part) or `id` (points in the part's own
// frame, placed by the transforms of the polygon and its ancestors). Group
// form, read only when no polygon qualifies: each SVG `g` with a
// `data-source-id` directly inside another SVG `g`, placed by the two
// groups' own transforms, without an outline. Only `transform` attributes
// count; nested viewports, `use` and styles are not interpreted.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/xml_tree.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/svg_transform.hpp"

namespace quorvane::creating_nest_pdf {

// A result that places a part by nan, inf or a number beyond the double
// range (in a transform, points or data-rotation, or overflowing on the
// way), or whose viewBox holds one: the whole result is refused, naming the
// part ("nested_result.svg: part 'job_1': transform 'translate(inf inf)'
// holds a number that is not finite"), also where other faults only leave a
// part out.
class NotFiniteError : public ValueError {
 public:
  explicit NotFiniteError(const std::string& message);
};

// One placed part, lengths in the nesting SVG's user units.
struct NestPart {
  std::string src_path;  // the source id as written: `data-uuid`, `id` or `data-source-id`
  double tx = 0.0;       // e and f of the placing matrix (0 for pre-transformed parts)
  double ty = 0.0;
  double offx = 0.0;  // smallest x, y of the points under the polygon's own transform
  double offy = 0.0;
  double rotation = 0.0;      // degrees, positive clockwise on the sheet
  std::vector<Point> points;  // as written in the file, never transformed
  bool pre_transformed = false;
  // The placing matrix of a positioned polygon or a part group (identity
  // for pre-transformed parts): only its translation and angle are placed,
  // so the composition refuses one that also scales, mirrors or skews.
  Affine placing = geometry::kIdentity;
  // A placement point in PDF points that a caller may set; this reader never does.
  std::optional<double> ptx;
  std::optional<double> pty;
};

// The parts of the file in document order, possibly none. Throws OSError
// for a file that cannot be read, Error("ParseError") for one that is not
// well-formed, and ValueError for a `data-rotation` that is no finite number
// or a translate, scale or rotate item without numbers.
// With `warnings` (the composition's reading), a polygon or group whose
// attribute does not parse is left out with one warning naming it, and the
// other parts are read. NotFiniteError in either reading.
std::vector<NestPart> parse_svg_nesting(const std::filesystem::path& svg_path,
                                        std::vector<std::string>* warnings = nullptr);
// The same over an element tree.
std::vector<NestPart> parse_svg_nesting(const XmlNode& root);
std::vector<NestPart> parse_svg_nesting(const XmlNode& root, std::vector<std::string>* warnings);

// (min x, min y, width, height) of the root's viewBox (or, when that is
// absent or empty, `viewbox`); (0, 0, 1, 1) unless it holds exactly four
// numbers. Width and height are not checked. Throws as parse_svg_nesting,
// and NotFiniteError for a viewBox that holds nan, inf or 1e999.
struct ViewBox {
  double min_x = 0.0, min_y = 0.0, width = 1.0, height = 1.0;
  friend bool operator==(const ViewBox&, const ViewBox&) = default;
};
ViewBox parse_viewbox(const std::filesystem::path& svg);
ViewBox parse_viewbox(const XmlNode& root);

}  // namespace quorvane::creating_nest_pdf
