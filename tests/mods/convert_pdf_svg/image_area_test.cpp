/*
 * Checks the step that turns the visible pixels of a rendered PDF page into one closed outline in
 * page points. Most tests go the whole way: helpers write a small PDF to a temporary directory,
 * the synthesis renders it, and the test reads back the path text and the info JSON. Others enter
 * later, with a hand-made mask or with ready vertices, so that the island rules and the coordinate
 * mapping can be checked without a renderer. The info object keeps its keys in the order the steps
 * add them, and a run that fails ends with a reason in place of the point count, so several tests
 * compare key order or exact JSON text.
 */
#include "quorvane_tool/mods/convert_pdf_svg/image_area.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <qpdf/QPDF.hh>

#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_text.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/scoped_env.hpp"

namespace quorvane::convert_pdf_svg {
namespace {

using testing::FilledRect;
using testing::PdfPageSpec;
using testing::PdfSpec;
using testing::TempDir;

// Two opposite corners, x then y, in points with y going up. The 600 and 800 passed to the
// synthesis calls have to agree with this box.
constexpr testing::PdfBox kPage600x800{0, 0, 600, 800};

// Keys come out in stored order, so comparing the result with a list also checks the order in
// which the synthesis added them.
std::vector<std::string> keys(const Json& info) {
  std::vector<std::string> out;
  for (const auto& [k, v] : info.items()) out.push_back(k);
  return out;
}

// Writes a one-page document, so 0 is the one valid page index. The name must differ within a
// test, or a later page replaces an earlier one in the same directory.
std::filesystem::path page_pdf(const TempDir& dir, const std::string& name, PdfPageSpec page) {
  PdfSpec spec;
  spec.pages = {std::move(page)};
  return testing::write_pdf(dir.path() / name, spec);
}

// A rect is x, y, width, height and three colour values, with y at its lower edge. {100, 500, 200,
// 100} therefore reaches up to 600, which is 200 points below the top of an 800-point page.
PdfPageSpec page_with(std::vector<FilledRect> rects, testing::PdfBox box = kPage600x800) {
  PdfPageSpec p;
  p.media_box = box;
  p.rects = std::move(rects);
  return p;
}

// Glyph-like islands: `rows` lines of `cols` small marks.
std::vector<FilledRect> text_marks(int rows, int cols) {
  std::vector<FilledRect> out;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // Marks start 14 points apart and are 8 to 10 wide, so at least 4 points (over 16 pixels at
      // 300 dpi) stay free between neighbours. Lines are 22 apart with marks up to 15 high,
      // leaving at least 7. The gaps must stay wider than what the closing seals, or the island
      // count drops below rows times cols.
      out.push_back({60.0 + c * 14 + (r % 2) * 3, 600.0 - r * 22, 8.0 + (c % 3), 12.0 + (c % 2) * 3, 0, 0, 0});
    }
  }
  return out;
}

ImageAreaOptions at_dpi(int dpi) {
  ImageAreaOptions o;
  o.dpi = dpi;
  return o;
}

