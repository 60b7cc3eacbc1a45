// create_cutline_single: load, bound, scale to target, mask, offset, finish
// the outlines, then write the SVGs, the preview and the PDF.
#include "quorvane_tool/production/cutline/cutline_single.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/image/codec.hpp"
#include "quorvane_tool/image/image_decode.hpp"
#include "quorvane_tool/geometry/geos_raii.hpp"
#include "quorvane_tool/geometry/outward_thinning.hpp"
#include "quorvane_tool/geometry/polyline.hpp"
#include "quorvane_tool/production/cutline/contour.hpp"
#include "quorvane_tool/production/cutline/cutline_clearance.hpp"
#include "quorvane_tool/production/cutline/cutline_settings.hpp"
#include "quorvane_tool/production/cutline/cutline_run.hpp"
#include "quorvane_tool/production/cutline/cutline_single_detail.hpp"
#include "quorvane_tool/production/cutline/svg_writer.hpp"

namespace quorvane::production::cutline {

using namespace run_detail;

namespace run_detail {

cv::Rect2d outline_box(const Outline& ring) {
  // An empty ring gives a zero box; without this test, front() would be undefined.
  if (ring.empty()) return {};
  double min_x = ring.front().x, max_x = min_x, min_y = ring.front().y, max_y = min_y;
  for (const cv::Point2d& q : ring) {
    min_x = std::min(min_x, q.x);
    max_x = std::max(max_x, q.x);
    min_y = std::min(min_y, q.y);
    max_y = std::max(max_y, q.y);
  }
  return {min_x, min_y, max_x - min_x, max_y - min_y};
}

void add_warning(Json& result, const std::string& text) {
  // The list is created with the first warning, so a result without the key had nothing to warn
  // of; job_summary copies it on that basis.
  if (!result.contains("warnings")) result["warnings"] = Json::array();
  result["warnings"].push_back(text);
}

}  // namespace run_detail

// ---- Pure helpers ----

Contours external_contours(const cv::Mat& mask) {
  Contours contours;
  // Only outermost outlines are found, so a hole in the art gets no line of its own. Straight runs
  // are stored by their end points.
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  return contours;
}

// Starting below zero lets a contour of zero area, such as a single pixel, still be chosen, so -1
// means that there are no contours at all. On equal areas the first one stays.
int largest_contour(const Contours& contours) {
  int best = -1;
  double best_area = -1;
  for (int i = 0; i < static_cast<int>(contours.size()); ++i) {
    const double a = cv::contourArea(contours[i]);
    if (a > best_area) {
      best_area = a;
      best = i;
    }
  }
  return best;
}

namespace {

// One style serves the measurement, the die cut, the kiss cut and the clip mask, so a measured box
// follows the same corner shape as the line that is cut.
const geos::BufferStyle& round_buffer() {
  static const geos::BufferStyle style{64, geos::CapStyle::round, geos::JoinStyle::round, 5.0};
  return style;
}

// The polygon through `pts` (closed when it is not); fewer than three points
// make GEOS refuse the ring.
geos::Geometry polygon_of(geos::Context& ctx, const std::vector<cv::Point>& pts, int shift) {
  std::vector<geometry::Point> ring;
  ring.reserve(pts.size() + 1);
  // Takes away the border that was added around the mask: with a shift of 26, column 30 becomes 4
  // in the unpadded image.
  for (const cv::Point& p : pts) ring.push_back({double(p.x - shift), double(p.y - shift)});
  if (!ring.empty() && !(ring.front() == ring.back())) ring.push_back(ring.front());
  // Three distinct points plus the closing one make four, the smallest ring accepted; a contour of
  // one or two pixels ends here.
  if (ring.size() < 4) {
    throw ValueError("A linearring requires at least 4 coordinates.");
  }
  return geos::make_polygon(ctx, ring);
}

// The single polygon of a geometry: itself, or its part of greatest area.
const GEOSGeometry* single_polygon(geos::Context& ctx, const geos::Geometry& g) {
  if (geos::type_name(ctx, g.get()) == "Polygon") return g.get();
  // An inward offset can split a shape at a narrow neck; only the largest part is followed.
  return geos::largest_part(ctx, g.get());
}

Outline exterior_coords(geos::Context& ctx, const GEOSGeometry* poly) {
  return geos::from_xy<cv::Point2d>(geos::coords_of(ctx, geos::exterior_ring(ctx, poly)));
}

int smooth_kernel_size(double px_per_mm, double mm) {
  const double want = px_per_mm * mm;
  // A kernel this wide could not fit any mask within the padded-mask limit.
  if (!(want < 100'000)) {
    throw ValueError("morph_smooth_mm " + format_float(mm) + " gives a smoothing kernel of " + format_float(want) +
                     " px, too large");
  }
  // The size is odd so that the kernel has a centre pixel, and at least 3. At 300 dpi, 0.3 mm is
  // 3.54 px and gives 3, while 0.7 mm is 8.27 px and gives 9.
  int size = std::max(3, static_cast<int>(want));
  if (size % 2 == 0) ++size;
  return size;
}

// The margin (in whole pixels) a mask of cols x rows gets on every side for
// an offset of `offset_px` and a smoothing kernel of `smooth` pixels. Both
// come from the request, so the grown mask is bounded.
int mask_margin(double offset_px, int smooth, int cols, int rows, const char* what, double mm) {
  // At 300 dpi an offset of 2 mm is 23.6 px; with a kernel of 3 the margin is 26, and a 1000 × 800
  // mask grows to 1052 × 852. The sum stays in double until it has passed the limit, so a huge
  // offset cannot overflow an int.
  const double margin = std::trunc(std::fabs(offset_px)) + smooth;
  const double area = (cols + 2 * margin) * (rows + 2 * margin);
  if (!(area <= double(kMaxPaddedMaskPixels))) {
    throw ValueError(std::string(what) + " " + format_float(mm) + " needs a margin of " + format_fixed(margin, 0) +
                     " px around the " + std::to_string(cols) + "x" + std::to_string(rows) +
                     " px mask, more than the limit of " + std::to_string(kMaxPaddedMaskPixels) + " px");
  }
  return static_cast<int>(margin);
}

// Closing first fills gaps narrower than the kernel, then opening takes off spikes narrower than
// it; the other order could lose thin parts before they are joined. The mask needs its margin, so
// that growing shapes do not run into the edge.
cv::Mat elliptic_close_open(const cv::Mat& padded, int size) {
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size));
  cv::Mat closed;
  cv::Mat opened;
  cv::morphologyEx(padded, closed, cv::MORPH_CLOSE, k);
  cv::morphologyEx(closed, opened, cv::MORPH_OPEN, k);
  return opened;
}

cv::Mat close_small(const cv::Mat& mask) {
  cv::Mat out;
  // Two passes grow the shape by 2 px on each side and shrink it again, which bridges gaps of up
  // to about 4 px.
  cv::morphologyEx(mask, out, cv::MORPH_CLOSE, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 2);
  return out;
}

// Spaces the points evenly before smoothing, because corner cutting depends on the distance
// between points. Simplifying leaves corners again, which the second smoothing rounds off. The
// line can move inward here, which is why hold_border checks it afterwards.
Outline finish_ring(const Outline& ring, const Finishing& f) {
  Outline out = chaikin_smoothing(resample_polygon_uniform(ring, f.final_points), f.chaikin_iterations);
  if (f.simplify_tolerance_px > 0) {
    out = chaikin_smoothing(simplify_closed_path(out, f.simplify_tolerance_px), f.post_simplify_chaikin_iters);
  }
  return out;
}

Curves to_curves(const BezierChain& chain) { return Curves(chain.begin(), chain.end()); }

}  // namespace

