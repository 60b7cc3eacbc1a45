#pragma once
// Nested sticker pages for the production tests: image jobs' layered sticker
// PDFs made by the real cut-line road (creating_cutting_line), placed as
// forms on one nest page, with K100 register marks at page level.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::testing {

// One convert request through the daemon: its result lines (the ready line
// left out), the closing line's exit code and standard error.
struct DaemonAnswer {
  std::vector<Json> results;
  int exit_code = -1;
  std::string err;
  const Json& result() const { return results.at(0); }
};
DaemonAnswer ask_daemon(const Json& args, const std::string& req_id = "r1");

// Makes the layered sticker PDF (Image, CutLine) of an image job of a disc, `size_mm` wide, under `hot`; returns it.
std::filesystem::path make_sticker_pdf(const std::filesystem::path& hot, const std::string& job_id, int size_mm = 40);

// The same for a 900 × 600 px image whose art (an ellipse with a disc on
// it) sits off centre: the traced image is much larger than the sticker's
// cut line, and the margins around it differ on every side.
std::filesystem::path make_wide_sticker_pdf(const std::filesystem::path& hot, const std::string& job_id,
                                            int size_mm = 30);

struct NestPlacement {
  double x = 0;  // points, lower-left corner of the placed sticker page
  double y = 0;
  bool turned = false;  // 90 degrees counter-clockwise
};

// Writes a nest PDF of `width` × `height` points: the sticker page as one
// form /FmW_<i> per placement (q cm Do Q, the form shared; a kiss cut
// added inside the die cut), then four K100
// circle marks drawn at page level. With `clip` each placement sets a clip
// rectangle around its sticker before its Do. With `art_only` the stickers
// draw their artwork alone (no cut lines): the reference of the image layer.
std::filesystem::path write_nest_pdf(const std::filesystem::path& out, const std::filesystem::path& sticker,
                                     const std::vector<NestPlacement>& placements, double width, double height,
                                     bool marks = true, bool clip = false, bool art_only = false);

// Width and height of each path that a production PDF's layer container
// (the form whose /QV_Layer is `layer`) strokes.
std::vector<std::pair<double, double>> stroked_boxes(const std::filesystem::path& pdf_path, const std::string& layer);

}  // namespace quorvane::testing
