#pragma once
// Path extraction from a PDF page's content stream.
//
// One call interprets one page's content once, from start to end: the
// graphics-state stack and `cm`, the marked content that tells which
// optional-content layer is being drawn, the path operators, and form
// XObjects invoked by `Do` (through nine levels, with no layer test inside
// them). It returns the page size and the paths drawn on the target layer as
// path data strings (path_extraction_path_data.hpp) in the page frame
// (pdf/page_frame.hpp): points, origin at the top-left corner of the
// MediaBox, y down.
//
// The cut-line writer calls it twice per page: with the job's layer
// selection to get the cut-line candidates, and with every layer and
// `include_clip_paths` to measure the silhouette of all visible artwork.
//
// Types a caller meets, and where they live:
// - LayerSelection (path_extraction_layers.hpp): every layer, one name or a
//   list; from_json reads it from request arguments; layer_name_display
//   gives its text for messages.
// - Path data strings and the PathBuilder that makes them
//   (path_extraction_path_data.hpp).
// - PageFrame (pdf/page_frame.hpp): the frame of every path coordinate and
//   the rule by which the raster fallback and the imposition map into it.
// - ExtractionLimits and ExtractionLimitError (path_extraction_limits.hpp).
//
// Diagnostic lines (page size, token count, layers met, path count,
// coordinate range, warnings marked "[경고]" and errors "[에러]") are printed
// as plain lines on standard output, indented by six spaces; results travel
// only in the return value. Nothing is written to standard error by this
// code (QPDF's own warnings follow the document's settings).

#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "quorvane_tool/core/cut_layer.hpp"

#include "quorvane_tool/mods/convert_pdf_svg/content_names.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_layers.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_limits.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_path_data.hpp"

namespace quorvane::convert_pdf_svg {

// The result of one page.
struct PageExtraction {
  // W and H: MediaBox entry 2 minus entry 0 and entry 3 minus entry 1, in
  // points, as written (no absolute value, no /Rotate, no crop box). Both 0
  // when the page cannot be read (see readable()).
  double width = 0.0;
  double height = 0.0;
  // Path data strings, non-empty, in the order the paths were completed; a
  // form's paths stand where its `Do` stands. Empty when the selection holds
  // no path or the named layer does not exist.
  std::vector<std::string> paths;
  // The frame the paths are in (the page's MediaBox); zero when unreadable.
  PageFrame frame;
  // Distinct layer names the content's marked-content sections resolved to,
  // in the order first met.
  std::vector<std::string> layer_names;

  bool readable() const { return width != 0.0 && height != 0.0; }
};

// Extracts the paths of page `page_idx` (first page 0) of `pdf`, drawn on
// the layers of `target_layer_name` (every layer by default).
//
// - With a target, only content inside a marked-content section that resolves
//   to a selected layer counts; without one, everything does.
// - A path ended by `n` while a clip (W, W*) is pending is a pure clipping
//   outline: it is left out unless `include_clip_paths`. Filled paths (f, F,
//   f*, B, B*, b, b*, s) get a closing "Z" when they lack one.
// - A painting operator ends the path under construction wherever it stands,
//   also outside the target layer (the path built inside the layer is kept as
//   a path of its own); a path left unpainted at the end is kept.
// - A point that does not map to finite numbers drops its operator.
//
// A page that cannot be set up (index out of range, no /MediaBox or an
// unusable one, no readable content, content over the byte bounds) prints a
// warning or error line and returns width 0, height 0 and no paths. Errors
// later in the interpretation leave the call: a form's malformed /Matrix
// (ValueError) and a page over its form, nesting or output bounds
// (ExtractionLimitError). The document is only read; the caller owns it.
// /MediaBox and /Resources are looked up with page-tree inheritance.
//
// With `cut_spots`, every layer counts and only the paths painted in a spot
// colour of those names are kept (stroked in one, or filled in one).
PageExtraction extract_paths_with_debug(QPDF& pdf, int page_idx,
                                        const LayerSelection& target_layer_name = LayerSelection::every_layer(),
                                        bool include_clip_paths = false, const ExtractionLimits& limits = {},
                                        const CutNames* cut_spots = nullptr);

}  // namespace quorvane::convert_pdf_svg
