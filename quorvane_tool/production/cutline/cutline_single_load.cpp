// The first stages of create_cutline_single: the image loaded (16-bit
// samples to 8-bit), reduced when it is too large, and scaled to its target
// size.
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
#include "quorvane_tool/geometry/geos_raii.hpp"
#include "quorvane_tool/geometry/outward_thinning.hpp"
#include "quorvane_tool/geometry/polyline.hpp"
#include "quorvane_tool/image/codec.hpp"
#include "quorvane_tool/image/image_decode.hpp"
#include "quorvane_tool/production/cutline/contour.hpp"
#include "quorvane_tool/production/cutline/cutline_run.hpp"
#include "quorvane_tool/production/cutline/cutline_settings.hpp"
#include "quorvane_tool/production/cutline/cutline_single_detail.hpp"
#include "quorvane_tool/production/cutline/cutline_single_pdf.hpp"
#include "quorvane_tool/production/cutline/svg_writer.hpp"

namespace quorvane::production::cutline {

using namespace run_detail;

namespace {

std::string millions(double px) { return format_fixed(px / 1'000'000.0, 1); }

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

}  // namespace

namespace run_detail {

void Run::load() {
  cv::Mat loaded;
  image::IccOutcome colour = image::IccOutcome::kNone;
  try {
    // Upright by its orientation tag, as the customer sees it.
    loaded = image::read_image_file_upright(p.image_path, cv::IMREAD_UNCHANGED, &colour);
  } catch (const ValueError& e) {  // refused before any decoder ran
    throw EarlyExit{"Cannot load image: " + p.image_path + " (" + e.what() + ")"};
  }
  if (loaded.empty()) throw EarlyExit{"Cannot load image: " + p.image_path};
  if (colour == image::IccOutcome::kUnusable) {
    // Not silently: the colours may print wrong.
    add_warning(result, "Colour profile of the image not applied (damaged or not RGB): its numbers are taken as sRGB");
  }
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
  target_source = img;
  target_scale = scale;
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

// The trial outline is measured without the blur, smoothing and cusp
// settings of the real run, so the finished die (or object) can miss the
// target by millimetres. Measured on what was made, the image is scaled again
// from the same source: a straight line through the last two runs' sizes,
// from one run a line through the border the offset adds on both sides.
bool Run::retarget() {
  if (target_source.empty() || final_coords.empty()) return false;
  const double target = p.target_size_mm->value;
  double made = 0;
  if (p.offset_mm >= 0) {
    const cv::Rect2d box = outline_box(final_coords);
    made = std::max(box.width, box.height) / px_per_mm;
  } else {
    const cv::Rect r = cv::boundingRect(object_outline);
    made = std::max(r.width, r.height) / px_per_mm;
  }
  target_runs.emplace_back(target_scale, made);
  if (std::fabs(made - target) <= kTargetToleranceMm || target_runs.size() > kMaxTargetRuns) return false;
  double next = 0;
  if (target_runs.size() >= 2) {
    const auto [s0, m0] = target_runs[target_runs.size() - 2];
    const auto [s1, m1] = target_runs.back();
    if (s1 != s0 && m1 != m0) next = s1 + (target - m1) * (s1 - s0) / (m1 - m0);
  } else {
    const double border = p.offset_mm >= 0 ? 2 * p.offset_mm : 0.0;
    const double per_scale = (made - border) / target_scale;
    if (per_scale > 0 && target > border) next = (target - border) / per_scale;
  }
  if (!(next > 0) || !std::isfinite(next)) next = target_scale * target / made;
  if (!(next > 0) || !std::isfinite(next) || next == target_scale) return false;
  log_line("[Cutline] Target size: made " + format_fixed(made, 2) + "mm of " + p.target_size_mm->text() +
           "mm, scaled again (" + format_float(target_scale) + " → " + format_float(next) + ")");
  img = lanczos_resize(target_source, target_source.cols * next, target_source.rows * next, *p.target_size_mm);
  h = img.rows;
  w = img.cols;
  target_scale = next;
  result["resized_size"] = Json::array({w, h});
  result["scale"] = next;
  return true;
}

}  // namespace run_detail

}  // namespace quorvane::production::cutline
