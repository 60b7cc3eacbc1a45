#pragma once
// The image-area cut line: when a page's cut-line layer holds no path, the
// page is rendered and a cut line is made from the outer outline of what
// became visible.
//
// Road: render with /Rotate undone on a transparent bitmap
// (pdf::render_page_unrotated) → visible mask (alpha above a threshold) → seal
// gaps by a closing → outer contours → keep the large islands → one island:
// its outline; several: bridges along a minimum spanning tree of their
// nearest samples, or their convex hull when the bridged mask is not one
// region (image_area_islands.hpp) → Douglas-Peucker → pixel centres → page
// points in the page frame → path data "M x y L x y ... Z", four decimals.
//
// The synthesis info record (insertion-ordered JSON object) tells what
// happened: "dpi", then after a render "raster" [w, h] and "coverage", once
// contours exist "islands" and "dropped_islands", then "bridges_mm" (only
// for a bridged outline), "merge", and "points" on success. A synthesis
// without a path has "reason" as its last key: "render failed: " and the
// renderer's message, "no visible pixels (fully transparent page)",
// "no contour" or "degenerate contour".
//
// Expected outcomes are values; an error of the imaging library after the
// render, or a non-finite setting, leaves the call as an exception.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/content_names.hpp"
#include "quorvane_tool/pdf/renderer.hpp"

namespace quorvane::convert_pdf_svg {

using pdf::kMaxRasterPixels;

// The 0/1 mask (CV_8UC1) of the pixels of the 4-channel 8-bit `pixels` whose
// channel `alpha_channel` is strictly greater than `alpha_threshold`.
cv::Mat visible_mask(const cv::Mat& pixels, int alpha_channel, int alpha_threshold);

struct ImageAreaOptions {
  int dpi = 300;                  // raster resolution
  int alpha_threshold = 8;        // visible: alpha strictly above this
  double seal_gap_mm = 0.3;       // gaps closed by the sealing; <= 0 switches it off
  double min_island_ratio = 0.005;  // smallest island kept, as a share of the visible pixels
  double bridge_width_mm = 2.0;   // thickness of the bridges between islands
  double simplify_mm = 0.1;       // Douglas-Peucker tolerance
  // The page's MediaBox as the extraction read it (PageExtraction::frame).
  // The outline is placed in that frame: pixel (px, py) is at
  // (cb_l - left + px / scale, top - cb_t + py / scale), left and top the
  // frame's (PageFrame::left, top). Without it the frame is taken to start at
  // (0, 0) with top = H.
  std::optional<PageFrame> frame;
  // Pages whose bitmap would have more pixels fail as a render failure.
  std::int64_t max_raster_pixels = kMaxRasterPixels;
};

struct ImageAreaResult {
  std::optional<std::string> path;  // present exactly when info has no "reason"
  Json info;                        // the synthesis info record
};

// Where the bitmap lies on the page, for placing the outline.
struct RasterPlacement {
  double scale = 300.0 / kPointsPerInch;  // pixels per point
  double cb_l = 0.0;            // crop box left and top, points (pixel (0, 0))
  double cb_t = 0.0;
  double llx = 0.0;             // page frame origin: the MediaBox's left and
  double ury = 0.0;             // top edges (PageFrame::left, top)
};

// Synthesises the cut line of page `page_idx` of `pdf_path`. `W` is not
// used; `H` is the page height by which the extraction flips y (|H| is the
// frame's top when `options.frame` is absent). The PDF is only read, and closed
// before the image work begins.
ImageAreaResult synthesize_cutline_from_image_area(const std::filesystem::path& pdf_path, int page_idx, double W,
                                                   double H, const ImageAreaOptions& options = {});

// The steps after the render, on the unsealed 0/1 visibility mask: counting,
// sealing, islands, bridging, simplification and the path text. `info` is
// the record so far ("dpi"); it is completed and returned with the path.
ImageAreaResult synthesize_from_mask(cv::Mat mask, const RasterPlacement& placement,
                                     const ImageAreaOptions& options, Json info);

// The outline's vertices (pixel centres) as path data in page points.
std::string outline_path_d(const std::vector<cv::Point2d>& vertices, const RasterPlacement& placement);

}  // namespace quorvane::convert_pdf_svg
