/*
 * Turns the visible pixels of one rendered page into the text of a single closed path.
 * synthesize_cutline_from_image_area renders the page, reduces the bitmap to a 0/1 mask and works
 * out the placement; synthesize_from_mask does the rest and needs no PDF, so it can run on a mask
 * alone. The info record is moved from step to step and gains its keys on the way, so moving an
 * assignment changes the key order of the result. Coordinates stay in pixels until outline_path_d
 * converts them to page points.
 */
#include "quorvane_tool/mods/convert_pdf_svg/image_area.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/image_area_islands.hpp"
#include "quorvane_tool/pdf/render_worker.hpp"

namespace quorvane::convert_pdf_svg {

namespace {

ImageAreaResult no_path(Json info, const char* reason) {
  info["reason"] = reason;
  return {std::nullopt, std::move(info)};
}

}  // namespace

// With scale 4, cb_l 10, llx 0 and both tops at 800, the vertex (2.5, 2.5) lies at x = 10.625, y =
// 799.375 in user space and is written as 10.625 and 0.625.
std::string outline_path_d(const std::vector<cv::Point2d>& vertices, const RasterPlacement& placement) {
  std::string d;
  d.reserve(vertices.size() * 24 + 2);
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    // PDF user space first (y up from the crop box's top), then the frame.
    const double x = placement.cb_l + vertices[k].x / placement.scale;
    const double y = placement.cb_t - vertices[k].y / placement.scale;
    d += k == 0 ? "M " : " L ";
    append_fixed(d, x - placement.llx, 4);
    d += ' ';
    // Subtracting from the frame's top makes y grow downwards again.
    append_fixed(d, placement.ury - y, 4);
  }
  d += " Z";
  return d;
}

ImageAreaResult synthesize_from_mask(cv::Mat mask, const RasterPlacement& placement,
                                     const ImageAreaOptions& options, Json info) {
  const double px_per_mm = options.dpi / kMmPerInch;
  const cv::Size size = mask.size();
  const std::int64_t covered = cv::countNonZero(mask);
  // Width is widened before the multiplication so that a large raster cannot overflow int, and the
  // minimum of 1 keeps the coverage division defined.
  const std::int64_t area = std::max<std::int64_t>(1, static_cast<std::int64_t>(size.width) * size.height);
  info["raster"] = Json::array({size.width, size.height});
  info["coverage"] = round_half_even(static_cast<double>(covered) / static_cast<double>(area), 4);
  if (covered == 0) return no_path(std::move(info), "no visible pixels (fully transparent page)");

  // The radius is half the gap because the dilation grows from both sides. At 300 dpi, 0.3 mm is
  // about 3.54 px, so the radius of 1.77 rounds to 2. `covered` was counted before this step, so
  // pixels added by sealing do not raise the island threshold.
  if (options.seal_gap_mm > 0) mask = closing(mask, options.seal_gap_mm * px_per_mm / 2.0);
  const std::vector<Contour> contours = external_contours(mask);
  mask.release();
  if (contours.empty()) return no_path(std::move(info), "no contour");
  // `contours` is not empty here, so `keep` holds at least one island and front() below is valid.
  const std::vector<Contour> keep = filter_islands(contours, options.min_island_ratio, covered);
  info["islands"] = keep.size();
  info["dropped_islands"] = contours.size() - keep.size();

  std::string merge = "single";
  Contour outline = keep.front();
  if (keep.size() > 1) {
    const int thickness = std::max(1, round_to_int(options.bridge_width_mm * px_per_mm, "bridge thickness"));
    const std::vector<Bridge> bridges = island_bridges(keep);
    // Only the kept islands are redrawn, so dropped ones cannot come back, and the outline is
    // traced anew around islands and bridges together.
    const std::vector<Contour> joined = external_contours(bridged_mask(size, keep, bridges, thickness));
    if (joined.size() == 1) {
      outline = joined.front();
      merge = "bridge";
      Json lengths = Json::array();
      for (const Bridge& b : bridges) lengths.push_back(round_half_even(b.dist / px_per_mm, 2));
      info["bridges_mm"] = std::move(lengths);
    } else {
      outline = islands_hull(keep);
      merge = "convex_hull";
    }
  }
  info["merge"] = merge;

  // At 300 dpi the default 0.1 mm gives about 1.18 px; the floor of 0.5 px applies at low
  // resolutions or tiny tolerances.
  const double eps_px = std::max(0.5, options.simplify_mm * px_per_mm);
  Contour approx;
  cv::approxPolyDP(outline, approx, eps_px, true);
  // Simplification can collapse a thin outline to two points, which enclose no area.
  if (approx.size() < 3) return no_path(std::move(info), "degenerate contour");
  info["points"] = approx.size();
  std::vector<cv::Point2d> vertices;
  vertices.reserve(approx.size());
  // Contour points are pixel indices, so half a pixel is added to reach the centre: pixel (0, 0)
  // becomes (0.5, 0.5).
  for (const cv::Point& p : approx) vertices.emplace_back(p.x + 0.5, p.y + 0.5);
  return {outline_path_d(vertices, placement), std::move(info)};
}

cv::Mat visible_mask(const cv::Mat& pixels, int alpha_channel, int alpha_threshold) {
  cv::Mat mask;
  cv::extractChannel(pixels, mask, alpha_channel);
  // For 8-bit input the threshold keeps values strictly above it; one below
  // 0 keeps every pixel and one of 255 or more none, as a plain comparison does.
  cv::threshold(mask, mask, alpha_threshold, 1, cv::THRESH_BINARY);
  return mask;
}

ImageAreaResult synthesize_cutline_from_image_area(const std::filesystem::path& pdf_path, int page_idx, double /*W*/,
                                                   double H, const ImageAreaOptions& options) {
  Json info = Json::object();
  // Set before the render so that the record of a failed render carries it too.
  info["dpi"] = options.dpi;
  const double scale = options.dpi / kPointsPerInch;

  pdf::UnrotatedRender page;
  try {
    page = pdf::render_page_unrotated_bounded(pdf_path, page_idx, scale, options.max_raster_pixels);
  } catch (const std::exception& e) {
    info["reason"] = std::string("render failed: ") + e.what();
    return {std::nullopt, std::move(info)};
  }
  cv::Mat mask;
  {
    // A view of the rendered words; the mask is the only copy made.
    pdf::Bitmap& px = page.pixels;
    const cv::Mat argb(px.height, px.width, CV_8UC4, px.pixels.data());
    mask = visible_mask(argb, pdf::argb_alpha_byte(), options.alpha_threshold);
    // `argb` borrows this buffer, so it may be emptied only after visible_mask has returned.
    px.pixels = {};
  }

  RasterPlacement placement;
  placement.scale = scale;
  placement.cb_l = page.crop_box.left;
  placement.cb_t = page.crop_box.top;
  placement.llx = options.frame ? options.frame->left() : 0.0;
  // Without a frame: a page at the origin, whose top is |H| also when its
  // corners are written reversed.
  placement.ury = options.frame ? options.frame->top() : std::fabs(H);
  return synthesize_from_mask(std::move(mask), placement, options, std::move(info));
}

}  // namespace quorvane::convert_pdf_svg