TEST(VisibleMask, AlphaStrictlyAboveTheThreshold) {
  // The colour channels stay 0 in the whole row, so a mask pixel can only be set because of its
  // alpha.
  cv::Mat px(1, 6, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  const int alphas[] = {0, 7, 8, 9, 200, 255};
  for (int i = 0; i < 6; ++i) px.at<cv::Vec4b>(0, i)[3] = static_cast<uchar>(alphas[i]);
  struct Case {
    int threshold;
    std::vector<uchar> mask;
  };
  // With threshold 8 an alpha of 8 stays out and 9 gets in. At -1 even alpha 0 passes, and at 255
  // nothing can.
  const std::vector<Case> cases = {{8, {0, 0, 0, 1, 1, 1}},
                                   {0, {0, 1, 1, 1, 1, 1}},
                                   {-1, {1, 1, 1, 1, 1, 1}},
                                   {254, {0, 0, 0, 0, 0, 1}},
                                   {255, {0, 0, 0, 0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    // The 3 is the index of the alpha channel, the same one the loop above writes.
    const cv::Mat m = visible_mask(px, 3, c.threshold);
    EXPECT_EQ(std::vector<uchar>(m.begin<uchar>(), m.end<uchar>()), c.mask);
  }
}

TEST(SynthesizeCutline, FixturePages) {
  TempDir dir;
  struct Case {
    const char* name;
    PdfPageSpec page;
    std::vector<std::string> keys;
    std::string merge;
    int islands;
    std::size_t bridges;
  };
  const std::vector<std::string> single = {"dpi", "raster", "coverage", "islands", "dropped_islands", "merge",
                                           "points"};
  // A bridged result has one key more than a single one: the bridge lengths, placed before the
  // merge kind.
  const std::vector<std::string> bridged = {"dpi",           "raster",          "coverage",
                                            "islands",       "dropped_islands", "bridges_mm",
                                            "merge",         "points"};
  const std::vector<Case> cases = {
      {"one shape", page_with({{100, 500, 200, 100, 1, 0, 0}}), single, "single", 1, 0},
      {"two separate shapes", page_with({{100, 500, 100, 100, 1, 0, 0}, {300, 300, 150, 80, 0, 1, 0}}), bridged,
       "bridge", 2, 1},
      {"text with many islands", page_with(text_marks(5, 12)), bridged, "bridge", 60, 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pdf = page_pdf(dir, std::string(c.name) + ".pdf", c.page);
    const ImageAreaResult r = synthesize_cutline_from_image_area(pdf, 0, 600, 800);
    ASSERT_TRUE(r.path) << to_json(r.info);
    EXPECT_EQ(keys(r.info), c.keys);
    EXPECT_EQ(r.info["dpi"], 300);
    // 600 points at 300 dpi are exactly 2500 pixels, while 800 points give 3333.3, which is
    // rounded up so that the last partial row is kept.
    EXPECT_EQ(r.info["raster"], Json::array({2500, 3334}));
    EXPECT_EQ(r.info["merge"], c.merge);
    EXPECT_EQ(r.info["islands"], c.islands);
    EXPECT_EQ(r.info["dropped_islands"], 0);
    // A single island has no bridge key to look at. Otherwise the bridges form a spanning tree,
    // one fewer than the islands: 60 marks need 59.
    if (c.bridges) {
      EXPECT_EQ(r.info["bridges_mm"].size(), c.bridges);
    }
    EXPECT_EQ(r.path->substr(0, 2), "M ");
    EXPECT_EQ(r.path->substr(r.path->size() - 2), " Z");
  }
}

TEST(SynthesizeCutline, OneShapeOutlineInPagePoints) {
  TempDir dir;
  const auto pdf = page_pdf(dir, "one.pdf", page_with({{100, 500, 200, 100, 0, 0, 0}}));
  // At 72 dpi a pixel is a point: the rect's pixels are columns 100-299 and
  // rows 200-299, and the outline runs through their centres.
  const ImageAreaResult r = synthesize_cutline_from_image_area(pdf, 0, 600, 800, at_dpi(72));
  ASSERT_TRUE(r.path);
  EXPECT_EQ(*r.path, "M 100.5000 200.5000 L 100.5000 299.5000 L 299.5000 299.5000 L 299.5000 200.5000 Z");
  // The coverage is 200 * 100 pixels out of 600 * 800, or 0.041667, written with four decimals.
  EXPECT_EQ(to_json(r.info), R"({"dpi": 72, "raster": [600, 800], "coverage": 0.0417, "islands": 1, )"
                             R"("dropped_islands": 0, "merge": "single", "points": 4})");
  // At 300 dpi the corners lie within a pixel of the rect's.
  const ImageAreaResult fine = synthesize_cutline_from_image_area(pdf, 0, 600, 800);
  ASSERT_TRUE(fine.path);
  EXPECT_EQ(fine.info["points"], 4);
  const std::vector<double> nums = scan_numbers(*fine.path);
  ASSERT_EQ(nums.size(), 8u);
  // The numbers alternate between x and y, hence the step of two. A pixel at 300 dpi is 72 / 300 =
  // 0.24 points, which the tolerance of 0.25 just covers.
  for (std::size_t k = 0; k < nums.size(); k += 2) {
    EXPECT_TRUE(std::abs(nums[k] - 100) < 0.25 || std::abs(nums[k] - 300) < 0.25) << nums[k];
    EXPECT_TRUE(std::abs(nums[k + 1] - 200) < 0.25 || std::abs(nums[k + 1] - 300) < 0.25) << nums[k + 1];
  }
}

TEST(SynthesizeCutline, ARenderPastTheTimeLimitFailsThePageAndTheNextOneRenders) {
  TempDir dir;
  const auto slow = testing::write_slow_render_pdf(dir.path() / "slow.pdf", 200);
  const auto good = page_pdf(dir, "one.pdf", page_with({{100, 500, 200, 100, 0, 0, 0}}));
  {
    // The variable is set for this block alone; the render after it has to run with the limit
    // restored.
    testing::ScopedEnv timeout("QUORVANE_RENDER_TIMEOUT", "0.5");
    // At 20 dpi the 14400-point page is 4000 by 4000 pixels, well under the default limit of
    // 100000000, so it is the time limit that stops this render and not the bitmap size.
    const ImageAreaResult r = synthesize_cutline_from_image_area(slow, 0, 14400, 14400, at_dpi(20));
    EXPECT_FALSE(r.path);
    EXPECT_EQ(r.info["reason"], "render failed: render timed out after 0.5 s");
  }
  // The killed worker leaves nothing behind that fails the next render (run
  // under the default limit: on a loaded machine a small page can take 0.5 s).
  const ImageAreaResult next = synthesize_cutline_from_image_area(good, 0, 600, 800, at_dpi(72));
  EXPECT_TRUE(next.path) << next.info.dump();
}

TEST(SynthesizeCutline, RotatedPageGivesTheUprightOutline) {
  TempDir dir;
  // Two shapes rather than one, so the comparison covers the bridge between them as well as the
  // outlines.
  const std::vector<FilledRect> shapes = {{100, 500, 100, 100, 1, 0, 0}, {300, 300, 150, 80, 0, 1, 0}};
  const ImageAreaResult upright = synthesize_cutline_from_image_area(page_pdf(dir, "up.pdf", page_with(shapes)),
                                                                     0, 600, 800);
  ASSERT_TRUE(upright.path);
  for (int rotate : {90, 180, 270}) {
    SCOPED_TRACE(rotate);
    PdfPageSpec p = page_with(shapes);
    p.rotate = rotate;
    // Width and height stay 600 and 800 for a turned page: they describe the page before rotation.
    // The info is compared whole, so the raster must also read 2500 by 3334 at 90 and 270 degrees,
    // where the displayed sides swap.
    const ImageAreaResult turned =
        synthesize_cutline_from_image_area(page_pdf(dir, "rot" + std::to_string(rotate) + ".pdf", p), 0, 600, 800);
    EXPECT_EQ(turned.path, upright.path);
    EXPECT_EQ(to_json(turned.info), to_json(upright.info));
  }
}

TEST(SynthesizeCutline, PagesWithoutAPath) {
  TempDir dir;
  const auto blank = page_pdf(dir, "blank.pdf", page_with({}));
  const auto one = page_pdf(dir, "one.pdf", page_with({{100, 500, 200, 100, 0, 0, 0}}));
  // At 72 dpi these are a single pixel and a line one pixel high. Both are visible, 51 of 480000
  // pixels or 0.0001, but neither encloses an area, so no contour is left.
  const auto dots = page_pdf(dir, "dots.pdf", page_with({{10, 10, 1, 1, 0, 0, 0}, {20, 10, 50, 1, 0, 0, 0}}));
  ImageAreaOptions no_seal = at_dpi(72);
  no_seal.seal_gap_mm = 0;
  ImageAreaOptions tiny_limit;
  tiny_limit.max_raster_pixels = 1000;
  struct Case {
    const char* name;
    std::filesystem::path pdf;
    int page;
    ImageAreaOptions options;
    std::string json;
  };
  // The keys show how far each run got: a failed render leaves the dpi and the reason, while a
  // page that did render also has its raster and coverage. At 1500 dpi the raster would hold about
  // 208 million pixels, twice the default limit. The blank page's reason contains a bracket
  // followed by a quote, which would end a plain raw string, hence the j delimiter.
  const std::vector<Case> cases = {
      {"blank page", blank, 0, {},
       R"({"dpi": 300, "raster": [2500, 3334], "coverage": 0.0, )"
       R"j("reason": "no visible pixels (fully transparent page)"})j"},
      {"only a dot and a hairline", dots, 0, no_seal,
       R"({"dpi": 72, "raster": [600, 800], "coverage": 0.0001, "reason": "no contour"})"},
      {"page beyond the last", one, 1, {}, R"({"dpi": 300, "reason": "render failed: Failed to load page."})"},
      {"over the pixel limit", one, 0, tiny_limit,
       R"({"dpi": 300, "reason": "render failed: Bitmap too large: 2500 x 3334 pixels is over the limit of 1000"})"},
      {"1500 dpi", one, 0, at_dpi(1500),
       R"({"dpi": 1500, "reason": "render failed: Bitmap too large: 12500 x 16667 pixels is over the limit of 100000000"})"},
      {"beyond the widest bitmap", one, 0, at_dpi(5000), R"({"dpi": 5000, "reason": "render failed: Bitmap too large"})"},
      {"zero dpi", one, 0, at_dpi(0), R"({"dpi": 0, "reason": "render failed: Crop exceeds page dimensions"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageAreaResult r = synthesize_cutline_from_image_area(c.pdf, c.page, 600, 800, c.options);
    EXPECT_FALSE(r.path);
    EXPECT_EQ(to_json(r.info), c.json);
  }
  const ImageAreaResult missing = synthesize_cutline_from_image_area(dir.path() / "none.pdf", 0, 600, 800);
  EXPECT_EQ(keys(missing.info), (std::vector<std::string>{"dpi", "reason"}));
  // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
  // rest of the message is left open.
  EXPECT_EQ(missing.info["reason"].get<std::string>().rfind("render failed: ", 0), 0u);
  const ImageAreaResult damaged =
      synthesize_cutline_from_image_area(testing::write_damaged_pdf(dir.path() / "bad.pdf"), 0, 600, 800);
  EXPECT_EQ(keys(damaged.info), (std::vector<std::string>{"dpi", "reason"}));
}

// The mask-level steps, with hand-made masks.
RasterPlacement placement_at(int dpi, double height) {
  // Scale is pixels per point. With the crop top equal to the frame top and the left sides at
  // their defaults, no offset is added. Callers pass the mask's height in points: 200 rows at 300
  // dpi are 200 * 72 / 300 = 48.
  RasterPlacement p;
  p.scale = dpi / 72.0;
  p.cb_t = height;
  p.ury = height;
  return p;
}

// The synthesis adds its keys to the object it is given, so the dpi has to be there first to lead
// the key order.
Json start_info(int dpi) {
  Json info = Json::object();
  info["dpi"] = dpi;
  return info;
}

TEST(SynthesizeFromMask, IslandOutcomes) {
  const ImageAreaOptions o;  // 300 dpi
  {
    SCOPED_TRACE("two blocks 100 pixels apart: one bridge of 8.47 mm");
    cv::Mat m = cv::Mat::zeros(200, 400, CV_8UC1);
    m(cv::Rect(20, 50, 60, 60)).setTo(1);
    // The first block ends at column 79 and this one starts at 179. The distance runs between
    // those pixel centres: 100 / 300 * 25.4 = 8.47 mm.
    m(cv::Rect(179, 50, 60, 60)).setTo(1);
    const ImageAreaResult r = synthesize_from_mask(m, placement_at(300, 48), o, start_info(300));
    ASSERT_TRUE(r.path);
    EXPECT_EQ(r.info["bridges_mm"], Json::parse("[8.47]"));
    EXPECT_EQ(r.info["merge"], "bridge");
  }
  {
    SCOPED_TRACE("many small islands below the ratio: the largest alone");
    cv::Mat m = cv::Mat::zeros(300, 300, CV_8UC1);
    m(cv::Rect(10, 10, 40, 40)).setTo(1);
    // The block covers 1600 pixels and the eight specks 16 each, 1728 together. At a ratio of 0.5
    // no speck comes near the bar, and they are counted as dropped.
    for (int k = 0; k < 8; ++k) m(cv::Rect(70 + k * 20, 200, 4, 4)).setTo(1);
    ImageAreaOptions strict = o;
    strict.min_island_ratio = 0.5;
    const ImageAreaResult r = synthesize_from_mask(m, placement_at(300, 72), strict, start_info(300));
    ASSERT_TRUE(r.path);
    EXPECT_EQ(r.info["islands"], 1);
    EXPECT_EQ(r.info["dropped_islands"], 8);
    EXPECT_EQ(r.info["merge"], "single");
    // A ratio of zero sets no minimum, so the block and the eight specks all stay.
    strict.min_island_ratio = 0;
    EXPECT_EQ(synthesize_from_mask(m, placement_at(300, 72), strict, start_info(300)).info["islands"], 9);
  }
  {
    SCOPED_TRACE("a ring: its outer outline, the hole ignored");
    cv::Mat m = cv::Mat::zeros(100, 100, CV_8UC1);
    cv::circle(m, cv::Point(50, 50), 40, cv::Scalar(1), cv::FILLED);
    cv::circle(m, cv::Point(50, 50), 25, cv::Scalar(0), cv::FILLED);
    // The dot is a separate blob inside the hole. It lies within the ring's outer outline, so it
    // counts neither as an island nor as a dropped one.
    cv::circle(m, cv::Point(50, 50), 5, cv::Scalar(1), cv::FILLED);
    const ImageAreaResult r = synthesize_from_mask(m, placement_at(300, 24), o, start_info(300));
    ASSERT_TRUE(r.path);
    EXPECT_EQ(r.info["islands"], 1);
    EXPECT_EQ(r.info["dropped_islands"], 0);
  }
  {
    SCOPED_TRACE("a 2 by 2 speck simplifies to two vertices");
    cv::Mat m = cv::Mat::zeros(20, 20, CV_8UC1);
    // Its contour has four points and an area of 1, enough to pass as an island. The failure comes
    // later, when simplifying leaves too few vertices for a polygon, so the info already holds the
    // island counts and the merge kind.
    m(cv::Rect(5, 5, 2, 2)).setTo(1);
    ImageAreaOptions no_seal = o;
    no_seal.seal_gap_mm = 0;
    const ImageAreaResult r = synthesize_from_mask(m, placement_at(300, 4.8), no_seal, start_info(300));
    EXPECT_FALSE(r.path);
    EXPECT_EQ(keys(r.info), (std::vector<std::string>{"dpi", "raster", "coverage", "islands", "dropped_islands",
                                                      "merge", "reason"}));
    EXPECT_EQ(r.info["reason"], "degenerate contour");
  }
}

TEST(OutlinePath, PixelCentresToPagePoints) {
  struct Case {
    const char* name;
    RasterPlacement placement;
    std::vector<cv::Point2d> vertices;
    std::string d;
  };
  // Each coordinate is divided by the scale, then moved by the distance from the frame's top-left
  // corner to the crop box's: 99.5 * 0.24 = 23.88. For the inset box both offsets are 9, giving
  // 32.88 and 56.88.
  RasterPlacement letter = placement_at(300, 792);
  RasterPlacement inset = letter;  // crop box 9 points in from the left and the top
  inset.cb_l = 9;
  inset.cb_t = 783;
  // Crop box and frame move together here, so the offsets cancel and the numbers match those of
  // the unshifted page.
  RasterPlacement shifted = letter;  // MediaBox [50 100 662 892]: frame origin (50, 892)
  shifted.cb_l = 50;
  shifted.cb_t = 892;
  shifted.llx = 50;
  shifted.ury = 892;
  // At 72 dpi the scale is 1, so the vertices appear in the text unchanged. Those passed in
  // already carry the half pixel that leads to the pixel centre; it is not added here.
  RasterPlacement unit = placement_at(72, 100);
  const std::vector<Case> cases = {
      {"pixel vertex (99, 199)", letter, {{99.5, 199.5}}, "M 23.8800 47.8800 Z"},
      {"crop box inset by 9 points", inset, {{99.5, 199.5}}, "M 32.8800 56.8800 Z"},
      {"pixel (0, 0)", letter, {{0.5, 0.5}}, "M 0.1200 0.1200 Z"},
      {"MediaBox away from the origin", shifted, {{99.5, 199.5}}, "M 23.8800 47.8800 Z"},
      {"three vertices", unit, {{10, 20}, {30, 20}, {30, 40}},
       "M 10.0000 20.0000 L 30.0000 20.0000 L 30.0000 40.0000 Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outline_path_d(c.vertices, c.placement), c.d);
  }
}

TEST(SynthesizeCutline, FrameOfAShiftedMediaBox) {
  // The same artwork on a MediaBox that starts at (50, 100) lands at the
  // same frame coordinates as on one at the origin.
  TempDir dir;
  const ImageAreaResult at_origin = synthesize_cutline_from_image_area(
      page_pdf(dir, "o.pdf", page_with({{100, 500, 200, 100, 0, 0, 0}})), 0, 600, 800, at_dpi(72));
  ImageAreaOptions framed = at_dpi(72);
  // The rect moves by the same (50, 100) as the MediaBox and keeps its distance from the top-left
  // corner. The frame tells the synthesis where that corner is, which width and height alone
  // cannot.
  framed.frame = PageFrame{50, 100, 650, 900};
  const ImageAreaResult shifted = synthesize_cutline_from_image_area(
      page_pdf(dir, "s.pdf", page_with({{150, 600, 200, 100, 0, 0, 0}}, {50, 100, 650, 900})), 0, 600, 800, framed);
  ASSERT_TRUE(at_origin.path);
  EXPECT_EQ(shifted.path, at_origin.path);
  // Without a frame, a page at the origin written with reversed corners
  // (height -800) is placed like the upright one.
  const ImageAreaResult reversed = synthesize_cutline_from_image_area(
      page_pdf(dir, "r.pdf", page_with({{100, 500, 200, 100, 0, 0, 0}}, {600, 800, 0, 0})), 0, -600, -800,
      at_dpi(72));
  EXPECT_EQ(reversed.path, at_origin.path);
}

TEST(SynthesizeCutline, OutlineLandsInTheExtractionsFrame) {
  // The page convert hands the extraction's frame to the synthesis: for any
  // MediaBox (offset, with a crop box inside it, corners reversed) the
  // outline of a filled rect must lie where the extraction puts the rect.
  TempDir dir;
  struct Case {
    const char* name;
    testing::PdfBox media;
    std::optional<testing::PdfBox> crop;
  };
  // Lies inside each crop box used below, so cropping moves the raster's origin but cuts nothing
  // off the rect.
  const FilledRect rect{150, 600, 200, 100, 0, 0, 0};
  const std::vector<Case> cases = {
      {"MediaBox at the origin", {0, 0, 700, 900}, std::nullopt},
      {"MediaBox away from the origin", {50, 100, 650, 900}, std::nullopt},
      {"crop box inside an offset MediaBox", {50, 100, 650, 900}, testing::PdfBox{80, 150, 600, 850}},
      {"corners reversed", {650, 900, 50, 100}, std::nullopt},
      {"corners reversed in y, with a crop box", {50, 900, 650, 100}, testing::PdfBox{600, 850, 80, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfPageSpec spec = page_with({rect}, c.media);
    spec.crop_box = c.crop;
    const auto pdf_path = page_pdf(dir, std::string(c.name) + ".pdf", spec);

    // Declared outside the block because the result is needed after the QPDF object is gone.
    // Inside it, the redirect comes after the stream it writes to, so it is destroyed first.
    PageExtraction page;
    {
      QPDF pdf;
      pdf.processFile(pdf_path.string().c_str());
      CaptureStream quiet;
      StdoutRedirect redirect(quiet);
      page = extract_paths_with_debug(pdf, 0);
    }
    ASSERT_EQ(page.paths.size(), 1u);
    const std::optional<geometry::Box> drawn = bbox_from_d_strings(page.paths);
    ASSERT_TRUE(drawn);
    // The rect's corners in the frame: (100, 200)-(300, 300) away from the
    // MediaBox's top-left corner, whatever that corner's user-space position.
    const double left = std::min(c.media[0], c.media[2]);
    // Min and max make the corner independent of the order in which the box was written: {650,
    // 900, 50, 100} gives left 50 and top 900 as well.
    const double top = std::max(c.media[1], c.media[3]);
    // The frame's y goes down from the top, so the rect's upper edge becomes the minimum. With
    // left 50 and top 900 the box is (100, 200)-(300, 300); with the MediaBox at the origin, left
    // is 0 and x runs from 150 to 350.
    EXPECT_EQ(*drawn, (geometry::Box{rect.x - left, top - rect.y - rect.h, rect.x + rect.w - left, top - rect.y}));

    ImageAreaOptions options;
    // Frame, width and height all come from the extraction, so both results are measured from the
    // same corner and can be compared directly.
    options.frame = page.frame;
    const ImageAreaResult syn = synthesize_cutline_from_image_area(pdf_path, 0, page.width, page.height, options);
    ASSERT_TRUE(syn.path) << to_json(syn.info);
    const std::optional<geometry::Box> outline = bbox_from_d_strings(*syn.path);
    ASSERT_TRUE(outline);
    // Pixel centres at 300 dpi: within a pixel (0.24 point) of the edges.
    EXPECT_NEAR(outline->min_x, drawn->min_x, 0.25);
    EXPECT_NEAR(outline->min_y, drawn->min_y, 0.25);
    EXPECT_NEAR(outline->max_x, drawn->max_x, 0.25);
    EXPECT_NEAR(outline->max_y, drawn->max_y, 0.25);
  }
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg
