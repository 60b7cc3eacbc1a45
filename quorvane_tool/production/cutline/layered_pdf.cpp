#include "quorvane_tool/production/cutline/layered_pdf.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/image/image_decode.hpp"
#include "quorvane_tool/pdf/cut_paint.hpp"
#include "quorvane_tool/pdf/canvas.hpp"
#include "quorvane_tool/pdf/colour.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/flate.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/output_intent.hpp"

namespace quorvane::creating_cutline {

namespace fs = std::filesystem;
using pdf::array_of;
using pdf::integer;
using pdf::name;
using pdf::real;

namespace {

constexpr double kPageSideMin = 3;
constexpr double kPageSideMax = 14400;
// Soft masks (1.4), optional content (1.5) and the rest of what the page uses
// are covered by 1.6.
constexpr const char* kMinimumPdfVersion = "1.6";

// ---- small helpers --------------------------------------------------------

bool path_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quote_text(items[i]);
  }
  return out + "]";
}

pdf::Cmyk fractions(const CmykPercent& p) {
  return {p[0] / 100.0, p[1] / 100.0, p[2] / 100.0, p[3] / 100.0};
}

PointList map_points(const PageLayout& layout, const PointList& pts) {
  PointList out;
  out.reserve(pts.size());
  for (const auto& p : pts) out.push_back(layout.to_pdf(p));
  return out;
}

// One axis of a cubic: the parameters in (0, 1) where it turns.
void cubic_extrema(double p0, double p1, double p2, double p3, double& lo, double& hi) {
  auto eval = [&](double t) {
    double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
  };
  // Derivative / 3 = a t^2 + b t + c.
  double a = -p0 + 3 * p1 - 3 * p2 + p3;
  double b = 2 * (p0 - 2 * p1 + p2);
  double c = p1 - p0;
  auto take = [&](double t) {
    if (t > 0 && t < 1) {
      double v = eval(t);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  };
  lo = std::min({lo, p0, p3});
  hi = std::max({hi, p0, p3});
  if (std::abs(a) < 1e-12 * (std::abs(b) + std::abs(c) + 1e-300)) {
    if (b != 0) take(-c / b);
    return;
  }
  double disc = b * b - 4 * a * c;
  if (disc < 0) return;
  double s = std::sqrt(disc);
  take((-b + s) / (2 * a));
  take((-b - s) / (2 * a));
}

// ---- the drawn forms and the output document ------------------------------

// `compressed`: the samples as flate_compress gives them.
QPDFObjectHandle image_stream(QPDF& doc, std::string compressed, int w, int h,
                              const char* colour_space) {
  auto img = pdf::new_flate_stream(doc, std::move(compressed));
  auto d = img.getDict();
  d.replaceKey("/Type", name("/XObject"));
  d.replaceKey("/Subtype", name("/Image"));
  d.replaceKey("/Width", integer(w));
  d.replaceKey("/Height", integer(h));
  d.replaceKey("/ColorSpace", name(colour_space));
  d.replaceKey("/BitsPerComponent", integer(8));
  return img;
}

struct FoundProfile {
  std::optional<std::string> used;
  std::string data;
};

// The first candidate that exists, read whole; its content is not examined.
FoundProfile find_profile(const std::string& given, const std::vector<std::string>& fallbacks) {
  std::vector<std::string> candidates;
  if (!given.empty()) candidates.push_back(given);
  candidates.insert(candidates.end(), fallbacks.begin(), fallbacks.end());
  for (const auto& c : candidates) {
    if (path_exists(c)) return {c, read_file(c)};
  }
  return {};
}

}  // namespace

// ---- pure helpers ------------------------------------------------------------

std::vector<std::string> default_cmyk_icc_candidates() {
  return {"/usr/share/texlive/texmf-dist/tex/generic/colorprofiles/FOGRA39L_coated.icc",
          "/usr/share/color/icc/colord/FOGRA39L_coated.icc"};
}

