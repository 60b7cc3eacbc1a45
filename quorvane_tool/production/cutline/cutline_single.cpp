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
#include "quorvane_tool/production/cutline/cutline_settings.hpp"
#include "quorvane_tool/production/cutline/cutline_single_detail.hpp"
#include "quorvane_tool/production/cutline/svg_writer.hpp"

namespace quorvane::creating_cutline {

// ---- Pure helpers ----

Contours external_contours(const cv::Mat& mask) {
  Contours contours;
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  return contours;
}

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

const geos::BufferStyle& round_buffer() {
  static const geos::BufferStyle style{64, geos::CapStyle::round, geos::JoinStyle::round, 5.0};
  return style;
}

// The polygon through `pts` (closed when it is not); fewer than three points
// make GEOS refuse the ring.
geos::Geometry polygon_of(geos::Context& ctx, const std::vector<cv::Point>& pts, int shift) {
  std::vector<geometry::Point> ring;
  ring.reserve(pts.size() + 1);
  for (const cv::Point& p : pts) ring.push_back({double(p.x - shift), double(p.y - shift)});
  if (!ring.empty() && !(ring.front() == ring.back())) ring.push_back(ring.front());
  if (ring.size() < 4) {
    throw ValueError("A linearring requires at least 4 coordinates.");
  }
  return geos::make_polygon(ctx, ring);
}

// The single polygon of a geometry: itself, or its part of greatest area.
const GEOSGeometry* single_polygon(geos::Context& ctx, const geos::Geometry& g) {
  if (geos::type_name(ctx, g.get()) == "Polygon") return g.get();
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
  int size = std::max(3, static_cast<int>(want));
  if (size % 2 == 0) ++size;
  return size;
}

// The margin (in whole pixels) a mask of cols x rows gets on every side for
// an offset of `offset_px` and a smoothing kernel of `smooth` pixels. Both
// come from the request, so the grown mask is bounded.
int mask_margin(double offset_px, int smooth, int cols, int rows, const char* what, double mm) {
  const double margin = std::trunc(std::fabs(offset_px)) + smooth;
  const double area = (cols + 2 * margin) * (rows + 2 * margin);
  if (!(area <= double(kMaxPaddedMaskPixels))) {
    throw ValueError(std::string(what) + " " + format_float(mm) + " needs a margin of " + format_fixed(margin, 0) +
                     " px around the " + std::to_string(cols) + "x" + std::to_string(rows) +
                     " px mask, more than the limit of " + std::to_string(kMaxPaddedMaskPixels) + " px");
  }
  return static_cast<int>(margin);
}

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
  cv::morphologyEx(mask, out, cv::MORPH_CLOSE, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 2);
  return out;
}

std::string millions(double px) { return format_fixed(px / 1'000'000.0, 1); }

Json coords_json(const Outline& pts) {
  Json out = Json::array();
  for (const cv::Point2d& p : pts) out.push_back(Json::array({p.x, p.y}));
  return out;
}

Json optional_coords_json(const std::optional<Outline>& pts) {
  return pts ? coords_json(*pts) : Json(nullptr);
}

void add_warning(Json& result, const std::string& text) {
  if (!result.contains("warnings")) result["warnings"] = Json::array();
  result["warnings"].push_back(text);
}

// 16-bit (and other deep) samples become 8-bit, the way 8-bit readers expect them.
cv::Mat to_8bit(const cv::Mat& img) {
  if (img.depth() == CV_8U) return img;
  cv::Mat out;
  switch (img.depth()) {
    case CV_16U: img.convertTo(out, CV_8U, 1.0 / 257.0); break;
    case CV_16S: img.convertTo(out, CV_8U, 1.0 / 128.0); break;
    case CV_32F:
    case CV_64F: img.convertTo(out, CV_8U, 255.0); break;
    default: img.convertTo(out, CV_8U); break;
  }
  return out;
}

