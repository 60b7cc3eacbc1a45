#pragma once
// Single-image cut-line generation: from one background-free image to its
// die-cut line (and optional kiss cut and clip mask) at a target size, with
// the cut-line SVG and its metadata block, the flattened polygon SVG that
// nesting reads, an optional preview PNG and the optional layered PDF.
//
// Runs on the caller's thread, keeps nothing between calls and never throws
// for an ordinary failure: every failure is in the returned record. Only an
// Interrupt or an ExitRequest passes through.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/production/cutline/cutline_single_args.hpp"

namespace quorvane::production::cutline {

// The die-cut distance from the silhouette when a request gives none.
inline constexpr double kDefaultOffsetMm = 3.0;

// The cut-line PDF's defaults, shared by the generator's settings and the
// layered writer's parameters.
inline constexpr int kDefaultDpi = 300;
inline constexpr double kDefaultCutWidthPt = 1.0;

// The 36 cut-line parameters. The member initialisers are the defaults of
// every reader: the cut-line settings table (cutline_settings.hpp) binds
// each setting to its member and takes its default from here. Lengths in mm
// become pixels of the working image at the working dpi; widths in pt are
// PDF points. Optional members stand for "none".
struct CutlineParams {
  std::string image_path;              // required
  std::string output_svg_path;         // required; the flattened SVG and preview are named after it
  double offset_mm = kDefaultOffsetMm;  // die-cut distance from the silhouette; < 0 inward
  std::optional<double> cusp_round_mm = 0.0;  // closing radius rounding inward corners; 0 off
  FormNumber dpi = FormNumber::integer(kDefaultDpi);
  double gaussian_sigma = 8.0;         // accepted, not read
  int final_points = 800;              // resampled points of every outline
  int grabcut_iter = 7;                // colour path (no alpha channel)
  bool create_preview = false;
  int alpha_threshold = 10;            // alpha above this is object
  std::optional<FormNumber> alpha_blur_mm = FormNumber::real(0.0);  // Gaussian sigma of alpha
  double color_diff_threshold = 25.0;  // colour path: distance from white
  bool use_morphological_smooth = true;
  double morph_smooth_mm = 0.3;        // smoothing kernel size
  double dilate_ratio = 4.0;           // accepted, not read
  double erode_ratio = 3.0;            // accepted, not read
  int chaikin_iterations = 4;
  bool create_pdf = false;
  std::optional<std::string> pdf_output_path;  // the PDF needs this non-empty too
  double cutline_width_pt = kDefaultCutWidthPt;
  std::string spot_color_name = kDieCutSpot;
  // Percent C, M, Y, K as the caller gave them: only the PDF step reads
  // them, so a malformed value fails the PDF alone, not the cut line.
  Json spot_color_cmyk = Json::array({0, 100, 0, 0});
  std::string png_layer_name = kImageLayer;
  std::string cutline_layer_name = kDieCutLayer;
  std::optional<std::string> cmyk_icc_path;
  std::optional<std::string> srgb_icc_path;
  std::optional<FormNumber> target_size_mm;   // > 0: rescale the cut line (or object) to this
  std::optional<double> mask_offset_mm;       // clip-mask outline; none: no clip mask
  std::optional<double> simplify_tolerance_mm = 0.0;
  std::optional<double> bezier_fit_tolerance_mm = 0.0;
  bool kiss_cut_enabled = false;
  double kiss_cut_offset_mm = kKissCutOffsetMm;  // the kiss cut is made only when > 0
  double kiss_cut_width_pt = kDefaultCutWidthPt;
  std::string kiss_cut_spot_color_name = kKissCutSpot;
  Json kiss_cut_spot_color_cmyk = Json::array({100, 0, 0, 0});  // as spot_color_cmyk
  std::string kiss_cut_layer_name = kKissCutLayer;
  friend bool operator==(const CutlineParams&, const CutlineParams&) = default;
};

// Largest image the generator works on without a target size, and the most
// pixels a target size may ask for.
inline constexpr std::int64_t kMaxWorkingPixels = 30'000'000;

// Most points an outline may get from final_points and chaikin_iterations
// (each Chaikin pass doubles them); a request for more is refused up front.
inline constexpr std::int64_t kMaxOutlinePoints = 4'000'000;

// Most pixels of a mask grown by the offset (and smoothing) margin on every
// side; a larger offset_mm, kiss_cut_offset_mm or morph_smooth_mm at the
// working dpi is refused instead of exhausting memory.
inline constexpr std::int64_t kMaxPaddedMaskPixels = 4 * kMaxWorkingPixels;

// The cut-line result record, keys in this order as far as written:
// success, input, output, error, [resized, original_size, resized_size, scale,
// target_cutline_size_mm | target_object_size_mm], [flattened_svg,
// original_points, flattened_points], [preview], [pdf_output, pdf_size_pt,
// pdf_size_mm | pdf_error, pdf_traceback], final_coords,
// kiss_cut_final_coords, mask_coords, img_width, img_height, [working_dpi],
// [traceback].
//
// `warnings` (a list of texts) names every piece of art left outside the
// cut line (more than 0.1 mm beyond it, or a separate piece of more than
// 0.5 mm²) and the outputs that were asked for and could not be made (the
// flattened SVG, the preview, the kiss cut, the clip mask); it stands where
// the first of them arose. `working_dpi` is
// present when the safety reduction lowered the resolution so that the
// outputs keep the image's physical size.
Json create_cutline_single(const CutlineParams& params);

// The same from keyword arguments; a conversion failure of any value but the
// two required paths is reported in the record.
Json create_cutline_single(const Json& kwargs);

}  // namespace quorvane::production::cutline
