// The layered PDF's pieces: the page layout, the drawn content lines, the
// image samples and the result record.
#include "quorvane_tool/production/cutline/layered_pdf_parts.hpp"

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

#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/image/image_decode.hpp"
#include "quorvane_tool/pdf/canvas.hpp"
#include "quorvane_tool/pdf/colour.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/flate.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/output_intent.hpp"

namespace quorvane::production::cutline {

using pdf::array_of;
using pdf::integer;
using pdf::name;
using pdf::real;

namespace {

// Percentages become the 0 to 1 fractions used for the stroke colour: the default die-cut ink {0,
// 100, 0, 0} turns into 0, 1, 0, 0.
pdf::Cmyk fractions(const CmykPercent& p) {
  return {p[0] / 100.0, p[1] / 100.0, p[2] / 100.0, p[3] / 100.0};
}

// One axis of a cubic: the parameters in (0, 1) where it turns.
void cubic_extrema(double p0, double p1, double p2, double p3, double& lo, double& hi) {
  // Bernstein form of the curve on this axis. It needs the original four values, while a, b and c
  // below describe only the slope.
  auto eval = [&](double t) {
    double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
  };
  // Derivative / 3 = a t^2 + b t + c.
  double a = -p0 + 3 * p1 - 3 * p2 + p3;
  // For 0, 10, 10, 0 this gives a = 0, b = -20 and c = 10, so the slope is zero at t = 0.5 and the
  // curve peaks at 7.5. The control points alone would have claimed 10.
  double b = 2 * (p0 - 2 * p1 + p2);
  double c = p1 - p0;
  auto take = [&](double t) {
    // Roots outside the open interval lie on the cubic's extension, which is not drawn. The two
    // ends are already covered by p0 and p3.
    if (t > 0 && t < 1) {
      double v = eval(t);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  };
  lo = std::min({lo, p0, p3});
  hi = std::max({hi, p0, p3});
  // A nearly zero a would blow up the division by 2a, so the slope is treated as linear. The limit
  // scales with b and c, and 1e-300 keeps it above zero when both vanish, so that a constant axis
  // also leaves here instead of computing 0 / 0.
  if (std::abs(a) < 1e-12 * (std::abs(b) + std::abs(c) + 1e-300)) {
    if (b != 0) take(-c / b);
    return;
  }
  double disc = b * b - 4 * a * c;
  // Without a real root the curve runs one way on this axis, and its end points already bound it.
  if (disc < 0) return;
  double s = std::sqrt(disc);
  take((-b + s) / (2 * a));
  take((-b - s) / (2 * a));
}

}  // namespace

std::vector<std::string> default_cmyk_icc_candidates() {
  return {"/usr/share/texlive/texmf-dist/tex/generic/colorprofiles/FOGRA39L_coated.icc",
          "/usr/share/color/icc/colord/FOGRA39L_coated.icc"};
}

std::vector<std::string> default_srgb_icc_candidates() {
  return {"/usr/share/texlive/texmf-dist/tex/generic/colorprofiles/sRGB.icc",
          "/usr/share/color/icc/colord/sRGB.icc"};
}

// Scales in image space first and flips last. With px_to_pt 1, ref (10, 20), pad 0.5 and a page
// 101 pt high, pixel (10, 20) lands at (0.5, 100.5), half a stroke inside the top-left corner.
Point PageLayout::to_pdf(Point px) const {
  return {(px.x - ref_x) * px_to_pt + pad_pt, pdf_h_pt - ((px.y - ref_y) * px_to_pt + pad_pt)};
}

std::array<double, 4> bezier_chain_bounds(const BezierList& chain) {
  // The box starts inside out, so the first segment always replaces it. An empty chain returns it
  // that way, and merging it with min and max leaves another box unchanged.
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
  // An empty cut line is refused before the mode is chosen, so it fails even where the object box
  // or the whole image would decide the page.
  if (p.cutline_coords.empty()) throw ValueError("min() arg is an empty sequence");
  double min_x = HUGE_VAL, min_y = HUGE_VAL, max_x = -HUGE_VAL, max_y = -HUGE_VAL;
  for (const auto& pt : p.cutline_coords) {
    min_x = std::min(min_x, pt.x);
    max_x = std::max(max_x, pt.x);
    min_y = std::min(min_y, pt.y);
    max_y = std::max(max_y, pt.y);
  }

  PageLayout l;
  // Floating-point division by zero would yield infinity rather than an error, and the infinity
  // would spread through every size below.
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
    // The pixel margin only serves pdf_x and pdf_y; the page size adds the stroke in points to
    // avoid a round trip. At 144 dpi with a 2 pt stroke the margin is 2 px, and a 100 px wide
    // outline gives 50 + 2 = 52 pt.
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
    // No stroke margin in this mode: pad_pt stays 0 and the page edges fall exactly on the box.
    l.pdf_x = l.ref_x = p.object_bbox->x;
    l.pdf_y = l.ref_y = p.object_bbox->y;
    l.pdf_w_pt = p.object_bbox->w * l.px_to_pt;
    l.pdf_h_pt = p.object_bbox->h * l.px_to_pt;
  } else {
    // Origin, reference and padding keep their zeros, so the image fills the page exactly.
    l.pdf_w_pt = p.img_width * l.px_to_pt;
    l.pdf_h_pt = p.img_height * l.px_to_pt;
  }
  // Pixel (0, 0) goes through the same mapping as to_pdf, before the flip. The result is negative
  // when the page starts inside the image: ref_x 10 at 0.5 pt per pixel with pad 1 gives -4, and
  // the page edge crops the overhang.
  l.img_x_pt = (0 - l.ref_x) * l.px_to_pt + l.pad_pt;
  l.img_y_pt = (0 - l.ref_y) * l.px_to_pt + l.pad_pt;
  l.img_w_pt = p.img_width * l.px_to_pt;
  l.img_h_pt = p.img_height * l.px_to_pt;
  return l;
}

std::vector<std::string> content_lines(const PageLayout& l, const PointList& mask,
                                       bool with_kiss_cut) {
  std::vector<std::string> lines{"q", "/OC /oc0 BDC"};
  // The clip points are already page points, so they must be written before the cm line, which
  // would otherwise scale them by the image size as well.
  for (std::size_t i = 0; i < mask.size(); ++i) {
    lines.push_back(format_fixed(mask[i].x, 4) + " " + format_fixed(mask[i].y, 4) +
                    (i == 0 ? " m" : " l"));
  }
  // W makes the closed path the clip and n ends it without painting. The clip lasts until the Q
  // after the image, so the cut lines are not clipped.
  if (!mask.empty()) lines.emplace_back("h W n");
  double ix = l.img_x_pt;
  // PDF draws an image into a unit square from its lower-left corner, so the top offset becomes a
  // bottom one: a 100 pt page with the image 10 pt down and 50 pt high gives 40.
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
    // IMREAD_UNCHANGED keeps alpha and the 16-bit depth, which image_samples handles itself; the
    // default mode would drop both.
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
  // This copy shares the caller's pixels. A depth conversion below gives img a buffer of its own,
  // so the caller's image is not altered.
  cv::Mat img = decoded;
  if (img.empty()) throw OSError("cannot identify image file " + quote_text(source));

  if (img.depth() == CV_16U) {
    // 65535 / 257 is exactly 255, so full white and full opacity survive the reduction.
    img.convertTo(img, CV_8U, 1.0 / 257.0);
  } else if (img.depth() != CV_8U) {
    // Floating-point samples are taken as 0 to 1; other integer depths keep their values and
    // saturate at the 8-bit limits.
    img.convertTo(img, CV_8U, img.depth() == CV_32F || img.depth() == CV_64F ? 255.0 : 1.0);
  }

  ImageSamples s;
  s.width = img.cols;
  s.height = img.rows;
  // Widened before multiplying: 40000 x 60000 pixels is 2.4 billion, more than a 32-bit int holds.
  const std::size_t n = static_cast<std::size_t>(img.cols) * static_cast<std::size_t>(img.rows);
  s.rgb.resize(n * 3);
  // Opaque by default, so only the two- and four-channel cases have to write alpha.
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
      // Pairs of source and target channel, the targets numbered across both outputs: 2 to 0 is
      // red, 1 to 1 green, 0 to 2 blue and 3 to 3 alpha.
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
  // With overprint the cut line does not knock out the inks beneath it on the separations.
  canvas.set_stroke_overprint(true);
  // The two forms arrive in different spaces: curves are image pixels and go through to_pdf here,
  // while the polyline is already in page points.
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
  // A failure ends the record here, so the zero page sizes of an unfinished result are not
  // reported as real ones.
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

}  // namespace quorvane::production::cutline
