#pragma once
// The parts of the layered sticker PDF: its parameters and result, the page
// layout, the page content, the image samples and the profile candidates.
//
// All coordinates handed in are pixels of the caller's working image, x to
// the right and y downward from its top-left corner.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/pdf/canvas.hpp"
#include "quorvane_tool/production/cutline/cutline_single.hpp"

namespace quorvane::production::cutline {

using Point = pdf::Point;
using PointList = std::vector<Point>;

// One cubic segment: start, first control point, second control point, end.
struct CubicSegment {
  Point start;
  Point c1;
  Point c2;
  Point end;
};
// A closed chain of cubic segments; only the first start point is read, each
// later segment starts where the one before it ended.
using BezierList = std::vector<CubicSegment>;

// Left edge, top edge, width and height in image pixels.
struct ObjectBox {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// C, M, Y, K in percent (0..100).
using CmykPercent = std::array<double, 4>;

// The profile files tried after the caller's own path, in order.
std::vector<std::string> default_cmyk_icc_candidates();
std::vector<std::string> default_srgb_icc_candidates();

// The two planes Flate-compressed, as the PDF stores them.
struct CompressedImage {
  int width = 0;
  int height = 0;
  std::string rgb;
  std::string alpha;
};

struct LayeredPdfParams {
  std::filesystem::path png_path;         // image file (PNG with alpha in practice)
  // Set: the image comes from here, already compressed, instead of from
  // png_path (the generator hands over its working image, or starts the
  // compression of the file while it computes the cut line).
  std::function<CompressedImage()> image;
  PointList cutline_coords;               // die-cut contour; decides the page box
  std::filesystem::path output_pdf_path;  // written through a temporary and a rename
  double img_width = 0;                   // working image size: image placement,
  double img_height = 0;                  //   and the page box when nothing else decides
  double dpi = kDefaultDpi;
  double cutline_width_pt = kDefaultCutWidthPt;  // die-cut stroke width and page margin
  std::string spot_color_name = kDieCutSpot;  // empty: process DeviceCMYK
  CmykPercent spot_color_cmyk{0, 100, 0, 0};
  std::string png_layer_name = kImageLayer;
  std::string cutline_layer_name = kDieCutLayer;
  double offset_mm = kDefaultOffsetMm;    // only its sign counts: < 0 selects object_bbox
  std::optional<ObjectBox> object_bbox;
  std::string cmyk_icc_path;              // empty: none given
  std::string srgb_icc_path;
  PointList mask_coords;                  // image clip; empty: no clip
  PointList kiss_cut_coords;              // empty: no kiss cut (whatever else is given)
  double kiss_cut_width_pt = kDefaultCutWidthPt;
  std::string kiss_cut_spot_color_name = kKissCutSpot;  // empty: process DeviceCMYK
  CmykPercent kiss_cut_spot_color_cmyk{100, 0, 0, 0};
  std::string kiss_cut_layer_name = kKissCutLayer;
  BezierList cutline_beziers;             // non-empty: drawn instead of the polyline
  BezierList kiss_cut_beziers;
  BezierList mask_beziers;                // accepted, not used
  // Profiles looked for after cmyk_icc_path / srgb_icc_path (tests replace them).
  std::vector<std::string> cmyk_icc_candidates = default_cmyk_icc_candidates();
  std::vector<std::string> srgb_icc_candidates = default_srgb_icc_candidates();
};

// The page box and the image placement.
struct PageLayout {
  double pdf_x = 0;     // top-left corner of the page box, image pixels
  double pdf_y = 0;
  double px_to_pt = 0;  // 72 / dpi
  double pdf_w_pt = 0;  // page size, points
  double pdf_h_pt = 0;
  double img_x_pt = 0;  // image's top-left corner from the page's, y downward
  double img_y_pt = 0;
  double img_w_pt = 0;  // placed image size
  double img_h_pt = 0;

  // An image pixel as a page point (origin bottom-left, y upward).
  Point to_pdf(Point px) const;

  // The page is measured from (ref_x, ref_y) in pixels plus pad_pt points, so
  // that a cut-line page is its extent in points plus the stroke width exactly.
  double ref_x = 0;
  double ref_y = 0;
  double pad_pt = 0;
};

// The page box: the cut line's box (its polyline and its Béziers, curve
// bulges included) grown by half the stroke width when offset_mm >= 0; the
// object box when offset_mm < 0 and one is given; else the whole image.
// Throws for an empty cut line and for dpi 0.
PageLayout compute_page_layout(const LayeredPdfParams& params);

// Exact bounding box of a Bézier chain (as drawn: each segment from the end
// of the one before), as {min_x, min_y, max_x, max_y}.
std::array<double, 4> bezier_chain_bounds(const BezierList& chain);

// The page's content-stream lines (joined by "\n" in the file).
std::vector<std::string> content_lines(const PageLayout& layout, const PointList& mask_pdf_coords,
                                       bool with_kiss_cut);

// 8-bit RGB and alpha planes of an image, rows top to bottom.
struct ImageSamples {
  std::string rgb;    // 3 bytes per pixel
  std::string alpha;  // 1 byte per pixel; 255 for images without alpha
  int width = 0;
  int height = 0;
};
// Decodes image file bytes (any format the raster codec reads, 8 or 16 bit,
// grey, RGB or RGBA; colours are not composited). Throws OSError naming
// `source` when the bytes are no image.
ImageSamples decode_image_samples(const std::string& bytes, const std::string& source);
// The same from an image already decoded as the codec gives it.
ImageSamples image_samples(const cv::Mat& img, const std::string& source);

// Both planes at once, on two threads.
CompressedImage compress_samples(const ImageSamples& samples);

// The one-page drawing of a stroked closed path (Bézier form when `beziers`
// is non-empty, else the polyline) in page points; empty `spot_name`:
// DeviceCMYK. Returns the serialised one-page document.
std::string draw_cut_page(const PageLayout& layout, const PointList& pdf_coords,
                          const BezierList& beziers, double width_pt, const std::string& spot_name,
                          const CmykPercent& cmyk_percent);

struct LayeredPdfResult {
  bool success = false;
  std::string output;  // output_pdf_path
  std::optional<std::string> error;
  std::optional<std::string> traceback;  // failures only
  double pdf_w_pt = 0;
  double pdf_h_pt = 0;
  bool has_cmyk_intent = false;
  bool has_srgb_default = false;
  std::optional<std::string> cmyk_icc_used;  // candidate as listed, when one was read
  std::optional<std::string> srgb_icc_used;
};

// The result record: {success, output, error, pdf_size_pt, pdf_size_mm,
// has_cmyk_intent, has_srgb_default, cmyk_icc_used, srgb_icc_used} on
// success, {success, output, error, traceback} on failure.
Json result_json(const LayeredPdfResult& result);

}  // namespace quorvane::production::cutline