// Plans a reduction only, never an enlargement. For a 4000 × 3000 image, a target of 100 mm and
// 300 dpi, the limit is 100 × 11.811 × 1.2 = 1417.3 px, the scale 0.354 and the new size 1417 ×
// 1062. Without a target the total pixel count is limited instead.
SafetyPlan plan_safety_downsample(int w, int h, const FormNumber& dpi,
                                  const std::optional<FormNumber>& target_size_mm) {
  SafetyPlan plan;
  // A request for 72 dpi is still planned at 300, so a low value does not throw away detail.
  const int target_dpi = std::max(300, static_cast<int>(dpi.value));
  constexpr double kTargetMargin = 1.2;
  if (target_size_mm && target_size_mm->value > 0) {
    const double target_max_dim_px = target_size_mm->value * (target_dpi / kMmPerInch) * kTargetMargin;
    const int current_max_dim = std::max(h, w);
    if (current_max_dim > target_max_dim_px) {
      plan.pre_scale = target_max_dim_px / current_max_dim;
      plan.reason = "target=" + target_size_mm->text() + "mm@" + std::to_string(target_dpi) + "dpi";
    }
  } else {
    // Multiplied as doubles, since the product of two large int sides could overflow.
    const double pixels = double(h) * double(w);
    if (pixels > double(kMaxWorkingPixels)) {
      // Pixels grow with the square of the scale, hence the root: an image of four times the limit
      // is halved on each side.
      plan.pre_scale = std::pow(double(kMaxWorkingPixels) / pixels, 0.5);
      plan.reason = "30M cap";
    }
  }
  if (plan.pre_scale < 1.0) {
    // A very thin image could otherwise be cut down to a side of 0.
    plan.new_w = std::max(1, static_cast<int>(w * plan.pre_scale));
    plan.new_h = std::max(1, static_cast<int>(h * plan.pre_scale));
  } else {
    plan.new_w = w;
    plan.new_h = h;
  }
  return plan;
}