// Outline finishing chain shared by the die cut, kiss cut and clip mask.
struct Finishing {
  int final_points = 800;
  int chaikin_iterations = 4;
  double simplify_tolerance_px = 0;
  int post_simplify_chaikin_iters = 2;
};

Outline finish_ring(const Outline& ring, const Finishing& f) {
  Outline out = chaikin_smoothing(resample_polygon_uniform(ring, f.final_points), f.chaikin_iterations);
  if (f.simplify_tolerance_px > 0) {
    out = chaikin_smoothing(simplify_closed_path(out, f.simplify_tolerance_px), f.post_simplify_chaikin_iters);
  }
  return out;
}

Curves to_curves(const BezierChain& chain) { return Curves(chain.begin(), chain.end()); }

// Early exit of a stage: the record is returned as it stands with `error`.
struct EarlyExit {
  std::string message;
};

}  // namespace

SafetyPlan plan_safety_downsample(int w, int h, const FormNumber& dpi,
                                  const std::optional<FormNumber>& target_size_mm) {
  SafetyPlan plan;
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
    const double pixels = double(h) * double(w);
    if (pixels > double(kMaxWorkingPixels)) {
      plan.pre_scale = std::pow(double(kMaxWorkingPixels) / pixels, 0.5);
      plan.reason = "30M cap";
    }
  }
  if (plan.pre_scale < 1.0) {
    plan.new_w = std::max(1, static_cast<int>(w * plan.pre_scale));
    plan.new_h = std::max(1, static_cast<int>(h * plan.pre_scale));
  } else {
    plan.new_w = w;
    plan.new_h = h;
  }
  return plan;
}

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
  if (best < 0 || contours[best].size() < 3) return std::nullopt;
  geos::Context& ctx = geos::thread_context();
  geos::Geometry poly = polygon_of(ctx, contours[best], 0);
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
  const cv::Rect r = cv::boundingRect(contours[best]);
  return std::pair{r.width / px_per_mm, r.height / px_per_mm};
}

