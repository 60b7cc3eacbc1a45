#include "quorvane_tool/mods/resize_diecut/resize_diecut.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/page_size.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/image/image_decode.hpp"
#include "quorvane_tool/mods/resize_diecut/cutline_keywords.hpp"
#include "quorvane_tool/mods/resize_diecut/image_placement.hpp"
#include "quorvane_tool/mods/resize_diecut/resized_pdf.hpp"
#include "quorvane_tool/production/cutline/cutline_single.hpp"

namespace quorvane::resize_diecut {

namespace fs = std::filesystem;

namespace {

void emit(const Json& payload) { write_result(payload, kAsciiResult); }

void emit_fail(const Json& job_id, const std::string& error) {
  Json p = Json::object();
  p["ok"] = false;
  p["job_id"] = job_id;
  p["error"] = error;
  emit(p);
}

void emit_ok(const Json& job_id, double w_mm, double h_mm, const std::string& out_path, const Json& warnings) {
  Json p = Json::object();
  p["ok"] = true;
  p["job_id"] = job_id;
  p["output"] = out_path;
  p["pdf_size_mm"] = Json::array({w_mm, h_mm});
  if (warnings.is_array() && !warnings.empty()) p["warnings"] = warnings;
  emit(p);
}

// Absent, null, false, 0, "", [] and {} read as 0; anything else converts.
std::vector<std::pair<double, double>> coordinate_pairs(const Json& list) {
  std::vector<std::pair<double, double>> out;
  if (!is_truthy(list)) return out;
  if (!list.is_array()) throw TypeError("outline coordinates must be a list, not " + type_name_of(list));
  out.reserve(list.size());
  for (const Json& p : list) {
    if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) {
      throw ValueError("an outline point must be a pair of two numbers, not " + text_form(p));
    }
    out.emplace_back(p[0].get<double>(), p[1].get<double>());
  }
  return out;
}

// An image size in the generator's pixels: empty means "not known".
std::optional<double> pixel_size(const Json& v) {
  if (!is_truthy(v)) return std::nullopt;
  const double d = to_number(v);
  if (d == 0) throw ValueError("the cut-line image size is zero");
  return d;
}

std::string plain(const Json& v) { return text_form(v); }

// The generator turns millimetres into pixels at its own resolution (300
// dpi unless it says otherwise); the kiss cut must lie at the asked distance
// from the art as the source places it. The factor from the generator's
// pixel size to the placed one: its pixels per millimetre on the page over
// its own.
double placed_scale(double gen_w_px, double gen_h_px, double gen_dpi, const geometry::Affine& cm) {
  const double own = gen_dpi / kMmPerInch;
  const double fx = gen_w_px / (std::fabs(cm.a) / kPointsPerMm) / own;
  const double fy = gen_h_px / (std::fabs(cm.d) / kPointsPerMm) / own;
  if (!(fx > 0) || !(fy > 0) || !std::isfinite(fx) || !std::isfinite(fy)) return 1.0;
  return std::sqrt(fx * fy);
}

// The width and height the background-free image's header declares.
std::optional<image::ImageSize> header_size(const fs::path& png) {
  std::ifstream in(png, std::ios::binary);
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::optional<image::ImageFormat> format = image::image_format_of(head);
  if (!format) return std::nullopt;
  return image::declared_image_size(head, *format);
}

// The generator's warnings that hold for the resized sticker: its own die
// cut is not made here (the die is the page's inset rectangle), so what it
// left outside that line is no loss; the kiss cut's are.
Json kiss_cut_warnings(const Json& record) {
  Json out = Json::array();
  const Json warnings = record.value("warnings", Json::array());
  if (!warnings.is_array()) return out;
  for (const Json& w : warnings) {
    if (w.is_string() && w.get<std::string>().starts_with("Art left outside the cut line:")) continue;
    out.push_back(w);
  }
  return out;
}

std::string mm1(double pt) { return format_fixed(std::ceil(pt / kPointsPerMm * 10.0 - 1e-9) / 10.0, 1); }

// What the request names, checked before any work: the job's folder name,
// its input and background-free image, the new page in points.
struct ResizeJob {
  std::string job;
  fs::path input;
  fs::path job_dir;
  fs::path png_path;
  double page_w_pt = 0.0;
  double page_h_pt = 0.0;
};

// The failure the host is told of (a line carrying the job id), or the job.
using Checked = std::variant<std::string, ResizeJob>;

Checked check_request(const ResizeRequest& request) {
  // The job id becomes a folder name under the hot folder.
  ResizeJob j;
  j.job = text_form(request.job_id);
  if (!is_truthy(request.job_id) || !is_truthy(request.hotfolder) || !is_truthy(request.input_pdf) ||
      !is_truthy(request.output_pdf) || !(request.die_cut_width_mm > 0) || !(request.die_cut_height_mm > 0) ||
      !is_plain_name(j.job)) {
    return "invalid args";
  }
  j.page_w_pt = request.die_cut_width_mm * kPointsPerMm;
  j.page_h_pt = request.die_cut_height_mm * kPointsPerMm;
  // Refused before any work: a die too small or too large for a PDF page
  // would otherwise fail only after the kiss cut was regenerated.
  if (!page_size_in_limits(j.page_w_pt, j.page_h_pt)) {
    return kPageSizeMessage;
  }
  j.input = text_form(request.input_pdf);
  std::error_code ec;
  if (!fs::exists(j.input, ec)) return "input_pdf not found: " + text_form(request.input_pdf);
  j.job_dir = hot_folder::job_dir(text_form(request.hotfolder), j.job);
  j.png_path = hot_folder::rembg_dir(j.job_dir) / kOriginalRembgPng;
  if (!fs::exists(j.png_path, ec)) return "rembg png not found: " + j.png_path.string();
  return j;
}

// The pixel size of the placed image as its dictionary declares it.
std::pair<long long, long long> source_pixels(const ImagePlacement& placement) {
  QPDFObjectHandle image = placement.image;
  QPDFObjectHandle image_dict = image.isStream() ? image.getDict() : image;
  QPDFObjectHandle width = image_dict.getKey("/Width");
  QPDFObjectHandle height = image_dict.getKey("/Height");
  if (!width.isNumber()) throw KeyError("/Width");
  if (!height.isNumber()) throw KeyError("/Height");
  return {static_cast<long long>(width.getNumericValue()), static_cast<long long>(height.getNumericValue())};
}

// The generator's record of the kiss cut, its lengths in the generator's
// millimetres made to measure on the placed image: predicted from the
// image's own size when the generator keeps it, checked on what it reports
// and run once more when that differs.
Json regenerate_kiss_cut(const ResizeJob& j, const Json& regen, const geometry::Affine& cm) {
  const fs::path svg_dir = hot_folder::svg_dir(j.job_dir);
  fs::create_directories(svg_dir);
  const fs::path svg_tmp = svg_dir / (j.job + "_resize.svg");
  const fs::path flattened_tmp = svg_dir / (j.job + "_resize_flattened.svg");
  const Json kwargs = cutline_kwargs(j.png_path, svg_tmp, regen);
  double scale = 1.0;
  if (!kwargs.contains("target_size_mm")) {
    if (const auto size = header_size(j.png_path); size && size->width > 0 && size->height > 0) {
      scale = placed_scale(static_cast<double>(size->width), static_cast<double>(size->height), 300.0, cm);
    }
  }
  Json record;
  for (int attempt = 0; attempt < 2; ++attempt) {
    record = production::cutline::create_cutline_single(
        production::cutline::generator_keywords(Json::array(), scaled_lengths(kwargs, scale)));
    // Both files are this request's scratch: a flattened twin left behind
    // would reach nesting as one more part.
    for (const fs::path& scratch : {svg_tmp, flattened_tmp}) {
      std::error_code rm;
      fs::remove(scratch, rm);
    }
    if (!is_truthy(record.value("success", Json(false)))) break;
    const Json gw = record.value("img_width", Json()), gh = record.value("img_height", Json());
    if (!is_truthy(gw) || !is_truthy(gh) || !gw.is_number() || !gh.is_number()) break;
    const Json wdpi = record.value("working_dpi", Json());
    const double gen_dpi = wdpi.is_number() && wdpi.get<double>() > 0 ? wdpi.get<double>() : 300.0;
    const double actual = placed_scale(gw.get<double>(), gh.get<double>(), gen_dpi, cm);
    if (std::fabs(actual / scale - 1.0) <= 0.002) break;
    scale = actual;
  }
  return record;
}

// From the generator's pixels to the new page: the generator's image over
// the source's, the source page centred on the new one.
PixelMapping pixel_mapping(const ResizeJob& j, const ImagePlacement& placement,
                           std::pair<long long, long long> source_px, const Json& record) {
  PixelMapping m;
  const std::optional<double> cl_w = pixel_size(record.value("img_width", Json()));
  const std::optional<double> cl_h = pixel_size(record.value("img_height", Json()));
  if (cl_w && cl_h) {
    m.rx = static_cast<double>(source_px.first) / *cl_w;
    m.ry = static_cast<double>(source_px.second) / *cl_h;
  }
  m.off_x = (j.page_w_pt - placement.media_width) / 2.0;
  m.off_y = (j.page_h_pt - placement.media_height) / 2.0;
  m.img_w_px = static_cast<double>(source_px.first);
  m.img_h_px = static_cast<double>(source_px.second);
  m.sx = placement.cm.a;
  m.sy = placement.cm.d;
  m.tx = placement.cm.e;
  m.ty = placement.cm.f;
  return m;
}

void log_mapping(const ResizeRequest& request, const ResizeJob& j, const ImagePlacement& placement,
                 const ResizedSticker& sticker, std::pair<long long, long long> source_px, const Json& record) {
  const auto [sx, shy, shx, sy, tx, ty] = placement.cm;
  const PixelMapping& m = sticker.mapping;
  log_line("[resize_diecut] job=" + j.job + " mb=" + format_fixed(placement.media_width / kPointsPerMm, 3) + "x" +
           format_fixed(placement.media_height / kPointsPerMm, 3) + "mm die=" +
           format_float(request.die_cut_width_mm) + "x" + format_float(request.die_cut_height_mm) + "mm off=(" +
           format_fixed(m.off_x / kPointsPerMm, 2) + "," + format_fixed(m.off_y / kPointsPerMm, 2) +
           ")mm img_xobj=" + std::to_string(source_px.first) + "x" + std::to_string(source_px.second) +
           " cl_img=" + plain(record.value("img_width", Json())) + "x" + plain(record.value("img_height", Json())) +
           " cm=(" + format_float(sx) + "," + format_float(shy) + "," + format_float(shx) + "," +
           format_float(sy) + "," + format_float(tx) + "," + format_float(ty) +
           ") kiss_pts=" + std::to_string(sticker.kiss_coords.size()));
}

// The die must hold the art and its kiss cut: every point of the kiss
// cut (and of the clip outline) inside the die line's inner edge. The art
// keeps its place about the page centre, so the size it needs is fixed.
std::optional<std::string> die_fault(const ResizeRequest& request, const ResizeJob& j,
                                     const ResizedSticker& sticker) {
  const Json& die_opt = request.die_cut_option;
  const PixelMapping& m = sticker.mapping;
  const double line = die_opt.contains("cutline_width_pt") ? to_number(die_opt.at("cutline_width_pt")) : kLineWidthPt;
  double reach_x = 0.0, reach_y = 0.0;
  bool any = false;
  if (m.img_w_px != 0 && m.img_h_px != 0) {
    for (const auto* coords : {&sticker.kiss_coords, &sticker.mask_coords}) {
      for (const auto& [xp, yp] : *coords) {
        const pdf::Point q = m.map(xp, yp);
        reach_x = std::max(reach_x, std::fabs(q.x - j.page_w_pt / 2.0));
        reach_y = std::max(reach_y, std::fabs(q.y - j.page_h_pt / 2.0));
        any = true;
      }
    }
  }
  const double need_w = 2.0 * (reach_x + std::max(line, 0.0));
  const double need_h = 2.0 * (reach_y + std::max(line, 0.0));
  if (!any || (need_w <= j.page_w_pt + 1e-6 && need_h <= j.page_h_pt + 1e-6)) return std::nullopt;
  return "die cut " + format_fixed(request.die_cut_width_mm, 1) + " x " + format_fixed(request.die_cut_height_mm, 1) +
         " mm cannot hold the art and its kiss cut of job " + j.job + ": it needs at least " + mm1(need_w) + " x " +
         mm1(need_h) + " mm";
}

}  // namespace