// Repeats the main steps of offset_outline (close, fill the largest object, smooth, offset) but
// leaves out cusp rounding and finishing, so it estimates the size of the final line. Changes to
// those shared steps belong in both places. Nothing is returned when there is no alpha mask or no
// usable outline.
std::optional<std::pair<double, double>> measure_cutline_bbox_mm(const cv::Mat& img, int alpha_threshold,
                                                                 double offset_mm, double px_per_mm) {
  std::optional<cv::Mat> alpha = extract_object_mask_alpha(img, alpha_threshold);
  if (!alpha) return std::nullopt;
  cv::Mat closed = close_small(*alpha);
  const Contours first = external_contours(closed);
  const int largest = largest_contour(first);
  if (largest < 0) return std::nullopt;
  cv::Mat filled = cv::Mat::zeros(closed.size(), closed.type());
  cv::drawContours(filled, first, largest, cv::Scalar(255), cv::FILLED);
  const double offset_px = offset_mm * px_per_mm;
  const int smooth = smooth_kernel_size(px_per_mm, 0.3);
  const int pad = mask_margin(offset_px, smooth, filled.cols, filled.rows, "offset_mm", offset_mm);
  cv::Mat padded;
  cv::copyMakeBorder(filled, padded, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(0));
  const Contours contours = external_contours(elliptic_close_open(padded, smooth));
  const int best = largest_contour(contours);
  // Tested here because polygon_of throws on fewer than three points, while a measurement should
  // answer with no value.
  if (best < 0 || contours[best].size() < 3) return std::nullopt;
  geos::Context& ctx = geos::thread_context();
  geos::Geometry poly = polygon_of(ctx, contours[best], 0);
  // A borrowed pointer into poly or, further down, into buffered; both must live until the bounds
  // are read.
  const GEOSGeometry* measured = poly.get();
  std::optional<geos::Geometry> buffered;
  if (offset_px != 0) {
    buffered.emplace(geos::buffer(ctx, poly.get(), offset_px, round_buffer()));
    if (geos::is_empty(ctx, buffered->get())) return std::nullopt;
    measured = single_polygon(ctx, *buffered);
  }
  const geometry::Box b = geos::bounds(ctx, measured);
  return std::pair{(b.max_x - b.min_x) / px_per_mm, (b.max_y - b.min_y) / px_per_mm};
}

