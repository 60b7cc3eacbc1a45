#pragma once
// The all-content bounding box of a page: where the design layer places its
// artwork, read from the first `cm` inside the /MC0 marked-content sequence.
//
// A text heuristic over the page's own content stream, line by line, as
// Illustrator writes it (each layer in its own BDC ... EMC with a matrix of
// its own); it keeps no graphics state and opens no forms.

#include <optional>
#include <string_view>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/geometry/point.hpp"

class QPDF;

namespace quorvane::convert_pdf_svg {

// (x0, y0, x1, y1) as min_x, min_y, max_x, max_y in points, y up as in the
// PDF; not normalised (a design matrix with a negative scale turns it round).
using ContentBox = geometry::Box;

// Walks decoded content `stream` (bytes as Latin-1 text) line by line:
// (e, f, e + a, f + d) of the first design-layer matrix a b c d e f, else
// (0, 0, width, height). A BDC line naming /MC0 opens the design layer; one
// naming /MC1 or holding `target_layer_name` (null, a text or a list of
// texts) opens the cut-line layer; EMC closes both. Writes the found
// matrices as log lines on standard output. Throws TypeError for a
// selector that is neither null, a text nor a list of texts.
ContentBox scan_layer_transform(std::string_view stream, double width, double height,
                                const Json& target_layer_name);

// The box for page `page_idx` (first page 0) of `pdf`, borrowed. nullopt when
// the page dictionary itself has no /MediaBox or no /Contents, and on any
// failure, which it reports (a line on standard output, the trace on
// standard error); it never throws. A negative media box size is taken as
// its absolute value.
std::optional<ContentBox> get_all_content_bbox(QPDF& pdf, int page_idx,
                                               const Json& target_layer_name);

}  // namespace quorvane::convert_pdf_svg
