// The writing stages of create_cutline_single: the cut-line SVG, the
// flattened SVG, the preview, the PDF hand-off and the record's completion.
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

Json coords_json(const Outline& pts) {
  Json out = Json::array();
  for (const cv::Point2d& p : pts) out.push_back(Json::array({p.x, p.y}));
  return out;
}

// An absent outline is written as null, which keeps it apart from an outline with no points.
Json optional_coords_json(const std::optional<Outline>& pts) {
  return pts ? coords_json(*pts) : Json(nullptr);
}

}  // namespace

namespace run_detail {

// Needs a non-empty final_coords, since front() is read at once. It also fills svg_w, svg_h,
// svg_points, stroke_w and meta, which write_flattened_svg reuses, so it has to run first.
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
  // Pixels become points, then a tenth of that in SVG units. With 72 points to the inch and 300
  // dpi, one pixel is 0.24 pt or 0.024 units, so an outline 1000 px wide gives svg_w = 24.
  const double px_to_pt = kPointsPerInch / work_dpi;
  const double svg_scale = 0.1;
  const double coord_scale = px_to_pt * svg_scale;
  svg_w = cut_w * coord_scale;
  svg_h = cut_h * coord_scale;
  svg_points.clear();
  svg_points.reserve(final_coords.size() + 1);
  // Subtracting the minimum puts the outline's top left corner at 0,0, so the drawing is as large
  // as the cut line, not the image.
  for (const cv::Point2d& q : final_coords) svg_points.push_back({(q.x - min_x) * coord_scale, (q.y - min_y) * coord_scale});
  // The polygon's ring is closed even when the outline is not.
  if (final_coords.front() != final_coords.back()) svg_points.push_back(svg_points.front());
  // One pixel wide, but at least 0.1 units: at 300 dpi the pixel's 0.024 is raised to 0.1.
  stroke_w = std::max(0.1, 1 * coord_scale);
  // These sizes and positions are in points, without the tenfold reduction; svg_scale is passed
  // beside them.
  meta = svg::CutlineMetadata{w * px_to_pt,      h * px_to_pt,         min_x * px_to_pt,
                              min_y * px_to_pt,  cut_w * px_to_pt,     cut_h * px_to_pt,
                              svg_scale,         (-min_x) * px_to_pt,  (-min_y) * px_to_pt};
  std::optional<std::string> d;
  // The curves get the same shift and scale as svg_points, so both describe one position. Without
  // curves d stays unset.
  if (cutline_beziers && !cutline_beziers->empty()) {
    d = beziers_to_svg_d(BezierChain(cutline_beziers->begin(), cutline_beziers->end()),
                         [&](double x, double y) {
                           return cv::Point2d((x - min_x) * coord_scale, (y - min_y) * coord_scale);
                         });
  }
  const std::string text = svg::cutline_document(svg_w, svg_h, d, svg_points, stroke_w, meta);
  const std::filesystem::path out(p.output_svg_path);
  // A bare file name has no parent folder to create.
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
  write_file_atomic(out, text);
}

// A failure here costs only this file: it is logged and added as a warning, and the run goes on.
// The result fields are set after the write, so flattened_svg is present only when the file was
// written.
void Run::write_flattened_svg() {
  try {
    // Thinned outward only: the nesting polygon must hold the cut line.
    geometry::OutwardThinning thinning;
    thinning.epsilon = 0.01;
    const std::vector<geometry::Point> simplified = geometry::thin_ring_outward(svg_points, thinning);
    const std::string path = flattened_path_for(p.output_svg_path);
    // No curve path is passed, so this document rests on the thinned polygon alone, while size,
    // stroke and metadata stay those of the main SVG.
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
  // An outward cut line can lie beyond the image edge, where drawing would be clipped. An offset
  // of 35.4 px gives a border of 35 + 10 = 45 px.
  if (p.use_morphological_smooth && p.offset_mm > 0) pad = std::max(0, static_cast<int>(std::fabs(offset_px)) + 10);
  if (pad > 0) {
    cv::Mat framed;
    cv::copyMakeBorder(preview, framed, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
    preview = framed;
  }
  std::vector<cv::Point> pts;
  pts.reserve(final_coords.size());
  // The cast drops the fraction before the border is added: with a pad of 45, x = -3.7 becomes -3
  // + 45 = 42.
  for (const cv::Point2d& q : final_coords) pts.emplace_back(static_cast<int>(q.x) + pad, static_cast<int>(q.y) + pad);
  // The true flag joins the last point to the first, so an open outline is drawn closed too.
  // OpenCV's channel order is blue, green, red, which makes this line red.
  cv::polylines(preview, std::vector<std::vector<cv::Point>>{pts}, true, cv::Scalar(0, 0, 255), 2, cv::LINE_8, 0);
  const std::string path = preview_path_for(p.output_svg_path);
  try {
    std::vector<unsigned char> png;
    // A refusal by the encoder is turned into an exception, so it ends in the same warning as a
    // failed write.
    if (!image::encode_image(".png", preview, png)) throw OSError("the PNG encoder refused the image");
    write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  } catch (const std::exception& e) {
    log_line("[Cutline] Preview not written: " + path + ": " + e.what());
    add_warning(result, "Preview not written: " + path + ": " + e.what());
    return;
  }
  result["preview"] = path;
}

// Returns true when no PDF was asked for as well as when one was written. False means the writer
// reported a failure, and result["error"] then holds the reason.
bool Run::pdf_handoff() {
  if (!p.create_pdf || !p.pdf_output_path || p.pdf_output_path->empty()) return true;
  // Filled by position, so the order must follow the members of PdfHandoff. Several neighbours
  // share a type, such as img and object_mask, and a swap would still compile.
  PdfHandoff h{&p, &img, &object_mask, work_dpi, &final_coords, &cutline_beziers, &kiss_cut_final_coords,
               &kiss_cut_beziers, &mask_coords, &pdf_image};
  const Json pdf = run_pdf_handoff(h);
  // A record without a success field counts as a failure.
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

// The coordinates are pixels of the working image, whose size is stored with them. The working dpi
// is added only when it differs from the requested one: 300 dpi with a pre_scale of 0.5 records
// 150.
void Run::complete() {
  result["final_coords"] = coords_json(final_coords);
  result["kiss_cut_final_coords"] = optional_coords_json(kiss_cut_final_coords);
  result["mask_coords"] = optional_coords_json(mask_coords);
  result["img_width"] = w;
  result["img_height"] = h;
  if (work_dpi != p.dpi.value) result["working_dpi"] = work_dpi;
  result["success"] = true;
}

}  // namespace run_detail

}  // namespace quorvane::production::cutline