std::optional<std::pair<double, double>> measure_object_bbox_mm(const cv::Mat& img, int alpha_threshold,
                                                                double px_per_mm) {
  std::optional<cv::Mat> alpha = extract_object_mask_alpha(img, alpha_threshold);
  if (!alpha) return std::nullopt;
  const Contours contours = external_contours(close_small(*alpha));
  const int best = largest_contour(contours);
  if (best < 0) return std::nullopt;
  // The box counts whole pixels: art from column 10 to column 19 is 10 px wide.
  const cv::Rect r = cv::boundingRect(contours[best]);
  return std::pair{r.width / px_per_mm, r.height / px_per_mm};
}

cv::Mat composite_on_white(const cv::Mat& img) {
  // Anything but an 8-bit image with four channels is returned as a copy with its channels
  // unchanged, so a caller must not count on three.
  if (img.dims != 2 || img.channels() != 4 || img.depth() != CV_8U) return img.clone();
  // out = trunc(c * a + 255 * (1 - a)) with a = alpha / 255 depends only on
  // (c, alpha): one table of 256 × 256 entries.
  std::vector<unsigned char> table(256 * 256);
  for (int a = 0; a < 256; ++a) {
    const double af = a / 255.0;
    for (int c = 0; c < 256; ++c) {
      // Alpha 255 returns the colour unchanged, and alpha 0 gives 255 whatever the colour was.
      table[a * 256 + c] = static_cast<unsigned char>(c * af + 255.0 * (1.0 - af));
    }
  }
  cv::Mat out(img.rows, img.cols, CV_8UC3);
  for (int y = 0; y < img.rows; ++y) {
    const cv::Vec4b* src = img.ptr<cv::Vec4b>(y);
    cv::Vec3b* dst = out.ptr<cv::Vec3b>(y);
    for (int x = 0; x < img.cols; ++x) {
      const unsigned char* row = &table[src[x][3] * 256];
      dst[x] = cv::Vec3b(row[src[x][0]], row[src[x][1]], row[src[x][2]]);
    }
  }
  return out;
}

