// Pure parts of single-image cut-line generation: SVG numbers and text, the
// safety reduction plan, trial measurements, the preview's compositing and
// the names of the files beside the cut-line SVG.

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/production/cutline/cutline_single_detail.hpp"
#include "quorvane_tool/production/cutline/svg_writer.hpp"

namespace quorvane::production::cutline {
namespace {

// Pixels per millimetre at 300 dpi, about 11.81.
constexpr double kPpm300 = 300 / 25.4;

// Values are rounded to four decimals and written without trailing zeros, but at least one decimal
// stays: 3.14159 gives 3.1416, 0.00004 gives 0.0. SVG Tiny limits numbers to a magnitude of
// 32767.9999, so larger ones and NaN throw instead of producing an invalid document.
TEST(CutlineSvgWriter, TinyNumbersRoundToFourDecimalsInShortestForm) {
  struct Case {
    double v;
    const char* text;
  };
  const std::vector<Case> cases = {{0, "0.0"},         {12.5, "12.5"},         {3.14159, "3.1416"},
                                   {0.1, "0.1"},       {3.0, "3.0"},           {0.144, "0.144"},
                                   {0.00004, "0.0"},   {32767.9999, "32767.9999"}, {1e-4, "0.0001"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(svg::tiny_number(c.v), c.text);
  }
  EXPECT_THROW(svg::tiny_number(32768.5), ValueError);
  EXPECT_THROW(svg::tiny_number(-40000), ValueError);
  EXPECT_THROW(svg::tiny_number(NAN), ValueError);
}

// dpi 300, image 1400 × 700, outline bounds (100, 50)–(1300, 650).
TEST(CutlineSvgWriter, WorkedExampleDocument) {
  // One pixel is 72 / 300 = 0.24 pt, and the extra scale of 0.1 makes cs 0.024. The outline is
  // drawn scaled, 1200 * 0.024 = 28.8 pt wide, whereas the metadata keeps the unscaled size: 1400
  // * 0.24 = 336 pt for the page and 100 * 0.24 = 24 pt for the left edge.
  const double px_to_pt = 72.0 / 300;
  const double cs = px_to_pt * 0.1;
  const svg::CutlineMetadata meta{1400 * px_to_pt, 700 * px_to_pt, 100 * px_to_pt, 50 * px_to_pt,
                                  1200 * px_to_pt, 600 * px_to_pt, 0.1,            -100 * px_to_pt,
                                  -50 * px_to_pt};
  const std::vector<geometry::Point> pts = {{0, 0}, {1200 * cs, 0}, {1200 * cs, 600 * cs}, {0, 0}};
  // cs is below 0.1, so the stroke width comes out as 0.1.
  const std::string doc = svg::cutline_document(1200 * cs, 600 * cs, std::nullopt, pts, std::max(0.1, cs), meta);
  EXPECT_EQ(doc,
            "<?xml version='1.0' encoding='utf-8'?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" baseProfile=\"tiny\" version=\"1.2\" width=\"28.8000pt\" "
            "height=\"14.4000pt\" viewBox=\"0,0,28.8,14.4\"><defs />"
            "<polygon fill=\"none\" points=\"0.0,0.0 28.8,0.0 28.8,14.4 0.0,0.0\" stroke=\"red\" "
            "stroke-width=\"0.1\" />"
            "<metadata><pdf width=\"336.000000\" height=\"168.000000\" />"
            "<contentBBox x=\"24.000000\" y=\"12.000000\" width=\"288.000000\" height=\"144.000000\" />"
            "<transform scale=\"0.100000\" translate=\"-24.000000, -12.000000\" /></metadata></svg>");
}

TEST(CutlineSvgWriter, PathOutlineAndNegativeZeroTranslate) {
  svg::CutlineMetadata meta;
  meta.translate_x_pt = -0.0;
  const std::string doc = svg::cutline_document(1, 1, std::string("M 0.0000,0.0000 C 1,1 1,1 0,0 Z"), {}, 0.1, meta);
  EXPECT_NE(doc.find("<path d=\"M 0.0000,0.0000 C 1,1 1,1 0,0 Z\" fill=\"none\" stroke=\"red\" stroke-width=\"0.1\" />"),
            std::string::npos);
  EXPECT_NE(doc.find("translate=\"-0.000000, 0.000000\""), std::string::npos);
  EXPECT_THROW(svg::cutline_document(40000, 1, std::nullopt, {}, 0.1, meta), ValueError);
}

TEST(CutlineSafetyPlan, ReductionsAndReasons) {
  struct Case {
    int w, h;
    FormNumber dpi;
    std::optional<FormNumber> target;
    int new_w, new_h;
    const char* reason;
  };
  const FormNumber d300 = FormNumber::integer(300);
  const std::vector<Case> cases = {
      {8000, 6000, d300, std::nullopt, 6324, 4743, "30M cap"},
      {6000, 5000, d300, std::nullopt, 6000, 5000, ""},  // exactly 30,000,000: unchanged
      {8000, 6000, d300, FormNumber::real(0), 6324, 4743, "30M cap"},
      {8000, 6000, d300, FormNumber::integer(-5), 6324, 4743, "30M cap"},
      {3000, 4000, d300, FormNumber::integer(50), 531, 708, "target=50mm@300dpi"},
      {3000, 4000, d300, FormNumber::real(50.0), 531, 708, "target=50.0mm@300dpi"},
      {3000, 4000, FormNumber::real(150), FormNumber::integer(50), 531, 708, "target=50mm@300dpi"},
      {3000, 4000, FormNumber::real(600.7), FormNumber::integer(50), 1062, 1417, "target=50mm@600dpi"},
      {3000, 4000, d300, FormNumber::real(0.01), 1, 1, "target=0.01mm@300dpi"},
      {500, 400, d300, FormNumber::integer(50), 500, 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.reason);
    const SafetyPlan plan = plan_safety_downsample(c.w, c.h, c.dpi, c.target);
    EXPECT_EQ(plan.new_w, c.new_w);
    EXPECT_EQ(plan.new_h, c.new_h);
    EXPECT_EQ(plan.reason, c.reason);
  }
  // The scale is kept unrounded, so it can differ slightly from the ratio of the whole-pixel
  // sizes.
  EXPECT_DOUBLE_EQ(plan_safety_downsample(8000, 6000, d300, std::nullopt).pre_scale, std::sqrt(0.625));
  EXPECT_DOUBLE_EQ(plan_safety_downsample(3000, 4000, d300, FormNumber::integer(50)).pre_scale,
                   0.17716535433070865);
}

// Transparent canvas with one opaque rectangle. The rectangle has to lie inside the image, or
// taking the sub-matrix throws.
cv::Mat rgba_rect(int img_w, int img_h, cv::Rect r) {
  cv::Mat img(img_h, img_w, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  img(r).setTo(cv::Scalar(40, 80, 120, 255));
  return img;
}

// The object is measured in whole pixels, 100 x 60, but the cut line runs through the centres of
// the border pixels and spans 99 x 59. An offset of 3 mm pushes both sides outwards and so adds 6
// mm to each dimension, checked with a small tolerance.
TEST(CutlineTrialMeasure, RectangleObjectAndCutline) {
  const cv::Mat img = rgba_rect(200, 150, cv::Rect(30, 20, 100, 60));
  const auto object = measure_object_bbox_mm(img, 10, kPpm300);
  ASSERT_TRUE(object);
  EXPECT_DOUBLE_EQ(object->first, 100 / kPpm300);
  EXPECT_DOUBLE_EQ(object->second, 60 / kPpm300);
  const auto flush = measure_cutline_bbox_mm(img, 10, 0.0, kPpm300);
  ASSERT_TRUE(flush);
  EXPECT_DOUBLE_EQ(flush->first, 99 / kPpm300);
  EXPECT_DOUBLE_EQ(flush->second, 59 / kPpm300);
  const auto grown = measure_cutline_bbox_mm(img, 10, 3.0, kPpm300);
  ASSERT_TRUE(grown);
  EXPECT_NEAR(grown->first, 99 / kPpm300 + 6.0, 1e-3);
  EXPECT_NEAR(grown->second, 59 / kPpm300 + 6.0, 1e-3);
}

TEST(CutlineTrialMeasure, NothingToMeasure) {
  const cv::Mat dot = rgba_rect(50, 50, cv::Rect(20, 20, 1, 1));
  const auto object = measure_object_bbox_mm(dot, 10, kPpm300);
  ASSERT_TRUE(object);
  EXPECT_DOUBLE_EQ(object->first, 1 / kPpm300);
  EXPECT_FALSE(measure_cutline_bbox_mm(dot, 10, 3.0, kPpm300));  // the opening removes it

  const cv::Mat clear(50, 50, CV_8UC4, cv::Scalar(0, 0, 0, 10));  // alpha equal to the threshold
  EXPECT_FALSE(measure_object_bbox_mm(clear, 10, kPpm300));
  EXPECT_FALSE(measure_cutline_bbox_mm(clear, 10, 3.0, kPpm300));

  // Three channels mean there is no alpha to measure.
  const cv::Mat rgb(50, 50, CV_8UC3, cv::Scalar(0, 0, 0));
  EXPECT_FALSE(measure_object_bbox_mm(rgb, 10, kPpm300));
  EXPECT_FALSE(measure_cutline_bbox_mm(rgb, 10, 3.0, kPpm300));

  // An inward offset that consumes the object.
  const cv::Mat small = rgba_rect(80, 80, cv::Rect(30, 30, 10, 10));
  // The object is about 0.85 mm wide, so moving each side in by 1 mm leaves nothing.
  EXPECT_FALSE(measure_cutline_bbox_mm(small, 10, -1.0, kPpm300));
}

// The blobs are 40 x 40 and 100 x 120. Measuring them together would give 240 x 130, so the
// expected size holds only when the larger is picked. It is black, which shows that colour does
// not matter, only alpha.
TEST(CutlineTrialMeasure, OnlyTheLargerBlobCounts) {
  cv::Mat img = rgba_rect(300, 200, cv::Rect(10, 10, 40, 40));
  img(cv::Rect(150, 20, 100, 120)).setTo(cv::Scalar(0, 0, 0, 255));
  const auto object = measure_object_bbox_mm(img, 10, kPpm300);
  ASSERT_TRUE(object);
  EXPECT_DOUBLE_EQ(object->first, 100 / kPpm300);
  EXPECT_DOUBLE_EQ(object->second, 120 / kPpm300);
}

// Black at alpha 128 over white gives 127. At alpha 254 exact arithmetic gives 1, but the expected
// value is 0: the floating-point result falls just short of 1 and is truncated, so rounding or
// integer arithmetic would change it. Alpha 0 gives white whatever the stored colour, and alpha
// 255 keeps the colour.
TEST(CutlinePreviewComposite, TruncatesOverWhite) {
  cv::Mat img(1, 5, CV_8UC4);
  img.at<cv::Vec4b>(0, 0) = {0, 0, 0, 254};
  img.at<cv::Vec4b>(0, 1) = {0, 0, 0, 128};
  img.at<cv::Vec4b>(0, 2) = {0, 0, 0, 1};
  img.at<cv::Vec4b>(0, 3) = {10, 20, 30, 0};
  img.at<cv::Vec4b>(0, 4) = {10, 20, 30, 255};
  const cv::Mat out = composite_on_white(img);
  ASSERT_EQ(out.type(), CV_8UC3);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(127, 127, 127));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 2), cv::Vec3b(254, 254, 254));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 3), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 4), cv::Vec3b(10, 20, 30));

  // An image without alpha comes back with its pixels unchanged.
  const cv::Mat rgb(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat copy = composite_on_white(rgb);
  EXPECT_EQ(cv::norm(copy, rgb, cv::NORM_INF), 0);
}

// Only an ending on the file name is dropped, so the ".svg" inside the folder a.svg.d stays, and a
// name without an ending just gets the suffix added. The two functions treat case differently: for
// cut.SVG the preview keeps the ending and the flattened name loses it.
TEST(CutlineFileNames, PreviewAndFlattenedBesideTheSvg) {
  struct Case {
    const char* svg;
    const char* preview;
    const char* flattened;
  };
  const std::vector<Case> cases = {
      {"/q/job/derived/svg/abc.svg", "/q/job/derived/svg/abc_preview.png", "/q/job/derived/svg/abc_flattened.svg"},
      {"/q/a.svg.d/x.svg", "/q/a.svg.d/x_preview.png", "/q/a.svg.d/x_flattened.svg"},
      {"job.final.svg", "job.final_preview.png", "job.final_flattened.svg"},
      {"/q/cut", "/q/cut_preview.png", "/q/cut_flattened.svg"},
      {"/q/cut.SVG", "/q/cut.SVG_preview.png", "/q/cut_flattened.svg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.svg);
    EXPECT_EQ(preview_path_for(c.svg), c.preview);
    EXPECT_EQ(flattened_path_for(c.svg), c.flattened);
  }
}

}  // namespace
}  // namespace quorvane::production::cutline