int process_resize_diecut(const ResizeRequest& request) {
  const Json& job_id = request.job_id;
  Checked checked = check_request(request);
  if (const std::string* failure = std::get_if<std::string>(&checked)) {
    emit_fail(job_id, *failure);
    return 1;
  }
  const ResizeJob& j = std::get<ResizeJob>(checked);

  ImagePlacement placement;
  try {
    placement = extract_image_placement(j.input);
  } catch (const std::exception& e) {
    emit_fail(job_id, std::string("원본 PDF 분석 실패: ") + e.what());
    return 1;
  }
  const std::pair<long long, long long> source_px = source_pixels(placement);

  const Json& regen = request.kiss_cut_regen;
  const Json record = regenerate_kiss_cut(j, regen, placement.cm);
  if (!is_truthy(record.value("success", Json(false)))) {
    emit_fail(job_id, "create_cutline_single failed: " + text_form(record.value("error", Json())));
    return 1;
  }

  ResizedSticker sticker;
  sticker.kiss_coords = coordinate_pairs(record.value("kiss_cut_final_coords", Json()));
  sticker.mask_coords = coordinate_pairs(record.value("mask_coords", Json()));
  log_line("[resize_diecut] kiss_cut_offset_mm=" + plain(regen.value("kiss_cut_offset_mm", Json())) +
           " simplify_tolerance_mm=" + plain(regen.value("simplify_tolerance_mm", Json())) +
           " pts=" + std::to_string(sticker.kiss_coords.size()));
  sticker.mapping = pixel_mapping(j, placement, source_px, record);
  log_mapping(request, j, placement, sticker, source_px, record);
  if (const std::optional<std::string> fault = die_fault(request, j, sticker)) {
    emit_fail(job_id, *fault);
    return 1;
  }

  sticker.source_image = placement.image;
  sticker.cm = placement.cm;
  sticker.page_w_pt = j.page_w_pt;
  sticker.page_h_pt = j.page_h_pt;
  sticker.die_option = request.die_cut_option;
  sticker.kiss_option = regen;
  const std::string out_text = normal_path_text(text_form(request.output_pdf));
  write_resized_sticker(sticker, out_text);
  placement.pdf.reset();
  emit_ok(job_id, request.die_cut_width_mm, request.die_cut_height_mm, out_text, kiss_cut_warnings(record));
  return 0;
}

}  // namespace quorvane::resize_diecut