std::vector<std::string> default_srgb_icc_candidates() {
  return {"/usr/share/texlive/texmf-dist/tex/generic/colorprofiles/sRGB.icc",
          "/usr/share/color/icc/colord/sRGB.icc"};
}

Point PageLayout::to_pdf(Point px) const {
  return {(px.x - ref_x) * px_to_pt + pad_pt, pdf_h_pt - ((px.y - ref_y) * px_to_pt + pad_pt)};
}

std::array<double, 4> bezier_chain_bounds(const BezierList& chain) {
  std::array<double, 4> box{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  if (chain.empty()) return box;
  Point from = chain.front().start;
  for (const auto& seg : chain) {
    cubic_extrema(from.x, seg.c1.x, seg.c2.x, seg.end.x, box[0], box[2]);
    cubic_extrema(from.y, seg.c1.y, seg.c2.y, seg.end.y, box[1], box[3]);
    from = seg.end;
  }
  return box;
}

PageLayout compute_page_layout(const LayeredPdfParams& p) {
  if (p.cutline_coords.empty()) throw ValueError("min() arg is an empty sequence");
  double min_x = HUGE_VAL, min_y = HUGE_VAL, max_x = -HUGE_VAL, max_y = -HUGE_VAL;
  for (const auto& pt : p.cutline_coords) {
    min_x = std::min(min_x, pt.x);
    max_x = std::max(max_x, pt.x);
    min_y = std::min(min_y, pt.y);
    max_y = std::max(max_y, pt.y);
  }

  PageLayout l;
  if (p.dpi == 0) throw Error("ZeroDivisionError", "float division by zero");
  l.px_to_pt = kPointsPerInch / p.dpi;
  if (p.offset_mm >= 0) {
    // The curves are what gets cut: where they bulge past the polyline the
    // page grows with them.
    if (!p.cutline_beziers.empty()) {
      auto b = bezier_chain_bounds(p.cutline_beziers);
      min_x = std::min(min_x, b[0]);
      min_y = std::min(min_y, b[1]);
      max_x = std::max(max_x, b[2]);
      max_y = std::max(max_y, b[3]);
    }
    double stroke_px = p.cutline_width_pt * (p.dpi / kPointsPerInch);
    double margin_px = stroke_px / 2;
    l.pdf_x = min_x - margin_px;
    l.pdf_y = min_y - margin_px;
    l.ref_x = min_x;
    l.ref_y = min_y;
    l.pad_pt = p.cutline_width_pt / 2;
    l.pdf_w_pt = (max_x - min_x) * l.px_to_pt + p.cutline_width_pt;
    l.pdf_h_pt = (max_y - min_y) * l.px_to_pt + p.cutline_width_pt;
  } else if (p.object_bbox) {
    l.pdf_x = l.ref_x = p.object_bbox->x;
    l.pdf_y = l.ref_y = p.object_bbox->y;
    l.pdf_w_pt = p.object_bbox->w * l.px_to_pt;
    l.pdf_h_pt = p.object_bbox->h * l.px_to_pt;
  } else {
    l.pdf_w_pt = p.img_width * l.px_to_pt;
    l.pdf_h_pt = p.img_height * l.px_to_pt;
  }
  l.img_x_pt = (0 - l.ref_x) * l.px_to_pt + l.pad_pt;
  l.img_y_pt = (0 - l.ref_y) * l.px_to_pt + l.pad_pt;
  l.img_w_pt = p.img_width * l.px_to_pt;
  l.img_h_pt = p.img_height * l.px_to_pt;
  return l;
}

std::vector<std::string> content_lines(const PageLayout& l, const PointList& mask,
                                       bool with_kiss_cut) {
  std::vector<std::string> lines{"q", "/OC /oc0 BDC"};
  for (std::size_t i = 0; i < mask.size(); ++i) {
    lines.push_back(format_fixed(mask[i].x, 4) + " " + format_fixed(mask[i].y, 4) +
                    (i == 0 ? " m" : " l"));
  }
  if (!mask.empty()) lines.emplace_back("h W n");
  double ix = l.img_x_pt;
  double iy = l.pdf_h_pt - l.img_y_pt - l.img_h_pt;
  lines.push_back(format_fixed(l.img_w_pt, 4) + " 0 0 " + format_fixed(l.img_h_pt, 4) + " " +
                  format_fixed(ix, 4) + " " + format_fixed(iy, 4) + " cm");
  for (const char* s : {"/ImgData Do", "EMC", "Q", "q", "/OC /oc1 BDC", "/Cut Do", "EMC", "Q"}) {
    lines.emplace_back(s);
  }
  if (with_kiss_cut) {
    for (const char* s : {"q", "/OC /oc2 BDC", "/KissCut Do", "EMC", "Q"}) lines.emplace_back(s);
  }
  return lines;
}

ImageSamples decode_image_samples(const std::string& bytes, const std::string& source) {
  cv::Mat img;
  try {
    img = image::decode_image(bytes, cv::IMREAD_UNCHANGED);
  } catch (const ValueError& e) {
    // Not an image at all keeps the plain message; a refused size says why.
    std::string why = image::image_format_of(bytes) ? std::string(": ") + e.what() : "";
    throw OSError("cannot identify image file " + quote_text(source) + why);
  }
  return image_samples(img, source);
}

CompressedImage compress_samples(const ImageSamples& samples) {
  // Level 3 gives these planes the size of level 6 in half the time.
  std::vector<std::string> planes = pdf::flate_compress_all({samples.rgb, samples.alpha}, 3);
  return CompressedImage{samples.width, samples.height, std::move(planes[0]), std::move(planes[1])};
}

ImageSamples image_samples(const cv::Mat& decoded, const std::string& source) {
  cv::Mat img = decoded;
  if (img.empty()) throw OSError("cannot identify image file " + quote_text(source));

  if (img.depth() == CV_16U) {
    img.convertTo(img, CV_8U, 1.0 / 257.0);
  } else if (img.depth() != CV_8U) {
    img.convertTo(img, CV_8U, img.depth() == CV_32F || img.depth() == CV_64F ? 255.0 : 1.0);
  }

  ImageSamples s;
  s.width = img.cols;
  s.height = img.rows;
  const std::size_t n = static_cast<std::size_t>(img.cols) * static_cast<std::size_t>(img.rows);
  s.rgb.resize(n * 3);
  s.alpha.assign(n, '\xff');
  // Write straight into the two planes; OpenCV keeps its pixels as B, G, R(, A).
  cv::Mat rgb(img.rows, img.cols, CV_8UC3, s.rgb.data());
  cv::Mat alpha(img.rows, img.cols, CV_8UC1, s.alpha.data());
  switch (img.channels()) {
    case 1:
      cv::cvtColor(img, rgb, cv::COLOR_GRAY2RGB);
      break;
    case 2: {  // grey and alpha
      cv::Mat planes[2];
      cv::split(img, planes);
      cv::cvtColor(planes[0], rgb, cv::COLOR_GRAY2RGB);
      planes[1].copyTo(alpha);
      break;
    }
    case 3:
      cv::cvtColor(img, rgb, cv::COLOR_BGR2RGB);
      break;
    case 4: {
      cv::Mat outs[] = {rgb, alpha};
      const int from_to[] = {2, 0, 1, 1, 0, 2, 3, 3};
      cv::mixChannels(&img, 1, outs, 2, from_to, 4);
      break;
    }
    default:
      throw OSError("cannot identify image file " + quote_text(source));
  }
  return s;
}

std::string draw_cut_page(const PageLayout& l, const PointList& pdf_coords,
                          const BezierList& beziers, double width_pt, const std::string& spot_name,
                          const CmykPercent& cmyk_percent) {
  pdf::Canvas canvas(l.pdf_w_pt, l.pdf_h_pt);
  pdf::StrokeColor colour;
  colour.spot_name = spot_name;
  colour.cmyk = fractions(cmyk_percent);
  canvas.set_stroke_color(colour);
  canvas.set_line_width(width_pt);
  canvas.set_stroke_overprint(true);
  if (!beziers.empty()) {
    canvas.move_to(l.to_pdf(beziers.front().start));
    for (const auto& seg : beziers) {
      canvas.curve_to(l.to_pdf(seg.c1), l.to_pdf(seg.c2), l.to_pdf(seg.end));
    }
  } else if (!pdf_coords.empty()) {
    canvas.move_to(pdf_coords.front());
    for (std::size_t i = 1; i < pdf_coords.size(); ++i) canvas.line_to(pdf_coords[i]);
  }
  canvas.close_path();
  canvas.stroke();
  return canvas.finish();
}

Json result_json(const LayeredPdfResult& r) {
  Json j = Json::object();
  j["success"] = r.success;
  j["output"] = r.output;
  j["error"] = r.error ? Json(*r.error) : Json(nullptr);
  if (!r.success) {
    j["traceback"] = r.traceback ? Json(*r.traceback) : Json(nullptr);
    return j;
  }
  j["pdf_size_pt"] = Json::array({r.pdf_w_pt, r.pdf_h_pt});
  j["pdf_size_mm"] = Json::array({pt_to_mm(r.pdf_w_pt), pt_to_mm(r.pdf_h_pt)});
  j["has_cmyk_intent"] = r.has_cmyk_intent;
  j["has_srgb_default"] = r.has_srgb_default;
  j["cmyk_icc_used"] = r.cmyk_icc_used ? Json(*r.cmyk_icc_used) : Json(nullptr);
  j["srgb_icc_used"] = r.srgb_icc_used ? Json(*r.srgb_icc_used) : Json(nullptr);
  return j;
}

// ---- the entry ----------------------------------------------------------------

LayeredPdfResult create_pdf_with_layers(const LayeredPdfParams& p) {
  LayeredPdfResult result;
  result.output = p.output_pdf_path.string();
  try {
    // Phase one, in memory: image, page box, drawn cut pages.
    const std::string png_text = p.png_path.string();
    CompressedImage image =
        p.image ? p.image() : compress_samples(decode_image_samples(read_file(png_text), png_text));
    const PageLayout layout = compute_page_layout(p);
    const PointList cutline_pdf = map_points(layout, p.cutline_coords);
    if (fs::path parent = p.output_pdf_path.parent_path(); !parent.empty()) {
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec) throw OSError(parent.string(), ec.value());
    }
    const PointList mask_pdf = map_points(layout, p.mask_coords);
    pdf::DrawnPage cut_page(
        draw_cut_page(layout, cutline_pdf, p.cutline_beziers, p.cutline_width_pt,
                      p.spot_color_name, p.spot_color_cmyk),
        "cut line");
    std::unique_ptr<pdf::DrawnPage> kiss_page;
    if (!p.kiss_cut_coords.empty()) {
      kiss_page = std::make_unique<pdf::DrawnPage>(
          draw_cut_page(layout, map_points(layout, p.kiss_cut_coords), p.kiss_cut_beziers,
                        p.kiss_cut_width_pt, p.kiss_cut_spot_color_name,
                        p.kiss_cut_spot_color_cmyk),
          "kiss cut");
    }

    // Phase two: the output document.
    auto final_pdf = pdf::new_document();
    QPDF& doc = *final_pdf;

    // The two planes are most of the file: compressed before, side by side,
    // rather than by the writer one after the other.
    auto img = image_stream(doc, std::move(image.rgb), image.width, image.height, "/DeviceRGB");
    auto smask = image_stream(doc, std::move(image.alpha), image.width, image.height, "/DeviceGray");
    img.getDict().replaceKey("/SMask", smask);

    std::vector<QPDFObjectHandle> ocgs{pdf::make_ocg(doc, p.png_layer_name),
                                       pdf::make_ocg(doc, p.cutline_layer_name)};
    if (kiss_page) ocgs.push_back(pdf::make_ocg(doc, p.kiss_cut_layer_name));
    // Read back as cut layers whatever the request named them.
    for (std::size_t i = 1; i < ocgs.size(); ++i) pdf::mark_cut_layer(ocgs[i]);
    pdf::set_oc_properties(doc, ocgs);

    auto cut_form = cut_page.form();
    std::optional<QPDFObjectHandle> kiss_form;
    if (kiss_page) kiss_form = kiss_page->form();

    for (double side : {layout.pdf_w_pt, layout.pdf_h_pt}) {
      if (!(side >= kPageSideMin && side <= kPageSideMax)) {
        throw ValueError("Page size must be between 3 and 14400 PDF units");
      }
    }
    std::string content;
    for (const auto& line : content_lines(layout, mask_pdf, kiss_form.has_value())) {
      if (!content.empty()) content += '\n';
      content += line;
    }
    auto page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", name("/Page"));
    page.replaceKey("/MediaBox",
                    array_of({integer(0), integer(0), real(layout.pdf_w_pt), real(layout.pdf_h_pt)}));
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&doc, content));

    auto xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/ImgData", img);
    xobjects.replaceKey("/Cut", doc.copyForeignObject(cut_form));
    auto properties = QPDFObjectHandle::newDictionary();
    properties.replaceKey("/oc0", ocgs[0]);
    properties.replaceKey("/oc1", ocgs[1]);
    if (kiss_form) {
      xobjects.replaceKey("/KissCut", doc.copyForeignObject(*kiss_form));
      properties.replaceKey("/oc2", ocgs[2]);
    }
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    resources.replaceKey("/Properties", properties);
    page.replaceKey("/Resources", resources);
    QPDFPageDocumentHelper(doc).addPage(QPDFPageObjectHelper(doc.makeIndirectObject(page)), false);

    // Colour management.
    FoundProfile cmyk = find_profile(p.cmyk_icc_path, p.cmyk_icc_candidates);
    FoundProfile srgb = find_profile(p.srgb_icc_path, p.srgb_icc_candidates);
    result.cmyk_icc_used = cmyk.used;
    result.srgb_icc_used = srgb.used;
    if (!cmyk.data.empty()) {
      const std::string icc_name = fs::path(*cmyk.used).stem().string();
      pdf::OutputIntentFields fields;
      fields.identifier = icc_name;
      fields.info = icc_name;
      fields.registry = std::string(pdf::ICC_REGISTRY);
      pdf::set_output_intent(doc, cmyk.data, fields);
      result.has_cmyk_intent = true;
    } else {
      auto removed = pdf::strip_pdfx_declarations(doc);
      log("creating_cutline",
          "OutputIntent 없음 (CMYK ICC 미지정/없음) — PDF/X 선언 정리: " +
              (removed.empty() ? std::string("없음") : list_text(removed)));
    }
    if (!srgb.data.empty()) {
      pdf::set_default_rgb(doc, QPDFPageDocumentHelper(doc).getAllPages().front().getObjectHandle(), srgb.data);
      result.has_srgb_default = true;
    }

    pdf::SaveOptions save;
    save.min_version = kMinimumPdfVersion;
    pdf::save_atomic(doc, p.output_pdf_path, save);

    result.success = true;
    result.pdf_w_pt = layout.pdf_w_pt;
    result.pdf_h_pt = layout.pdf_h_pt;
  } catch (const std::exception& e) {
    result.success = false;
    result.error = e.what();
    result.traceback = format_stack_trace(e);
    result.has_cmyk_intent = result.has_srgb_default = false;
    result.cmyk_icc_used.reset();
    result.srgb_icc_used.reset();
  }
  return result;
}

}  // namespace quorvane::creating_cutline