cv::Mat composite_on_white(const cv::Mat& img) {
  if (img.dims != 2 || img.channels() != 4 || img.depth() != CV_8U) return img.clone();
  // out = trunc(c * a + 255 * (1 - a)) with a = alpha / 255 depends only on
  // (c, alpha): one table of 256 × 256 entries.
  std::vector<unsigned char> table(256 * 256);
  for (int a = 0; a < 256; ++a) {
    const double af = a / 255.0;
    for (int c = 0; c < 256; ++c) {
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
  if (output_svg_path.size() >= kSuffix.size() &&
      output_svg_path.compare(output_svg_path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
    return output_svg_path.substr(0, output_svg_path.size() - kSuffix.size()) + "_preview.png";
  }
  return output_svg_path + "_preview.png";
}

std::string flattened_path_for(const std::string& output_svg_path) {
  const std::filesystem::path out(output_svg_path);
  return (out.parent_path() / (out.stem().string() + "_flattened.svg")).string();
}

// ---- The generator ----

namespace {

// One call's working state.
struct Run {
  Run(const CutlineParams& params, Json& record) : p(params), result(record) {}

  const CutlineParams& p;
  Json& result;
  cv::Mat img;
  int w = 0;
  int h = 0;
  int original_w = 0;
  int original_h = 0;
  double pre_scale = 1.0;
  double work_dpi = 0;  // the dpi all mm and pt conversions use
  double px_per_mm = 0;
  cv::Mat object_mask;
  double offset_px = 0;
  Finishing finishing;
  double bezier_fit_tolerance_px = 0;
  Outline final_coords;
  std::optional<Curves> cutline_beziers;
  std::optional<Outline> kiss_cut_final_coords;
  std::optional<Curves> kiss_cut_beziers;
  std::optional<Outline> mask_coords;
  // Cut-line SVG frame, shared with the flattened SVG.
  std::vector<geometry::Point> svg_points;
  double svg_w = 0;
  double svg_h = 0;
  double stroke_w = 0;
  svg::CutlineMetadata meta;
  PdfImagePrefetch pdf_image;

  void load();
  void safety_downsample();
  void scale_to_target();
  void select_mask();
  void offset_outline(geos::Context& ctx);
  void report_left_out_art(const cv::Mat& art);
  void kiss_cut(geos::Context& ctx);
  void clip_mask(geos::Context& ctx);
  void write_cutline_svg();
  void write_flattened_svg();
  void write_preview();
  bool pdf_handoff();
  void complete();
};

// final_points and chaikin_iterations come from the request; together they
// could ask for more points than memory holds.
void check_outline_budget(const CutlineParams& p) {
  if (p.final_points < 1 || p.chaikin_iterations < 0) return;  // the stages word these
  const int passes = p.chaikin_iterations + (p.simplify_tolerance_mm && *p.simplify_tolerance_mm != 0 ? 2 : 0);
  const double points = double(p.final_points) * std::pow(2.0, passes);
  if (points > double(kMaxOutlinePoints)) {
    throw ValueError("final_points " + std::to_string(p.final_points) + " with chaikin_iterations " +
                     std::to_string(p.chaikin_iterations) + " gives more than the limit of " +
                     std::to_string(kMaxOutlinePoints) + " outline points");
  }
}

void Run::load() {
  cv::Mat loaded;
  try {
    loaded = image::read_image_file(p.image_path, cv::IMREAD_UNCHANGED);
  } catch (const ValueError& e) {  // refused before any decoder ran
    throw EarlyExit{"Cannot load image: " + p.image_path + " (" + e.what() + ")"};
  }
  if (loaded.empty()) throw EarlyExit{"Cannot load image: " + p.image_path};
  const bool has_target = p.target_size_mm && p.target_size_mm->value > 0;
  if (p.create_pdf && p.pdf_output_path && !p.pdf_output_path->empty() && !has_target) {
    pdf_image = PdfImagePrefetch(loaded, p.image_path);
  }
  img = to_8bit(loaded);
  h = original_h = img.rows;
  w = original_w = img.cols;
}

void Run::safety_downsample() {
  if (!(p.dpi.value > 0) || !std::isfinite(p.dpi.value)) {
    throw ValueError("dpi must be a positive number, not " + p.dpi.text());
  }
  work_dpi = p.dpi.value;
  const SafetyPlan plan = plan_safety_downsample(w, h, p.dpi, p.target_size_mm);
  if (plan.pre_scale >= 1.0) return;
  cv::Mat reduced;
  cv::resize(img, reduced, cv::Size(plan.new_w, plan.new_h), 0, 0, cv::INTER_AREA);
  img = reduced;
  h = img.rows;
  w = img.cols;
  pre_scale = plan.pre_scale;
  const bool has_target = p.target_size_mm && p.target_size_mm->value > 0;
  std::string tail;
  if (has_target) {
    tail = "dpi=" + p.dpi.text() + " unchanged)";
  } else {
    // Fewer pixels for the same print size: the resolution goes down with them.
    work_dpi = p.dpi.value * pre_scale;
    tail = "dpi=" + p.dpi.text() + " → " + format_fixed(work_dpi, 2) + " for the same physical size)";
  }
  log_line("[Cutline] Safety downsample (" + plan.reason + "): " + std::to_string(original_w) + "x" +
           std::to_string(original_h) + " → " + std::to_string(w) + "x" + std::to_string(h) + " (" +
           millions(double(original_w) * original_h) + "M → " + millions(double(w) * h) + "M px, " + tail);
}

// Sides as real numbers: a huge target must be refused before it is cast to int.
cv::Mat lanczos_resize(const cv::Mat& src, double want_w, double want_h, const FormNumber& target) {
  const double side_w = std::trunc(want_w);
  const double side_h = std::trunc(want_h);
  auto side_text = [](double v) { return std::isfinite(v) ? format_fixed(v, 0) : format_float(v); };
  if (!(side_w * side_h <= double(kMaxWorkingPixels))) {
    throw ValueError("Target size " + target.text() + "mm needs a " + side_text(side_w) + "x" +
                     side_text(side_h) + " px image, more than the limit of " +
                     std::to_string(kMaxWorkingPixels) + " px");
  }
  const int new_w = static_cast<int>(side_w);
  const int new_h = static_cast<int>(side_h);
  if (new_w <= 0 || new_h <= 0) {
    throw ValueError("Target size " + target.text() + "mm gives an empty image (" + std::to_string(new_w) + "x" +
                     std::to_string(new_h) + " px)");
  }
  cv::Mat out;
  cv::resize(src, out, cv::Size(new_w, new_h), 0, 0, cv::INTER_LANCZOS4);
  return out;
}

void Run::scale_to_target() {
  if (!p.target_size_mm || !(p.target_size_mm->value > 0)) return;
  const double target = p.target_size_mm->value;
  // Measured at the caller's dpi: the rescaled image is then target-sized at it.
  const double measure_ppm = p.dpi.value / kMmPerInch;
  const bool cutline = p.offset_mm >= 0;
  auto measure = [&](const cv::Mat& m) {
    return cutline ? measure_cutline_bbox_mm(m, p.alpha_threshold, p.offset_mm, measure_ppm)
                   : measure_object_bbox_mm(m, p.alpha_threshold, measure_ppm);
  };
  auto not_scaled = [&] {
    if (pre_scale < 1.0) {
      // Without a rescale the reduced image must keep its physical size.
      work_dpi = p.dpi.value * pre_scale;
      log_line("[Cutline] Target size not applied: dpi=" + p.dpi.text() + " → " + format_fixed(work_dpi, 2) +
               " for the same physical size");
    }
  };
  const auto first = measure(img);
  if (!first) return not_scaled();
  const double scale1 = target / std::max(first->first, first->second);
  double scale = 0;
  {
    const cv::Mat trial = lanczos_resize(img, w * scale1, h * scale1, *p.target_size_mm);
    const auto second = measure(trial);
    if (!second) return not_scaled();
    scale = scale1 * (target / std::max(second->first, second->second));
  }
  img = lanczos_resize(img, w * scale, h * scale, *p.target_size_mm);
  h = img.rows;
  w = img.cols;
  work_dpi = p.dpi.value;
  result["resized"] = true;
  result["original_size"] = Json::array({original_w, original_h});
  result["resized_size"] = Json::array({w, h});
  result["scale"] = scale;
  result[cutline ? "target_cutline_size_mm" : "target_object_size_mm"] = p.target_size_mm->json();
}

void Run::select_mask() {
  px_per_mm = work_dpi / kMmPerInch;
  double alpha_blur_px = 0.0;
  if (p.alpha_blur_mm && p.alpha_blur_mm->value > 0) alpha_blur_px = p.alpha_blur_mm->value * px_per_mm;
  std::optional<cv::Mat> alpha = extract_object_mask_alpha(img, p.alpha_threshold, alpha_blur_px);
  if (alpha_blur_px > 0) {
    log_line("[Cutline] Alpha blur: sigma=" + p.alpha_blur_mm->text() + "mm (" + format_fixed(alpha_blur_px, 2) +
             "px) @ threshold=" + std::to_string(p.alpha_threshold) + " → 얇은 디테일 포함");
  }
  if (alpha) {
    object_mask = *alpha;
    return;
  }
  const cv::Mat color = extract_object_mask_color_diff(img, p.color_diff_threshold);
  const cv::Mat grab = extract_object_mask_grabcut(img, p.grabcut_iter);
  cv::bitwise_or(color, grab, object_mask);
}

void Run::offset_outline(geos::Context& ctx) {
  const cv::Mat art = object_mask;  // the opaque pixels, before any object is dropped
  object_mask = close_small(object_mask);
  {
    const Contours temp = external_contours(object_mask);
    const int largest = largest_contour(temp);
    if (largest >= 0) {
      cv::Mat solid = cv::Mat::zeros(object_mask.size(), object_mask.type());
      cv::drawContours(solid, temp, largest, cv::Scalar(255), cv::FILLED);
      object_mask = solid;
    }
  }
  offset_px = p.offset_mm * px_per_mm;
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
      geos::Geometry grown = geos::buffer(ctx, ring_source, r, round_buffer());
      cusp.emplace(geos::buffer(ctx, grown.get(), -r, round_buffer()));
      if (geos::is_empty(ctx, cusp->get())) throw EarlyExit{"Cusp-rounding (closing) resulted in empty shape"};
      ring_source = single_polygon(ctx, *cusp);
    }
  }
  finishing.final_points = p.final_points;
  finishing.chaikin_iterations = p.chaikin_iterations;
  finishing.simplify_tolerance_px =
      (p.simplify_tolerance_mm && *p.simplify_tolerance_mm != 0) ? *p.simplify_tolerance_mm * px_per_mm : 0.0;
  finishing.post_simplify_chaikin_iters = 2;
  final_coords = finish_ring(exterior_coords(ctx, ring_source), finishing);
  report_left_out_art(art);
  bezier_fit_tolerance_px =
      (p.bezier_fit_tolerance_mm && *p.bezier_fit_tolerance_mm > 0) ? *p.bezier_fit_tolerance_mm * px_per_mm : 0.0;
  if (bezier_fit_tolerance_px > 0) {
    cutline_beziers = to_curves(fit_cubic_beziers_closed(final_coords, bezier_fit_tolerance_px));
    log_line("[Cutline] Bezier fit (die-cut): " + std::to_string(final_coords.size()) + " pts → " +
             std::to_string(cutline_beziers->size()) + " curves");
  }
}

// The cut line follows the largest object only. Art of the other objects
// that ends up outside it is not cut out with the sticker; above a trace
// (1 % of the opaque area) the job says so instead of a plain success.
void Run::report_left_out_art(const cv::Mat& art) {
  const double opaque = cv::countNonZero(art);
  if (!(opaque > 0) || final_coords.size() < 3) return;
  cv::Mat inside = cv::Mat::zeros(art.size(), CV_8U);
  std::vector<cv::Point> ring;
  ring.reserve(final_coords.size());
  for (const cv::Point2d& q : final_coords) ring.emplace_back(cvRound(q.x), cvRound(q.y));
  cv::fillPoly(inside, std::vector<std::vector<cv::Point>>{ring}, cv::Scalar(255));
  cv::Mat kept;
  cv::bitwise_or(inside, object_mask, kept);  // an inward cut line still keeps its object
  cv::Mat left_out;
  cv::bitwise_and(art, ~kept, left_out);
  const double share = cv::countNonZero(left_out) / opaque;
  if (!(share > kLeftOutArtShare)) return;
  const std::size_t objects = external_contours(left_out).size();
  const std::string text = "Art left outside the cut line: " + format_fixed(share * 100.0, 1) +
                           "% of the opaque area (" + std::to_string(objects) +
                           (objects == 1 ? " object)" : " objects)");
  log_line("[Cutline] " + text);
  add_warning(result, text);
}

void Run::kiss_cut(geos::Context& ctx) {
  if (!p.kiss_cut_enabled || !(p.kiss_cut_offset_mm > 0)) return;
  const double kiss_offset_px = p.kiss_cut_offset_mm * px_per_mm;
  Contours contours;
  int pad = 0;
  if (p.use_morphological_smooth) {
    const int smooth = smooth_kernel_size(px_per_mm, p.morph_smooth_mm);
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
    add_warning(result, "Kiss cut not made: the object has no outline");
    return;
  }
  geos::Geometry buffered =
      geos::buffer(ctx, polygon_of(ctx, contours[best], pad).get(), kiss_offset_px, round_buffer());
  if (geos::is_empty(ctx, buffered.get())) {
    add_warning(result, "Kiss cut not made: the offset outline is empty");
    return;
  }
  kiss_cut_final_coords = finish_ring(exterior_coords(ctx, single_polygon(ctx, buffered)), finishing);
  log_line("[Cutline] Kiss-cut: offset=" + format_float(p.kiss_cut_offset_mm) +
           "mm, points=" + std::to_string(kiss_cut_final_coords->size()));
  if (bezier_fit_tolerance_px > 0) {
    kiss_cut_beziers = to_curves(fit_cubic_beziers_closed(*kiss_cut_final_coords, bezier_fit_tolerance_px));
    log_line("[Cutline] Bezier fit (kiss-cut): " + std::to_string(kiss_cut_final_coords->size()) + " pts → " +
             std::to_string(kiss_cut_beziers->size()) + " curves");
  }
}

void Run::clip_mask(geos::Context& ctx) {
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
  mask_coords = finish_ring(exterior_coords(ctx, single_polygon(ctx, buffered)), finishing);
}

void Run::write_cutline_svg() {
  double min_x = final_coords.front().x;
  double max_x = min_x;
  double min_y = final_coords.front().y;
  double max_y = min_y;
  for (const cv::Point2d& q : final_coords) {
    min_x = std::min(min_x, q.x);
    max_x = std::max(max_x, q.x);
    min_y = std::min(min_y, q.y);
    max_y = std::max(max_y, q.y);
  }
  const double cut_w = max_x - min_x;
  const double cut_h = max_y - min_y;
  const double px_to_pt = kPointsPerInch / work_dpi;
  const double svg_scale = 0.1;
  const double coord_scale = px_to_pt * svg_scale;
  svg_w = cut_w * coord_scale;
  svg_h = cut_h * coord_scale;
  svg_points.clear();
  svg_points.reserve(final_coords.size() + 1);
  for (const cv::Point2d& q : final_coords) svg_points.push_back({(q.x - min_x) * coord_scale, (q.y - min_y) * coord_scale});
  // The polygon's ring is closed even when the outline is not.
  if (final_coords.front() != final_coords.back()) svg_points.push_back(svg_points.front());
  stroke_w = std::max(0.1, 1 * coord_scale);
  meta = svg::CutlineMetadata{w * px_to_pt,      h * px_to_pt,         min_x * px_to_pt,
                              min_y * px_to_pt,  cut_w * px_to_pt,     cut_h * px_to_pt,
                              svg_scale,         (-min_x) * px_to_pt,  (-min_y) * px_to_pt};
  std::optional<std::string> d;
  if (cutline_beziers && !cutline_beziers->empty()) {
    d = beziers_to_svg_d(BezierChain(cutline_beziers->begin(), cutline_beziers->end()),
                         [&](double x, double y) {
                           return cv::Point2d((x - min_x) * coord_scale, (y - min_y) * coord_scale);
                         });
  }
  const std::string text = svg::cutline_document(svg_w, svg_h, d, svg_points, stroke_w, meta);
  const std::filesystem::path out(p.output_svg_path);
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
  write_file_atomic(out, text);
}

void Run::write_flattened_svg() {
  try {
    // Thinned outward only: the nesting polygon must hold the cut line.
    geometry::OutwardThinning thinning;
    thinning.epsilon = 0.01;
    const std::vector<geometry::Point> simplified = geometry::thin_ring_outward(svg_points, thinning);
    const std::string path = flattened_path_for(p.output_svg_path);
    write_file_atomic(path, svg::cutline_document(svg_w, svg_h, std::nullopt, simplified, stroke_w, meta));
    result["flattened_svg"] = path;
    result["original_points"] = svg_points.size();
    result["flattened_points"] = simplified.size();
    log_line("[Cutline] _flattened.svg 생성: " + std::to_string(svg_points.size()) + " → " +
             std::to_string(simplified.size()) + " points");
  } catch (const std::exception& e) {
    log_line(std::string("[Cutline] _flattened.svg 생성 실패: ") + e.what());
    add_warning(result, std::string("Flattened SVG not written: ") + e.what());
  }
}

void Run::write_preview() {
  if (!p.create_preview) return;
  cv::Mat preview = composite_on_white(img);
  int pad = 0;
  if (p.use_morphological_smooth && p.offset_mm > 0) pad = std::max(0, static_cast<int>(std::fabs(offset_px)) + 10);
  if (pad > 0) {
    cv::Mat framed;
    cv::copyMakeBorder(preview, framed, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
    preview = framed;
  }
  std::vector<cv::Point> pts;
  pts.reserve(final_coords.size());
  for (const cv::Point2d& q : final_coords) pts.emplace_back(static_cast<int>(q.x) + pad, static_cast<int>(q.y) + pad);
  cv::polylines(preview, std::vector<std::vector<cv::Point>>{pts}, true, cv::Scalar(0, 0, 255), 2, cv::LINE_8, 0);
  const std::string path = preview_path_for(p.output_svg_path);
  try {
    std::vector<unsigned char> png;
    if (!image::encode_image(".png", preview, png)) throw OSError("the PNG encoder refused the image");
    write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  } catch (const std::exception& e) {
    log_line("[Cutline] Preview not written: " + path + ": " + e.what());
    add_warning(result, "Preview not written: " + path + ": " + e.what());
    return;
  }
  result["preview"] = path;
}

bool Run::pdf_handoff() {
  if (!p.create_pdf || !p.pdf_output_path || p.pdf_output_path->empty()) return true;
  PdfHandoff h{&p, &img, &object_mask, work_dpi, &final_coords, &cutline_beziers, &kiss_cut_final_coords,
               &kiss_cut_beziers, &mask_coords, &pdf_image};
  const Json pdf = run_pdf_handoff(h);
  if (pdf.value("success", false)) {
    result["pdf_output"] = pdf.value("output", Json(nullptr));
    result["pdf_size_pt"] = pdf.value("pdf_size_pt", Json(nullptr));
    result["pdf_size_mm"] = pdf.value("pdf_size_mm", Json(nullptr));
    return true;
  }
  const Json err = pdf.value("error", Json(nullptr));
  result["pdf_error"] = err;
  if (pdf.contains("traceback") && pdf["traceback"].is_string() && !pdf["traceback"].get<std::string>().empty()) {
    result["pdf_traceback"] = pdf["traceback"];
  }
  result["error"] = "PDF generation failed: " + text_form(err);
  return false;
}

void Run::complete() {
  result["final_coords"] = coords_json(final_coords);
  result["kiss_cut_final_coords"] = optional_coords_json(kiss_cut_final_coords);
  result["mask_coords"] = optional_coords_json(mask_coords);
  result["img_width"] = w;
  result["img_height"] = h;
  if (work_dpi != p.dpi.value) result["working_dpi"] = work_dpi;
  result["success"] = true;
}

Json new_record(const std::string& input, const std::string& output) {
  Json result = Json::object();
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

}  // namespace

Json create_cutline_single(const CutlineParams& params) {
  Json result = new_record(params.image_path, params.output_svg_path);
  Run run(params, result);
  try {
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
    run.kiss_cut(ctx);
    run.clip_mask(ctx);
    check_interrupt();
    run.write_cutline_svg();
    run.write_flattened_svg();
    run.write_preview();
    check_interrupt();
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
  check_kwargs(kwargs);
  CutlineParams params;
  try {
    params = cutline_params_from_kwargs(kwargs);
  } catch (const std::exception& e) {
    Json result = new_record(text_form(kwargs.at("image_path")), text_form(kwargs.at("output_svg_path")));
    fail(result, e);
    return result;
  }
  return create_cutline_single(params);
}

}  // namespace quorvane::creating_cutline
