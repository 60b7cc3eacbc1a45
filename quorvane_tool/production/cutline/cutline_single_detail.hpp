#pragma once
// Stages of create_cutline_single exposed for tests and benchmarks. Callers
// outside the module use cutline_single.hpp.
//
// This header stays free of contour.hpp and layered_pdf.hpp: both declare a
// PointList of their own point type in this namespace, so no file may include
// the two together. Outlines here are plain vectors of cv::Point2d.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/production/cutline/cutline_single.hpp"

namespace quorvane::production::cutline {

using Outline = std::vector<cv::Point2d>;
using Curves = std::vector<std::array<cv::Point2d, 4>>;
using Contours = std::vector<std::vector<cv::Point>>;

// The outer contours of the 0/nonzero `mask`, corners only.
Contours external_contours(const cv::Mat& mask);
// Index of the contour of greatest area, the first of equal ones; -1 for none.
int largest_contour(const Contours& contours);

// Decision of the safety reduction for an image of w × h pixels.
struct SafetyPlan {
  double pre_scale = 1.0;  // < 1: reduce
  std::string reason;      // "target=50mm@300dpi" or "30M cap"
  int new_w = 0;
  int new_h = 0;
};
SafetyPlan plan_safety_downsample(int w, int h, const FormNumber& dpi,
                                  const std::optional<FormNumber>& target_size_mm);

// Width and height in mm of the trial die-cut outline (largest alpha region,
// smoothed with a 0.3 mm kernel, grown by offset_mm), or nullopt when there is
// nothing to measure. Reads only its arguments.
std::optional<std::pair<double, double>> measure_cutline_bbox_mm(const cv::Mat& img, int alpha_threshold,
                                                                 double offset_mm, double px_per_mm);
// Width and height in mm of the largest alpha region's upright rectangle.
std::optional<std::pair<double, double>> measure_object_bbox_mm(const cv::Mat& img, int alpha_threshold,
                                                                double px_per_mm);

// The image laid over white (4 channels: composited and truncated; other
// images copied unchanged).
cv::Mat composite_on_white(const cv::Mat& img);

// The preview's path: the final ".svg" of `output_svg_path` becomes
// "_preview.png"; a path without that suffix gets "_preview.png" appended,
// so the preview never replaces the SVG itself.
std::string preview_path_for(const std::string& output_svg_path);
// <folder>/<stem>_flattened.svg beside the cut-line SVG.
std::string flattened_path_for(const std::string& output_svg_path);

}  // namespace quorvane::production::cutline

namespace quorvane::production::cutline::run_detail {

// The upright box of an outline.
cv::Rect2d outline_box(const Outline& ring);

// Adds `text` to the record's "warnings" list.
void add_warning(Json& result, const std::string& text);

}  // namespace quorvane::production::cutline::run_detail
