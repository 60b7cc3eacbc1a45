#pragma once
// One call of create_cutline_single: its working state and stages. The
// stages that compute are cutline_single.cpp, the ones that load and scale
// the image cutline_single_load.cpp, the ones that write and the record's
// completion cutline_single_write.cpp.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/geometry/geos_raii.hpp"
#include "quorvane_tool/geometry/polyline.hpp"
#include "quorvane_tool/production/cutline/cutline_single.hpp"
#include "quorvane_tool/production/cutline/cutline_single_detail.hpp"
#include "quorvane_tool/production/cutline/cutline_single_pdf.hpp"
#include "quorvane_tool/production/cutline/svg_writer.hpp"

namespace quorvane::production::cutline::run_detail {

// Outline finishing chain shared by the die cut, kiss cut and clip mask.
struct Finishing {
  int final_points = 800;
  int chaikin_iterations = 4;
  double simplify_tolerance_px = 0;
  int post_simplify_chaikin_iters = 2;
};

// Early exit of a stage: the record is returned as it stands with `error`.
struct EarlyExit {
  std::string message;
};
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
  // The image target-size scaling started from, the scale it chose, and
  // (scale, size made in mm) of every run at a target size.
  cv::Mat target_source;
  double target_scale = 1.0;
  std::vector<std::pair<double, double>> target_runs;
  cv::Mat art_mask;  // the opaque pixels before any object was dropped
  cv::Mat object_mask;
  // The outline of object_mask through its boundary pixels' centres: what
  // the cut lines must keep their border around.
  std::vector<cv::Point> object_outline;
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
  bool retarget();
  void select_mask();
  void offset_outline(geos::Context& ctx);
  Outline hold_border(geos::Context& ctx, const Outline& offset_ring, Outline finished, double offset_mm,
                      const char* what);
  // Names the art that `line` (page frame) leaves outside ("cut line", "kiss cut").
  void report_left_out_art(const Outline& line, bool object_kept, const char* what);
  void fit_die_curves();
  void kiss_cut(geos::Context& ctx);
  void clip_mask(geos::Context& ctx);
  void write_cutline_svg();
  void write_flattened_svg();
  void write_preview();
  bool pdf_handoff();
  void complete();
};

// How close the finished outline's larger side comes to target_size_mm, and
// how many runs may get it there.
inline constexpr double kTargetToleranceMm = 0.2;
inline constexpr std::size_t kMaxTargetRuns = 4;

}  // namespace quorvane::production::cutline::run_detail