std::string preview_path_for(const std::string& output_svg_path) {
  constexpr std::string_view kSuffix = ".svg";
  // The ending is compared exactly: "a/cut.svg" gives "a/cut_preview.png", while "a/cut.SVG" gives
  // "a/cut.SVG_preview.png". Either way the preview's name differs from the SVG's.
  if (output_svg_path.size() >= kSuffix.size() &&
      output_svg_path.compare(output_svg_path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
    return output_svg_path.substr(0, output_svg_path.size() - kSuffix.size()) + "_preview.png";
  }
  return output_svg_path + "_preview.png";
}

std::string flattened_path_for(const std::string& output_svg_path) {
  const std::filesystem::path out(output_svg_path);
  // Only the last extension is dropped, so "cut.v2.svg" keeps "cut.v2" before the suffix.
  return (out.parent_path() / (out.stem().string() + kFlattenedSvgSuffix)).string();
}

// ---- The generator ----

namespace run_detail {

// final_points and chaikin_iterations come from the request; together they
// could ask for more points than memory holds.
void check_outline_budget(const CutlineParams& p) {
  if (p.final_points < 1 || p.chaikin_iterations < 0) return;  // the stages word these
  // The 2 stands for the smoothing passes after simplifying and must agree with
  // post_simplify_chaikin_iters in offset_outline. Each pass is taken to double the points: 100
  // points with 3 iterations and simplifying give 100 × 32 = 3200.
  const int passes = p.chaikin_iterations + (p.simplify_tolerance_mm && *p.simplify_tolerance_mm != 0 ? 2 : 0);
  const double points = double(p.final_points) * std::pow(2.0, passes);
  if (points > double(kMaxOutlinePoints)) {
    throw ValueError("final_points " + std::to_string(p.final_points) + " with chaikin_iterations " +
                     std::to_string(p.chaikin_iterations) + " gives more than the limit of " +
                     std::to_string(kMaxOutlinePoints) + " outline points");
  }
}

void Run::select_mask() {
  // Later steps convert millimetres with this value, so select_mask has to run before
  // offset_outline.
  px_per_mm = work_dpi / kMmPerInch;
  double alpha_blur_px = 0.0;
  if (p.alpha_blur_mm && p.alpha_blur_mm->value > 0) alpha_blur_px = p.alpha_blur_mm->value * px_per_mm;
  std::optional<cv::Mat> alpha = extract_object_mask_alpha(img, p.alpha_threshold, alpha_blur_px);
  if (alpha_blur_px > 0) {
    log_line("[Cutline] Alpha blur: sigma=" + p.alpha_blur_mm->text() + "mm (" + format_fixed(alpha_blur_px, 2) +
             "px) @ threshold=" + std::to_string(p.alpha_threshold) + " → 얇은 디테일 포함");
  }
  // A usable alpha mask settles the matter; the two colour-based methods run only without one.
  if (alpha) {
    object_mask = *alpha;
    return;
  }
  const cv::Mat color = extract_object_mask_color_diff(img, p.color_diff_threshold);
  const cv::Mat grab = extract_object_mask_grabcut(img, p.grabcut_iter);
  // The union: a pixel that either method takes for the object belongs to it.
  cv::bitwise_or(color, grab, object_mask);
}

void Run::offset_outline(geos::Context& ctx) {
  // This shares its pixels with object_mask. It stays intact because the steps below assign new
  // matrices to object_mask and do not draw into the old one.
  const cv::Mat art = object_mask;  // the opaque pixels, before any object is dropped
  // The method can run again after a retarget, and hold_border takes an empty outline to mean that
  // there is no object to measure against.
  object_outline.clear();
  object_mask = close_small(object_mask);
  {
    const Contours temp = external_contours(object_mask);
    const int largest = largest_contour(temp);
    if (largest >= 0) {
      // Drawing only the largest outline, filled, closes the object's holes and drops the other
      // pieces. kiss_cut and clip_mask start from this reduced mask.
      cv::Mat solid = cv::Mat::zeros(object_mask.size(), object_mask.type());
      cv::drawContours(solid, temp, largest, cv::Scalar(255), cv::FILLED);
      object_mask = solid;
      object_outline = temp[largest];
    }
  }
  offset_px = p.offset_mm * px_per_mm;
  // Stays 0 without smoothing, so polygon_of can subtract it in both cases.
  int pad = 0;
  cv::Mat final_mask = object_mask;
  if (p.use_morphological_smooth) {
    const int smooth = smooth_kernel_size(px_per_mm, p.morph_smooth_mm);
    pad = mask_margin(offset_px, smooth, object_mask.cols, object_mask.rows, "offset_mm", p.offset_mm);
    cv::Mat padded;
    cv::copyMakeBorder(object_mask, padded, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(0));
    final_mask = elliptic_close_open(padded, smooth);
  }
  const Contours contours = external_contours(final_mask);
  const int best = largest_contour(contours);
  // create_cutline_single catches this and puts the message into the result's error, without a
  // stack trace.
  if (best < 0) throw EarlyExit{"No contours found"};
  geos::Geometry polygon = polygon_of(ctx, contours[best], pad);
  const GEOSGeometry* ring_source = polygon.get();
  std::optional<geos::Geometry> buffered;
  std::optional<geos::Geometry> cusp;
  if (p.offset_mm != 0) {
    buffered.emplace(geos::buffer(ctx, polygon.get(), offset_px, round_buffer()));
    if (geos::is_empty(ctx, buffered->get())) throw EarlyExit{"Buffer resulted in empty shape"};
    ring_source = single_polygon(ctx, *buffered);
    if (p.cusp_round_mm && *p.cusp_round_mm > 0) {
      const double r = *p.cusp_round_mm * px_per_mm;
      // Growing by r and shrinking by r fills inward notches too tight for that radius and leaves
      // outward curves in place. It happens only with an offset, and a radius of 1 mm at 300 dpi
      // is 11.8 px.
      geos::Geometry grown = geos::buffer(ctx, ring_source, r, round_buffer());
      cusp.emplace(geos::buffer(ctx, grown.get(), -r, round_buffer()));
      if (geos::is_empty(ctx, cusp->get())) throw EarlyExit{"Cusp-rounding (closing) resulted in empty shape"};
      ring_source = single_polygon(ctx, *cusp);
    }
  }
  // Kept in the run because kiss_cut, clip_mask and hold_border finish their rings with the same
  // settings; offset_outline must therefore come before them.
  finishing.final_points = p.final_points;
  finishing.chaikin_iterations = p.chaikin_iterations;
  finishing.simplify_tolerance_px =
      (p.simplify_tolerance_mm && *p.simplify_tolerance_mm != 0) ? *p.simplify_tolerance_mm * px_per_mm : 0.0;
  finishing.post_simplify_chaikin_iters = 2;
  const Outline ring = exterior_coords(ctx, ring_source);
  // The border is checked while the line and object_outline share the same pixel coordinates;
  // moving to the page frame first would falsify the distance.
  final_coords = hold_border(ctx, ring, finish_ring(ring, finishing), p.offset_mm, "die cut");
  centre_to_page_frame(final_coords);
  art_mask = art;
}

void Run::fit_die_curves() {
  // Stored for kiss_cut as well, so this method must run first even though the two lines are
  // fitted separately. With no tolerance, or one of 0, no curves are made.
  bezier_fit_tolerance_px =
      (p.bezier_fit_tolerance_mm && *p.bezier_fit_tolerance_mm > 0) ? *p.bezier_fit_tolerance_mm * px_per_mm : 0.0;
  if (bezier_fit_tolerance_px > 0) {
    cutline_beziers = to_curves(fit_cubic_beziers_closed(final_coords, bezier_fit_tolerance_px));
    log_line("[Cutline] Bezier fit (die-cut): " + std::to_string(final_coords.size()) + " pts → " +
             std::to_string(cutline_beziers->size()) + " curves");
  }
}

// The finishing chain cuts corners: where its points lie far apart (a long
// sticker) or the object has fine spikes that the smoothing took off, the
// line can come closer to the art than asked, or cross it. Resampled more
// densely first; where that is not enough, pushed out around the object.
Outline Run::hold_border(geos::Context& ctx, const Outline& offset_ring, Outline finished, double offset_mm,
                         const char* what) {
  // Tiny, negative and NaN offsets skip the check, as do a missing object outline and a ring too
  // short to resample.
  if (!(offset_mm >= kMinHeldOffsetMm) || object_outline.empty() || offset_ring.size() < 4) return finished;
  const double want_px = offset_mm * px_per_mm;
  // Measured from the boundary pixels' centres, half a pixel inside their edge.
  const double need_px = (offset_mm - kBorderSlackMm) * px_per_mm + kCentreToPage;
  const double before = border_px(ctx, object_outline, finished);
  if (before >= need_px) return finished;
  double perimeter = 0;
  for (std::size_t i = 1; i < offset_ring.size(); ++i) perimeter += cv::norm(offset_ring[i] - offset_ring[i - 1]);
  const int passes = finishing.chaikin_iterations + (finishing.simplify_tolerance_px > 0 ? 2 : 0);
  // The passes that follow multiply the points, so the count is limited beforehand to keep the
  // finished line within kMaxOutlinePoints.
  const double most = std::floor(double(kMaxOutlinePoints) / std::pow(2.0, std::max(0, passes)));
  // Aims at one point for each quarter of the border, but no closer than 1 px. For 2 mm at 300 dpi
  // that is every 5.9 px, so a perimeter of 5000 px gets 847 points.
  const double dense = std::min(most, std::ceil(perimeter / std::max(1.0, want_px / 4)));
  if (dense > finishing.final_points) {
    Finishing f = finishing;
    f.final_points = static_cast<int>(dense);
    Outline again = finish_ring(offset_ring, f);
    const double after = border_px(ctx, object_outline, again);
    log_line("[Cutline] Border of the " + std::string(what) + ": " + format_fixed(before / px_per_mm, 2) +
             " mm of " + format_float(offset_mm) + " mm, resampled at " + std::to_string(f.final_points) +
             " points: " + format_fixed(after / px_per_mm, 2) + " mm");
    if (after >= need_px) return again;
    // Even when it falls short, the denser line is the one handed on to be pushed out.
    finished = std::move(again);
  }
  Outline pushed;
  try {
    pushed = push_out(ctx, object_outline, finished, want_px, kBorderSlackMm * px_per_mm);
  } catch (const geos::GeosError& e) {
    // The line stays as it is; what it leaves outside is named in the result.
    log_line("[Cutline] Border of the " + std::string(what) + " not mended: " + e.what());
    return finished;
  }
  log_line("[Cutline] Border of the " + std::string(what) + ": pushed out to " +
           format_fixed(border_px(ctx, object_outline, pushed) / px_per_mm, 2) + " mm of " +
           format_float(offset_mm) + " mm");
  return pushed;
}

// The cut line follows the largest object only; the other pieces, and parts
// of it that the line crosses, are not cut out with the sticker. Each piece
// worth a word is named in the result.
void Run::report_left_out_art(const Outline& line, bool object_kept, const char* what) {
  const std::vector<LeftOutPiece> pieces = left_out_art(art_mask, object_mask, object_kept, line, px_per_mm);
  double rest_area = 0, rest_share = 0, rest_beyond = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Pieces past the limit share one closing warning, with their areas and shares added up and
    // only the greatest overshoot kept, so a speckled image does not flood the result.
    if (i < kMaxNamedPieces) {
      const std::string text = left_out_warning(pieces[i], what);
      log_line("[Cutline] " + text);
      add_warning(result, text);
      continue;
    }
    rest_area += pieces[i].area_mm2;
    rest_share += pieces[i].share;
    rest_beyond = std::max(rest_beyond, pieces[i].beyond_mm);
  }
  if (pieces.size() > kMaxNamedPieces) {
    const std::string text =
        left_out_rest_warning(pieces.size() - kMaxNamedPieces, rest_area, rest_share, rest_beyond, what);
    log_line("[Cutline] " + text);
    add_warning(result, text);
  }
}

void Run::kiss_cut(geos::Context& ctx) {
  // Does nothing unless the switch is on and the offset is above zero; the negated test turns NaN
  // away too.
  if (!p.kiss_cut_enabled || !(p.kiss_cut_offset_mm > 0)) return;
  const double kiss_offset_px = p.kiss_cut_offset_mm * px_per_mm;
  Contours contours;
  int pad = 0;
  if (p.use_morphological_smooth) {
    const int smooth = smooth_kernel_size(px_per_mm, p.morph_smooth_mm);
    // The margin comes from the kiss cut's own offset, so a refusal names that setting and not
    // offset_mm.
    pad = mask_margin(kiss_offset_px, smooth, object_mask.cols, object_mask.rows, "kiss_cut_offset_mm",
                      p.kiss_cut_offset_mm);
    cv::Mat padded;
    cv::copyMakeBorder(object_mask, padded, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(0));
    contours = external_contours(elliptic_close_open(padded, smooth));
  } else {
    contours = external_contours(object_mask);
  }
  const int best = largest_contour(contours);
  if (best < 0) {
    // Unlike the die cut, a kiss cut that cannot be made leaves a warning and the run goes on.
    add_warning(result, "Kiss cut not made: the object has no outline");
    return;
  }
  geos::Geometry buffered =
      geos::buffer(ctx, polygon_of(ctx, contours[best], pad).get(), kiss_offset_px, round_buffer());
  if (geos::is_empty(ctx, buffered.get())) {
    add_warning(result, "Kiss cut not made: the offset outline is empty");
    return;
  }
  const Outline ring = exterior_coords(ctx, single_polygon(ctx, buffered));
  // Same order as for the die cut: finish, hold the border in pixel coordinates, move to the page
  // frame, then report the art left outside.
  kiss_cut_final_coords = hold_border(ctx, ring, finish_ring(ring, finishing), p.kiss_cut_offset_mm, "kiss cut");
  centre_to_page_frame(*kiss_cut_final_coords);
  report_left_out_art(*kiss_cut_final_coords, false, "kiss cut");
  log_line("[Cutline] Kiss-cut: offset=" + format_float(p.kiss_cut_offset_mm) +
           "mm, points=" + std::to_string(kiss_cut_final_coords->size()));
  if (bezier_fit_tolerance_px > 0) {
    kiss_cut_beziers = to_curves(fit_cubic_beziers_closed(*kiss_cut_final_coords, bezier_fit_tolerance_px));
    log_line("[Cutline] Bezier fit (kiss-cut): " + std::to_string(kiss_cut_final_coords->size()) + " pts → " +
             std::to_string(kiss_cut_beziers->size()) + " curves");
  }
}

void Run::clip_mask(geos::Context& ctx) {
  // Null means that no clip mask is wanted. Zero is a real request for a mask at the object's
  // edge, and a negative value draws it inward.
  if (!p.mask_offset_mm) return;
  const Contours contours = external_contours(object_mask);
  const int best = largest_contour(contours);
  if (best < 0) {
    add_warning(result, "Clip mask not made: the object has no outline");
    return;
  }
  geos::Geometry buffered =
      geos::buffer(ctx, polygon_of(ctx, contours[best], 0).get(), *p.mask_offset_mm * px_per_mm, round_buffer());
  if (geos::is_empty(ctx, buffered.get())) {
    add_warning(result, "Clip mask not made: an offset of " + format_float(*p.mask_offset_mm) +
                            "mm leaves nothing of the object");
    return;
  }
  // No hold_border here, since a clip mask may lie inside the object on purpose.
  mask_coords = finish_ring(exterior_coords(ctx, single_polygon(ctx, buffered)), finishing);
  centre_to_page_frame(*mask_coords);
}

Json new_record(const std::string& input, const std::string& output) {
  Json result = Json::object();
  // The record starts as a failure, so a run that stops in the middle, say in offset_outline,
  // comes back failed without further action.
  result["success"] = false;
  result["input"] = input;
  result["output"] = output;
  result["error"] = nullptr;
  return result;
}

void fail(Json& result, const std::exception& e) {
  result["error"] = e.what();
  result["traceback"] = format_stack_trace(e);
}

}  // namespace run_detail

// Runs the stages in the order their shared state demands: the mask sets the scale, the outline
// sets the finishing values, the die curves set the fit tolerance that the kiss cut reuses.
// Standard exceptions and early exits become an error in the returned record.
Json create_cutline_single(const CutlineParams& params) {
  Json result = new_record(params.image_path, params.output_svg_path);
  Run run(params, result);
  try {
    // Comes before the image is loaded, so an excessive request costs no decoding.
    check_outline_budget(params);
    run.load();
    run.safety_downsample();
    check_interrupt();
    run.scale_to_target();
    check_interrupt();
    run.select_mask();
    check_interrupt();
    geos::Context& ctx = geos::thread_context();
    run.offset_outline(ctx);
    // The outline is taken from object_mask, so after each change of target the mask must be
    // rebuilt first and the outline after it.
    while (run.retarget()) {
      check_interrupt();
      run.select_mask();
      run.offset_outline(ctx);
    }
    // True is passed only for a negative offset, where the line runs inside the object by request.
    run.report_left_out_art(run.final_coords, params.offset_mm < 0, "cut line");
    run.fit_die_curves();
    run.kiss_cut(ctx);
    run.clip_mask(ctx);
    check_interrupt();
    run.write_cutline_svg();
    run.write_flattened_svg();
    run.write_preview();
    check_interrupt();
    // On false the result goes back as it stands and complete() is not reached.
    if (!run.pdf_handoff()) return result;
    run.complete();
  } catch (const EarlyExit& e) {
    result["error"] = e.message;
  } catch (const std::exception& e) {
    fail(result, e);
  }
  return result;
}

Json create_cutline_single(const Json& kwargs) {
  // Stands outside the try, so unacceptable keywords throw to the caller, while a value that
  // cannot be converted comes back as a failed record.
  check_kwargs(kwargs);
  CutlineParams params;
  try {
    params = cutline_params_from_kwargs(kwargs);
  } catch (const std::exception& e) {
    // params may be only partly filled at this point, so the two paths are read from the raw
    // keywords.
    Json result = new_record(text_form(kwargs.at("image_path")), text_form(kwargs.at("output_svg_path")));
    fail(result, e);
    return result;
  }
  return create_cutline_single(params);
}

}  // namespace quorvane::production::cutline
