// create_cutline_single end to end on images made here: the record, the
// cut-line SVG with its metadata, the flattened SVG, the preview and the PDF.

#include "quorvane_tool/production/cutline/cutline_single.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::production::cutline {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;

// At 300 pixels to the inch one pixel is 72 / 300 = 0.24 pt, so a 400 px wide image makes a page
// of 96 pt.
constexpr double kPtPerPx300 = 72.0 / 300;
// About 11.81 px to the millimetre: a 3 mm offset is 35.43 px. Both factors hold only for runs at
// 300 dpi; the tests that set another dpi work out their own.
constexpr double kPx300PerMm = 300 / 25.4;

// The encoder is chosen from the file name's extension, so `name` has to end in .png. Compression
// level 1 only trades file size for speed, since PNG is lossless. A failed write is recorded but
// does not stop the test, and the path is returned all the same.
std::string write_png(const TempDir& dir, const std::string& name, const cv::Mat& img) {
  const fs::path p = dir.path() / name;
  EXPECT_TRUE(cv::imwrite(p.string(), img, {cv::IMWRITE_PNG_COMPRESSION, 1}));
  return p.string();
}

// The matrix takes rows before columns, hence (h, w). Colours are in OpenCV's blue, green, red,
// alpha order. LINE_8 draws without anti-aliasing, so alpha is either 0 or 255 and the disc's edge
// does not depend on a threshold.
cv::Mat rgba_disc(int w, int h, cv::Point c, int r) {
  cv::Mat img(h, w, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::circle(img, c, r, cv::Scalar(30, 90, 200, 255), cv::FILLED, cv::LINE_8);
  return img;
}

// Keeps the order in which the object yields its keys. The tests compare whole lists, so adding,
// dropping or moving a key in the record makes them fail.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

// The numbers of a metadata attribute: <name ... attr="v" ...>.
double meta_number(const std::string& svg, const std::string& element, const std::string& attr) {
  // `[^>]*` keeps the match inside one tag, and the space before the attribute name stops "width"
  // from matching the tail of a name such as "stroke-width".
  const std::regex re("<" + element + "[^>]* " + attr + "=\"(-?[0-9.]+)");
  std::smatch m;
  if (!std::regex_search(svg, m, re)) {
    ADD_FAILURE() << "no " << element << " " << attr;
    // NaN fails each later comparison as well, so a missing attribute cannot pass as a number.
    return NAN;
  }
  return std::stod(m[1]);
}

// The text of the first points="…" attribute (std::regex recurses per
// character and overflows the stack on texts of this size).
std::string points_attribute(const std::string& svg) {
  // Searches for plain text and takes what lies up to the next quote. Without such an attribute
  // the result is empty, which a caller counting spaces plus one would take for a single point.
  const std::string key = "points=\"";
  const std::size_t begin = svg.find(key);
  if (begin == std::string::npos) return {};
  const std::size_t first = begin + key.size();
  return svg.substr(first, svg.find('"', first) - first);
}

// Starts inside out, with the minimum above the maximum, so that the first point sets all four
// sides. With no points at all the width comes out hugely negative and fails any size check.
struct Box {
  double min_x = 1e300, min_y = 1e300, max_x = -1e300, max_y = -1e300;
  double w() const { return max_x - min_x; }
  double h() const { return max_y - min_y; }
};
// Each entry of `coords` is an [x, y] pair in pixels of the processed image, with y growing
// downwards.
Box box_of(const Json& coords) {
  Box b;
  for (const Json& p : coords) {
    b.min_x = std::min(b.min_x, p[0].get<double>());
    b.max_x = std::max(b.max_x, p[0].get<double>());
    b.min_y = std::min(b.min_y, p[1].get<double>());
    b.max_y = std::max(b.max_y, p[1].get<double>());
  }
  return b;
}

// Sets only the two paths. The other settings stay at their defaults, and many expected numbers
// below rest on these: a 3 mm offset, 300 dpi, 800 points and 4 smoothing passes.
CutlineParams params_for(const std::string& image, const std::string& svg) {
  CutlineParams p;
  p.image_path = image;
  p.output_svg_path = svg;
  return p;
}

// The reference run: it pins the complete record, both SVG files and the log for a plain disc with
// default settings.
TEST(CutlineSingle, DiscWithDefaults) {
  TempDir dir;
  const std::string image = write_png(dir, "disc.png", rgba_disc(400, 300, {200, 150}, 100));
  const std::string svg_path = (dir.path() / "derived/svg/job.svg").string();  // folders made on the way
  // Has to exist before the call, because the lines checked at the end are those logged while it
  // is alive.
  LogCapture log;
  const Json r = create_cutline_single(params_for(image, svg_path));
  ASSERT_TRUE(r["success"].get<bool>()) << r["error"];
  // The list is in record order, not alphabetical. Results that were not asked for, such as the
  // kiss cut and the mask, still have their key and hold null.
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"success", "input", "output", "error", "flattened_svg",
                                                  "original_points", "flattened_points", "final_coords",
                                                  "kiss_cut_final_coords", "mask_coords", "img_width",
                                                  "img_height"}));
  EXPECT_EQ(r["input"], image);
  EXPECT_EQ(r["output"], svg_path);
  EXPECT_TRUE(r["error"].is_null());
  EXPECT_TRUE(r["kiss_cut_final_coords"].is_null());
  EXPECT_TRUE(r["mask_coords"].is_null());
  EXPECT_EQ(r["img_width"], 400);
  EXPECT_EQ(r["img_height"], 300);
  const Json& coords = r["final_coords"];
  // 800 points doubled by 4 smoothing passes give 800 * 16 = 12,800, and the first point repeated
  // at the end to close the ring makes 12,801.
  ASSERT_EQ(coords.size(), 12801u);
  EXPECT_EQ(coords.front(), coords.back());

  // Disc of radius 100 px grown by 3 mm (35.43 px): about 270 px across,
  // centred on the disc.
  const Box b = box_of(coords);
  EXPECT_NEAR(b.w(), 2 * (100 + 3 * kPx300PerMm), 3.0);
  EXPECT_NEAR((b.min_x + b.max_x) / 2, 200, 1.0);
  EXPECT_NEAR((b.min_y + b.max_y) / 2, 150, 1.0);

  const std::string svg = read_file(svg_path);
  // Calling rfind with position 0 can match only at the very start, so a result of 0 means "begins
  // with". The same idiom is used for log lines and messages below.
  EXPECT_EQ(svg.rfind("<?xml version='1.0' encoding='utf-8'?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                      "baseProfile=\"tiny\" version=\"1.2\" width=\"",
                      0),
            0u);
  EXPECT_NE(svg.find("<polygon fill=\"none\" points=\"") , std::string::npos);
  // The page is the whole image, 400 x 300 px, which is 96 x 72 pt; it does not grow with the cut
  // line.
  EXPECT_NEAR(meta_number(svg, "pdf", "width"), 400 * kPtPerPx300, 1e-6);
  EXPECT_NEAR(meta_number(svg, "pdf", "height"), 300 * kPtPerPx300, 1e-6);
  // contentBBox is the box of the very coordinates returned in the record, turned from pixels into
  // points, hence the tight tolerance.
  EXPECT_NEAR(meta_number(svg, "contentBBox", "x"), b.min_x * kPtPerPx300, 1e-5);
  EXPECT_NEAR(meta_number(svg, "contentBBox", "width"), b.w() * kPtPerPx300, 1e-5);
  EXPECT_NE(svg.find("<transform scale=\"0.100000\" translate=\"-"), std::string::npos);
  EXPECT_NE(svg.find("stroke-width=\"0.1\""), std::string::npos);

  // Points are separated by single spaces, so the number of points is the number of spaces plus
  // one.
  const std::string all = points_attribute(svg);
  EXPECT_EQ(std::count(all.begin(), all.end(), ' ') + 1, 12801);

  // The flattened SVG: same frame and metadata, fewer points, closed.
  EXPECT_EQ(r["flattened_svg"], (dir.path() / "derived/svg/job_flattened.svg").string());
  EXPECT_EQ(r["original_points"], 12801);
  const int flat_points = r["flattened_points"].get<int>();
  // The exact number depends on the flattening tolerance, so only a range is asked for: enough
  // points to still be round, and fewer than the input.
  EXPECT_GT(flat_points, 20);
  EXPECT_LT(flat_points, 12801);
  const std::string flat = read_file(r["flattened_svg"].get<std::string>());
  // Everything before the drawn shape. Comparing this part and then the part from the metadata on
  // leaves only the outline between them free to differ.
  const auto head = [](const std::string& s) { return s.substr(0, s.find("<defs />")); };
  EXPECT_EQ(head(flat), head(svg));
  EXPECT_EQ(flat.substr(flat.find("<metadata>")), svg.substr(svg.find("<metadata>")));
  const std::string points = points_attribute(flat);
  EXPECT_EQ(std::count(points.begin(), points.end(), ' ') + 1, flat_points);
  // The first and the last point are compared as text, so the ring must close exactly and not just
  // nearly.
  EXPECT_EQ(points.substr(0, points.find(' ')), points.substr(points.rfind(' ') + 1));

  const std::vector<std::string> lines = log.lines();
  // A default run logs this one line and nothing else; an extra message on the normal path would
  // fail here.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[Cutline] _flattened.svg 생성: 12801 → " + std::to_string(flat_points) + " points");
}

// Walks through the ways a job can end without a cut line, and tells expected failures, which
// carry only a message, from caught exceptions, which add a traceback.
TEST(CutlineSingle, LoadFailuresAndEmptyImages) {
  TempDir dir;
  const std::string svg_path = (dir.path() / "out.svg").string();
  const std::string missing = (dir.path() / "missing.png").string();
  const Json r = create_cutline_single(params_for(missing, svg_path));
  // When the image cannot be loaded the record stops after these four keys, so callers must not
  // expect coordinates or image sizes in it.
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"success", "input", "output", "error"}));
  EXPECT_EQ(r["error"], "Cannot load image: " + missing);
  const std::string corrupt = dir.write("corrupt.png", "not a png").string();
  EXPECT_EQ(create_cutline_single(params_for(corrupt, svg_path))["error"],
            "Cannot load image: " + corrupt + " (not a PNG/JPEG/WebP/TIFF/BMP image)");
  // A header declaring more pixels than the limit is refused before decoding.
  std::string bomb = "\xFF\xD8\xFF\xC0";
  // The length is passed explicitly because the bytes include zeros. Built from a plain C string,
  // the text would end at the first zero, which here is the very first byte.
  bomb += std::string("\x00\x11\x08\xFF\x2A\x31\xFF\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 17);
  bomb += "\xFF\xD9";
  const std::string huge = dir.write("huge.jpg", bomb).string();
  // 12799 x 65322 is about 836 million pixels, over eight times the limit. The file holds no
  // picture data, so the sizes in the message can come only from its header.
  EXPECT_EQ(create_cutline_single(params_for(huge, svg_path))["error"],
            "Cannot load image: " + huge + " (image too large: 12799 x 65322 pixels (limit 100000000))");

  // White but fully transparent: the alpha channel alone decides what counts as the object, so
  // there is nothing to outline.
  const std::string clear = write_png(dir, "clear.png", cv::Mat(50, 60, CV_8UC4, cv::Scalar(255, 255, 255, 0)));
  const Json rc = create_cutline_single(params_for(clear, svg_path));
  EXPECT_FALSE(rc["success"].get<bool>());
  EXPECT_EQ(rc["error"], "No contours found");
  EXPECT_FALSE(rc.contains("traceback"));
  // The four failed runs so far shared this path, so the check covers all of them.
  EXPECT_FALSE(fs::exists(svg_path));

  // A grey image has neither alpha nor colours: a caught error with a trace.
  const std::string grey = write_png(dir, "grey.png", cv::Mat(50, 60, CV_8UC1, cv::Scalar(0)));
  const Json rg = create_cutline_single(params_for(grey, svg_path));
  EXPECT_FALSE(rg["success"].get<bool>());
  EXPECT_TRUE(rg.contains("traceback"));

  // An inward offset that consumes the object.
  const std::string small = write_png(dir, "small.png", rgba_disc(60, 60, {30, 30}, 8));
  CutlineParams p = params_for(small, svg_path);
  // 1 mm is 11.8 px, more than the disc's radius of 8 px, so shrinking leaves nothing.
  p.offset_mm = -1.0;
  EXPECT_EQ(create_cutline_single(p)["error"], "Buffer resulted in empty shape");
}

// Only the largest piece gets an outline, its holes are ignored, and the line may run off the page
// when the art touches its edge.
TEST(CutlineSingle, TwoBlobsHolesAndEdges) {
  TempDir dir;
  const std::string svg_path = (dir.path() / "out.svg").string();
  struct Case {
    const char* name;
    cv::Mat img;
    double center_x, center_y, width;  // expected die-cut box
  };
  cv::Mat blobs = rgba_disc(500, 300, {120, 150}, 90);
  cv::circle(blobs, {400, 150}, 40, cv::Scalar(0, 0, 0, 255), cv::FILLED);
  cv::Mat ring = rgba_disc(300, 300, {150, 150}, 100);
  // Drawing overwrites pixels without blending, so a transparent colour punches a real hole into
  // the disc.
  cv::circle(ring, {150, 150}, 50, cv::Scalar(0, 0, 0, 0), cv::FILLED);
  cv::Mat edge(200, 300, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  // Covers columns 0 to 99. The outline runs through pixel centres, which is why the table expects
  // a width of 99 plus twice the offset and a centre at 49.5. The left side of the cut line then
  // lies near x = -35.
  edge(cv::Rect(0, 50, 100, 100)).setTo(cv::Scalar(10, 10, 10, 255));
  const double off = 3 * kPx300PerMm;
  const std::vector<Case> cases = {
      {"two blobs", blobs, 120, 150, 2 * (90 + off)},
      {"ring", ring, 150, 150, 2 * (100 + off)},
      {"touching the edge", edge, 49.5, 99.5, 99 + 2 * off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json r = create_cutline_single(params_for(write_png(dir, "in.png", c.img), svg_path));
    // ASSERT and not EXPECT, because a failed run has no final_coords to read in the lines that
    // follow.
    ASSERT_TRUE(r["success"].get<bool>()) << r["error"];
    const Box b = box_of(r["final_coords"]);
    EXPECT_NEAR((b.min_x + b.max_x) / 2, c.center_x, 1.5);
    EXPECT_NEAR((b.min_y + b.max_y) / 2, c.center_y, 1.5);
    EXPECT_NEAR(b.w(), c.width, 3.0);
  }
  // The ring's hole is filled: no point of the cut line comes near its centre.
  const Json r = create_cutline_single(params_for(write_png(dir, "ring.png", ring), svg_path));
  double nearest = 1e9;
  for (const Json& q : r["final_coords"]) nearest = std::min(nearest, std::hypot(q[0].get<double>() - 150, q[1].get<double>() - 150));
  // The line should lie about 135.4 px from the centre; 3 px of slack puts the bound at 132.4. A
  // line cut along the hole's edge, 50 px from the centre, would fall far below it.
  EXPECT_GT(nearest, 100 + off - 3);
}

// Art that ends up beyond the cut line would be lost when cutting. Each such piece must be named
// both in the record's warnings and in the log, and the figures in the text are checked against
// the drawn dots.
TEST(CutlineSingle, ArtLeftOutsideTheCutLineIsReported) {
  TempDir dir;
  const std::string svg_path = (dir.path() / "out.svg").string();
  const cv::Scalar ink(0, 0, 0, 255);
  // Adds dots to a fixed disc of radius 90 at (200, 200), the largest piece in each case and so
  // the one that gets the cut line.
  auto with_dots = [&](std::vector<std::pair<cv::Point, int>> dots) {
    cv::Mat img = rgba_disc(600, 400, {200, 200}, 90);
    for (const auto& [c, r] : dots) cv::circle(img, c, r, ink, cv::FILLED, cv::LINE_8);
    return img;
  };
  std::vector<cv::Mat> ch;
  // Counts the pixels of the same drawn disc instead of using pi * r * r, since a small disc on a
  // pixel grid differs from the ideal area. For r = 6 that is 113 px, and 113 / 139.5 gives 0.81
  // mm².
  auto area_of = [](int r) {
    cv::Mat m = cv::Mat::zeros(2 * r + 5, 2 * r + 5, CV_8U);
    cv::circle(m, {r + 2, r + 2}, r, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    return double(cv::countNonZero(m));
  };
  const double ppm = kPx300PerMm;
  // The default cut line lies 3 mm (35.4 px) out from the disc of radius 90.
  const double die_r = 90 + 3 * ppm;
  struct Dot {
    cv::Point at;
    int r;
  };
  struct Case {
    const char* name;
    std::vector<Dot> dots;
    std::vector<int> named;  // indexes of the dots warned of, largest first
  };
  // In the last case the dot reaches 110 + 10 = 120 px from the disc's centre, inside the line at
  // 125.4 px. It is a separate piece, yet it must not be reported. In the sparkles case the first
  // two dots are equally large, and the expected order keeps them as listed.
  const Case cases[] = {
      {"one object", {}, {}},
      // 113 px, 0.81 mm²: small, but far out, so named; so is a 2 px speck.
      {"a speck far out", {{{500, 200}, 6}}, {0}},
      {"a 2 px speck", {{{520, 60}, 2}}, {0}},
      {"sparkles far away", {{{500, 100}, 15}, {{520, 300}, 15}, {{420, 360}, 12}}, {0, 1, 2}},
      {"a note inside the offset band", {{{200 + 90 + 20, 200}, 10}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<cv::Point, int>> dots;
    for (const Dot& d : c.dots) dots.emplace_back(d.at, d.r);
    const cv::Mat img = with_dots(dots);
    cv::split(img, ch);
    // Each share is measured against all opaque pixels, the main disc and the other dots included.
    const double opaque = cv::countNonZero(ch[3]);
    // Created anew in each pass, so lines logged for one case cannot be counted in the next.
    LogCapture log;
    const Json r = create_cutline_single(params_for(write_png(dir, "in.png", img), svg_path));
    ASSERT_TRUE(r["success"].get<bool>()) << r["error"];
    const std::vector<std::string> lines = log.lines();
    const auto logged = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("[Cutline] Art left outside the cut line: ");
    });
    // Without stray art the key is absent altogether, not present with an empty list.
    if (c.named.empty()) {
      EXPECT_FALSE(r.contains("warnings")) << r["warnings"];
      EXPECT_EQ(logged, 0);
      continue;
    }
    ASSERT_TRUE(r.contains("warnings"));
    ASSERT_EQ(r["warnings"].size(), c.named.size()) << r["warnings"];
    EXPECT_EQ(logged, static_cast<long>(c.named.size()));
    const Box die = box_of(r["final_coords"]);
    for (std::size_t i = 0; i < c.named.size(); ++i) {
      const Dot& d = c.dots[c.named[i]];
      const std::string text = r["warnings"][i].get<std::string>();
      // Area and share of the dot, its far edge's distance from the cut line,
      // its centre from the cut line's corner (pixel centres are at +0.5).
      const double area = area_of(d.r);
      // Measured to the dot's far side. For the dot of radius 6 at (500, 200) that is 300 + 6 -
      // 125.4 = 180.6 px, or 15.3 mm.
      const double beyond = (std::hypot(d.at.x - 200.0, d.at.y - 200.0) + d.r - die_r) / ppm;
      const std::regex re(R"(Art left outside the cut line: ([0-9.]+) mm² \(([0-9.]+)% of the art\), ([0-9.]+) mm )"
                          R"(beyond it, centred at \((-?[0-9.]+), (-?[0-9.]+)\) mm from the cut line's top-left corner)");
      std::smatch m;
      // The whole text has to match, so a change in the wording or the units breaks the test.
      // Stopping here keeps std::stod from being given empty groups.
      ASSERT_TRUE(std::regex_match(text, m, re)) << text;
      // Rounding to two decimals can be off by 0.005 at most, so the tolerance leaves just a
      // little more than that.
      EXPECT_NEAR(std::stod(m[1]), area / (ppm * ppm), 0.006);
      EXPECT_NEAR(std::stod(m[2]), area / opaque * 100, 0.006);
      EXPECT_NEAR(std::stod(m[3]), beyond, 0.1);
      // The position is given relative to the cut line's box and not to the page, so it can be
      // found on the cut piece itself.
      EXPECT_NEAR(std::stod(m[4]), (d.at.x + 0.5 - die.min_x) / ppm, 0.06);
      EXPECT_NEAR(std::stod(m[5]), (d.at.y + 0.5 - die.min_y) / ppm, 0.06);
    }
  }
}

// Least distance (px, positive inside) from the pixel centres of the largest
// opaque piece of `img` to the closed outline `coords` (page frame).
double least_border_px(const cv::Mat& img, const Json& coords) {
  std::vector<cv::Mat> ch;
  cv::split(img, ch);
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(ch[3] > 10, labels, stats, centroids, 8);
  // Label 0 is the background, so the search for the largest piece starts at 1. Pieces that touch
  // only at a corner count as one, because the labelling uses 8 neighbours.
  int best = 1;
  for (int l = 2; l < n; ++l) {
    if (stats.at<int>(l, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = l;
  }
  std::vector<cv::Point2f> ring;
  for (const Json& q : coords) ring.emplace_back(q[0].get<float>(), q[1].get<float>());
  double least = 1e300;
  for (int y = 0; y < img.rows; ++y) {
    for (int x = 0; x < img.cols; ++x) {
      if (labels.at<int>(y, x) != best) continue;
      // Only pixels on the rim of the piece are measured, since an inner pixel of art that lies
      // within the line is farther from it. The tests for the image border come first, so the
      // neighbour lookups never leave the matrix.
      const bool edge = x == 0 || y == 0 || x == img.cols - 1 || y == img.rows - 1 ||
                        labels.at<int>(y, x - 1) != best || labels.at<int>(y, x + 1) != best ||
                        labels.at<int>(y - 1, x) != best || labels.at<int>(y + 1, x) != best;
      // The last argument asks for the signed distance. The result is negative where the line cuts
      // into the art, so taking the minimum also exposes a crossing.
      if (edge) least = std::min(least, cv::pointPolygonTest(ring, cv::Point2f(x + 0.5f, y + 0.5f), true));
    }
  }
  return least;
}

// Smoothing rounds corners and can pull a line closer to the art than the offset asked for. These
// shapes provoke that with thin spokes, sharp tips and a very long outline, and the border must
// hold on all of them.
TEST(CutlineSingle, CutLinesKeepTheirBorderAroundTheArt) {
  TempDir dir;
  const std::string svg_path = (dir.path() / "out.svg").string();
  const cv::Scalar ink(30, 90, 200, 255);
  cv::Mat spokes = rgba_disc(700, 700, {350, 350}, 150);
  for (int k = 0; k < 6; ++k) {
    const double a = k * CV_PI / 3 + 0.3;
    // One pixel wide lines that stick out 50 px, about 4.2 mm, from the disc of radius 150. The
    // 0.3 rad turn keeps them off the pixel axes.
    cv::line(spokes, {350, 350}, {350 + int(200 * std::cos(a)), 350 + int(200 * std::sin(a))}, ink, 1, cv::LINE_AA);
  }
  cv::Mat star(600, 600, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  {
    std::vector<cv::Point> pts;
    for (int k = 0; k < 10; ++k) {
      // Ten corners in steps of 36 degrees from the top, alternating between radius 280 and 105,
      // which gives five narrow tips.
      const double r = k % 2 == 0 ? 280 : 105, a = -CV_PI / 2 + k * CV_PI / 5;
      pts.emplace_back(300 + int(r * std::cos(a)), 300 + int(r * std::sin(a)));
    }
    cv::fillPoly(star, std::vector<std::vector<cv::Point>>{pts}, ink, cv::LINE_AA);
  }
  cv::Mat bar(134, 3040, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  bar(cv::Rect(20, 20, 3000, 94)).setTo(ink);  // 254 x 8 mm
  struct Case {
    const char* name;
    cv::Mat img;
    bool kiss;  // the resize's kiss cut: 100 points, 5 passes
  };
  const Case cases[] = {{"spokes", spokes, false}, {"star", star, false}, {"bar", bar, false},
                        {"kiss cut over spokes", spokes, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CutlineParams p = params_for(write_png(dir, "art.png", c.img), svg_path);
    p.offset_mm = 2.0;
    if (c.kiss) {
      p.kiss_cut_enabled = true;
      p.kiss_cut_offset_mm = 1.5;
      // 100 points doubled five times are 3,200, four times fewer than the default 12,800, so each
      // starting point has to cover a longer stretch of the outline.
      p.final_points = 100;
      p.chaikin_iterations = 5;
    }
    const Json r = create_cutline_single(p);
    ASSERT_TRUE(r["success"].get<bool>()) << r["error"];
    const double ppm = kPx300PerMm;
    // A loss of 0.25 mm, about 3 px, is allowed for smoothing and the pixel grid: the 2 mm border
    // must still measure at least 1.75 mm everywhere.
    EXPECT_GE(least_border_px(c.img, r["final_coords"]) / ppm, 2.0 - 0.25);
    if (c.kiss) {
      EXPECT_GE(least_border_px(c.img, r["kiss_cut_final_coords"]) / ppm, 1.5 - 0.25);
    }
    EXPECT_FALSE(r.contains("warnings")) << r["warnings"];
  }
  // Where the smoothing chain keeps the border by itself, its output is kept
  // as it is: 800 points, 4 passes, 12,801 entries.
  CutlineParams plain = params_for(write_png(dir, "disc.png", rgba_disc(500, 500, {250, 250}, 150)), svg_path);
  plain.offset_mm = 2.0;
  const Json r = create_cutline_single(plain);
  ASSERT_TRUE(r["success"].get<bool>());
  EXPECT_EQ(r["final_coords"].size(), 12801u);
}

// Guards against a shift between art and cut line. A pixel index names the pixel's centre while
// page coordinates count from its corner, and mixing the two moves the line by half a pixel.
TEST(CutlineSingle, CutLineAndArtShareOnePixelFrame) {
  TempDir dir;
  const std::string svg_path = (dir.path() / "out.svg").string();
  // The disc's own centre on the page: its pixels' mean index, plus half a
  // pixel (pixel i covers i .. i + 1).
  const cv::Mat img = rgba_disc(400, 400, {200, 200}, 120);
  std::vector<cv::Mat> ch;
  cv::split(img, ch);
  // With the binary flag every opaque pixel weighs the same, so m10 / m00 is the mean column and
  // m01 / m00 the mean row.
  const cv::Moments mo = cv::moments(ch[3], true);
  const double cx = mo.m10 / mo.m00 + 0.5, cy = mo.m01 / mo.m00 + 0.5;
  // Half a pixel is a different length at each dpi: 0.04 mm at 300 but 0.18 mm at 72. Running both
  // shows that the frame does not depend on the resolution.
  for (int dpi : {300, 72}) {
    SCOPED_TRACE(dpi);
    CutlineParams p = params_for(write_png(dir, "disc.png", img), svg_path);
    p.dpi = FormNumber::integer(dpi);
    p.offset_mm = 2.0;
    const Json r = create_cutline_single(p);
    ASSERT_TRUE(r["success"].get<bool>());
    const Box b = box_of(r["final_coords"]);
    const double ppm = dpi / 25.4;
    // 0.01 mm is 0.12 px at 300 dpi and 0.03 px at 72, both well below the half pixel that a wrong
    // frame would add.
    EXPECT_NEAR((b.min_x + b.max_x) / 2, cx, 0.01 * ppm);
    EXPECT_NEAR((b.min_y + b.max_y) / 2, cy, 0.01 * ppm);
  }
}

TEST(CutlineSingle, RgbAnd16BitImages) {
  TempDir dir;
  const std::string svg_path = (dir.path() / "out.svg").string();
  // White background, dark square: the colour path finds it.
  cv::Mat rgb(200, 200, CV_8UC3, cv::Scalar(255, 255, 255));
  rgb(cv::Rect(50, 60, 100, 80)).setTo(cv::Scalar(20, 40, 200));
  CutlineParams p = params_for(write_png(dir, "rgb.png", rgb), svg_path);
  p.target_size_mm = FormNumber::integer(50);  // not measurable without alpha: left alone
  const Json r = create_cutline_single(p);
  ASSERT_TRUE(r["success"].get<bool>()) << r["error"];
  EXPECT_FALSE(r.contains("resized"));
  const Box b = box_of(r["final_coords"]);
  // The square is 100 px wide and its outline through pixel centres 99; 3 mm on both sides add 6
  // mm, or 70.9 px, so about 170 px are expected.
  EXPECT_NEAR(b.w(), 99 + 6 * kPx300PerMm, 3.0);
  EXPECT_NEAR(b.h(), 79 + 6 * kPx300PerMm, 3.0);

  // 16-bit RGBA: read as 8 bits, same outline as the 8-bit file.
  const cv::Mat disc8 = rgba_disc(300, 300, {150, 150}, 80);
  cv::Mat disc16;
  // The factor 257 maps 255 to 65535, the full 16-bit range. Reduced to 8 bits again each value
  // returns unchanged, which is why the outlines can be compared for equality.
  disc8.convertTo(disc16, CV_16U, 257.0);
  const Json r8 = create_cutline_single(params_for(write_png(dir, "d8.png", disc8), svg_path));
  const Json r16 = create_cutline_single(params_for(write_png(dir, "d16.png", disc16), svg_path));
  ASSERT_TRUE(r16["success"].get<bool>()) << r16["error"];
  EXPECT_EQ(r16["final_coords"], r8["final_coords"]);
}

// What the target size refers to depends on the offset: the finished cut line when it is zero or
// outward, the object itself when it is inward. The record uses a different key for each.
TEST(CutlineSingle, TargetSizeReachesTheRequestedSize) {
  TempDir dir;
  const std::string svg_path = (dir.path() / "out.svg").string();
  const std::string image = write_png(dir, "disc.png", rgba_disc(600, 500, {300, 250}, 200));
  struct Case {
    double offset_mm;
    const char* key;
    double expected_mm;  // longer side of what is measured
  };
  for (const Case& c : std::vector<Case>{{3.0, "target_cutline_size_mm", 50}, {0.0, "target_cutline_size_mm", 50},
                                         {-0.5, "target_object_size_mm", 50}}) {
    SCOPED_TRACE(c.offset_mm);
    CutlineParams p = params_for(image, svg_path);
    p.offset_mm = c.offset_mm;
    p.target_size_mm = FormNumber::integer(50);
    const Json r = create_cutline_single(p);
    ASSERT_TRUE(r["success"].get<bool>()) << r["error"];
    // The resize details come directly after the four basic keys, before the flattened SVG and the
    // coordinates.
    EXPECT_EQ(keys_of(r).at(4), "resized");
    EXPECT_EQ(r["original_size"], Json::array({600, 500}));
    EXPECT_EQ(r[c.key], 50);
    EXPECT_EQ(r["resized_size"], Json::array({r["img_width"], r["img_height"]}));
    const double scale = r["scale"].get<double>();
    // The new width is cut off and not rounded, so the cast has to be the same here to match
    // exactly.
    EXPECT_EQ(r["img_width"].get<int>(), static_cast<int>(600 * scale));
    const Box b = box_of(r["final_coords"]);
    const double ppm = kPx300PerMm;
    if (c.offset_mm >= 0) {
      EXPECT_NEAR(std::max(b.w(), b.h()) / ppm, c.expected_mm, 0.5);
    } else {
      // The die cut lies 0.5 mm inside an object of 50 mm.
      EXPECT_NEAR(std::max(b.w(), b.h()) / ppm, c.expected_mm - 1.0, 0.5);
    }
    const std::string svg = read_file(svg_path);
    // Multiplying by 25.4 / 72 turns points into millimetres, which shows that the SVG also
    // carries the size after the resize.
    EXPECT_NEAR(meta_number(svg, "contentBBox", "width") * 25.4 / 72, b.w() / ppm, 1e-4);
  }

  // A target far beyond the pixel limit is refused, not attempted; also one
  // whose sides would not even fit an int.
  for (double target : {20000.0, 1e9, 1e300}) {
    SCOPED_TRACE(target);
    CutlineParams huge = params_for(image, svg_path);
    huge.target_size_mm = FormNumber::real(target);
    const Json rh = create_cutline_single(huge);
    EXPECT_FALSE(rh["success"].get<bool>());
    EXPECT_NE(rh["error"].get<std::string>().find("more than the limit of 30000000 px"), std::string::npos)
        << rh["error"];
    // The refusal comes before the resize is recorded, so a caller does not see sizes that were
    // never produced.
    EXPECT_FALSE(rh.contains("resized"));
  }
}

// An offset needs an empty margin around the mask, and that margin grows with the offset and with
// the dpi. Extreme values have to end in an error that names the setting, before the memory is
// asked for.
TEST(CutlineSingle, OffsetsThatWouldGrowTheMaskBeyondTheLimitAreRefused) {
  TempDir dir;
  const std::string svg_path = (dir.path() / "out.svg").string();
  const std::string image = write_png(dir, "disc.png", rgba_disc(200, 200, {100, 100}, 60));
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*set)(CutlineParams&);
    const char* error_part;
  };
  // 3000 mm are 35,433 px at 300 dpi, and the named margin is slightly larger. An inward offset is
  // checked by its size, not its sign. In the dpi case the offset stays at 3 mm but becomes about
  // 11,800 px.
  const std::vector<Case> cases = {
      {"offset", [](CutlineParams& p) { p.offset_mm = 3000; }, "offset_mm 3000.0 needs a margin of 35436 px"},
      {"inward offset", [](CutlineParams& p) { p.offset_mm = -3000; }, "offset_mm -3000.0 needs a margin"},
      {"dpi", [](CutlineParams& p) { p.dpi = FormNumber::integer(100'000); }, "offset_mm 3.0 needs a margin"},
      {"kiss cut",
       [](CutlineParams& p) {
         p.kiss_cut_enabled = true;
         p.kiss_cut_offset_mm = 3000;
       },
       "kiss_cut_offset_mm 3000.0 needs a margin"},
      {"smoothing", [](CutlineParams& p) { p.morph_smooth_mm = 1e6; }, "morph_smooth_mm 1000000.0 gives"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CutlineParams p = params_for(image, svg_path);
    c.set(p);
    const Json r = create_cutline_single(p);
    EXPECT_FALSE(r["success"].get<bool>());
    EXPECT_NE(r["error"].get<std::string>().find(c.error_part), std::string::npos) << r["error"];
    EXPECT_FALSE(fs::exists(svg_path));
  }
}

// The number of points doubles with every smoothing pass, so it is worked out and refused from the
// settings alone.
TEST(CutlineSingle, OutlinePointsBeyondTheLimitAreRefusedUpFront) {
  TempDir dir;
  const std::string svg_path = (dir.path() / "sub" / "out.svg").string();
  const std::string image = write_png(dir, "disc.png", rgba_disc(200, 200, {100, 100}, 60));
  struct Case {
    int final_points;
    int chaikin_iterations;
    double simplify_mm;
  };
  // The first product is about 859 billion and does not fit 32 bits. The last case lands exactly
  // on the limit with 250,000 * 16 and is refused only because simplifying brings further passes.
  const std::vector<Case> cases = {
      {800, 30, 0.0},  // 800 * 2^30 points
      {2'000'000'000, 0, 0.0},
      {250'000, 4, 0.5},  // 4,000,000, and two more passes after simplifying
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.final_points) + " / " + std::to_string(c.chaikin_iterations));
    CutlineParams p = params_for(image, svg_path);
    p.final_points = c.final_points;
    p.chaikin_iterations = c.chaikin_iterations;
    p.simplify_tolerance_mm = c.simplify_mm;
    const Json r = create_cutline_single(p);
    EXPECT_FALSE(r["success"].get<bool>());
    EXPECT_NE(r["error"].get<std::string>().find("more than the limit of 4000000 outline points"),
              std::string::npos)
        << r["error"];
    EXPECT_FALSE(fs::exists(svg_path));
  }
}

// 12 million pixels are below the general cap of 30 million, but a 50 mm target needs far fewer,
// so the image is reduced first. The result must still reach the target at the dpi the caller
// gave.
TEST(CutlineSingle, TargetSizeAfterASafetyReduction) {
  TempDir dir;
  const std::string svg_path = (dir.path() / "out.svg").string();
  const std::string image = write_png(dir, "tall.png", rgba_disc(3000, 4000, {1500, 2000}, 1400));
  CutlineParams p = params_for(image, svg_path);
  p.target_size_mm = FormNumber::integer(50);
  LogCapture log;
  const Json r = create_cutline_single(p);
  ASSERT_TRUE(r["success"].get<bool>()) << r["error"];
  EXPECT_EQ(log.lines().at(0),
            "[Cutline] Safety downsample (target=50mm@300dpi): 3000x4000 → 531x708 (12.0M → 0.4M px, dpi=300 "
            "unchanged)");
  // The caller's own image size is reported, not the 531 x 708 px that it was reduced to on the
  // way.
  EXPECT_EQ(r["original_size"], Json::array({3000, 4000}));
  EXPECT_FALSE(r.contains("working_dpi"));  // rescaled at the caller's dpi
  EXPECT_NEAR(std::max(box_of(r["final_coords"]).w(), box_of(r["final_coords"]).h()) / kPx300PerMm, 50, 0.5);
}

// Without a target size a reduced image would come out smaller in millimetres. Lowering the dpi by
// the same factor makes up for it, and working_dpi tells the caller which value the coordinates go
// with.
TEST(CutlineSingle, SafetyDownsampleKeepsThePhysicalSize) {
  TempDir dir;
  const std::string svg_path = (dir.path() / "out.svg").string();
  // 6400 × 5000 = 32 MP at 300 dpi, a disc of 20 mm radius.
  const int r_px = static_cast<int>(20 * kPx300PerMm);
  const std::string image = write_png(dir, "big.png", rgba_disc(6400, 5000, {3200, 2500}, r_px));
  LogCapture log;
  const Json r = create_cutline_single(params_for(image, svg_path));
  ASSERT_TRUE(r["success"].get<bool>()) << r["error"];
  EXPECT_LT(r["img_width"].get<int>(), 6400);
  ASSERT_TRUE(r.contains("working_dpi"));
  const double dpi = r["working_dpi"].get<double>();
  // The area shrinks from 32 to 30 million pixels, so each side, and with it the dpi, shrinks by
  // the square root of 30 / 32: 300 becomes about 290.5.
  EXPECT_NEAR(dpi, 300 * std::sqrt(30e6 / 32e6), 1e-9);
  const std::string svg = read_file(svg_path);
  EXPECT_NEAR(meta_number(svg, "pdf", "width"), 6400 * kPtPerPx300, 1.0);  // the image's own size in pt
  // Disc and offset together measure 2 * 23 = 46 mm, the same as without the reduction.
  EXPECT_NEAR(meta_number(svg, "contentBBox", "width") * 25.4 / 72, 2 * (20 + 3), 0.3);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0].rfind("[Cutline] Safety downsample (30M cap): 6400x5000 → ", 0), 0u);
}

// Die cut, kiss cut and mask are three outlines of one object, each with its own offset but with
// the same number of points.
TEST(CutlineSingle, KissCutAndClipMask) {
  TempDir dir;
  const std::string svg_path = (dir.path() / "out.svg").string();
  const std::string image = write_png(dir, "disc.png", rgba_disc(400, 400, {200, 200}, 100));
  CutlineParams p = params_for(image, svg_path);
  p.kiss_cut_enabled = true;
  p.kiss_cut_offset_mm = 2.0;
  p.mask_offset_mm = -1.0;
  LogCapture log;
  const Json r = create_cutline_single(p);
  ASSERT_TRUE(r["success"].get<bool>()) << r["error"];
  ASSERT_EQ(r["kiss_cut_final_coords"].size(), 12801u);
  ASSERT_EQ(r["mask_coords"].size(), 12801u);
  EXPECT_NEAR(box_of(r["kiss_cut_final_coords"]).w(), 2 * (100 + 2 * kPx300PerMm), 3.0);
  // The negative offset puts the mask inside the art: 100 - 11.8 = 88.2 px of radius, so about 176
  // px across.
  EXPECT_NEAR(box_of(r["mask_coords"]).w(), 2 * (100 - 1 * kPx300PerMm), 3.0);
  EXPECT_EQ(log.lines().at(0), "[Cutline] Kiss-cut: offset=2.0mm, points=12801");
  EXPECT_FALSE(r.contains("warnings"));

  // Disabled by a zero offset; a clip mask that an inward offset consumes is
  // reported instead of silently missing.
  const std::string small = write_png(dir, "small.png", rgba_disc(200, 200, {100, 100}, 8));
  CutlineParams q = params_for(small, svg_path);
  q.kiss_cut_enabled = true;
  // A zero offset turns the kiss cut off although the flag is set, and this is not reported: the
  // single warning below belongs to the mask.
  q.kiss_cut_offset_mm = 0;
  q.mask_offset_mm = -1.0;
  const Json rq = create_cutline_single(q);
  ASSERT_TRUE(rq["success"].get<bool>()) << rq["error"];
  EXPECT_TRUE(rq["kiss_cut_final_coords"].is_null());
  EXPECT_TRUE(rq["mask_coords"].is_null());
  ASSERT_EQ(rq["warnings"].size(), 1u);
  EXPECT_EQ(rq["warnings"][0].get<std::string>().rfind("Clip mask not made", 0), 0u);
}

// Pins the wording and the order of the log with all optional steps turned on. The lines follow
// the work: blur, die cut, kiss cut, flattened file.
TEST(CutlineSingle, ProgressLines) {
  TempDir dir;
  CutlineParams p = params_for(write_png(dir, "disc.png", rgba_disc(300, 300, {150, 150}, 80)),
                               (dir.path() / "out.svg").string());
  p.alpha_blur_mm = FormNumber::real(0.5);
  p.kiss_cut_enabled = true;
  p.bezier_fit_tolerance_mm = 0.05;
  LogCapture log;
  const Json r = create_cutline_single(p);
  ASSERT_TRUE(r["success"].get<bool>()) << r["error"];
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 5u);
  // 0.5 mm * 11.81 gives the 5.91 px in brackets. The text is compared byte by byte, the Korean
  // words included.
  EXPECT_EQ(lines[0], "[Cutline] Alpha blur: sigma=0.5mm (5.91px) @ threshold=10 → 얇은 디테일 포함");
  EXPECT_EQ(lines[1].rfind("[Cutline] Bezier fit (die-cut): 12801 pts → ", 0), 0u);
  // The kiss cut's offset is not set in this test, so this line also pins its default of 2.0 mm.
  EXPECT_EQ(lines[2], "[Cutline] Kiss-cut: offset=2.0mm, points=12801");
  EXPECT_EQ(lines[3].rfind("[Cutline] Bezier fit (kiss-cut): 12801 pts → ", 0), 0u);
  EXPECT_EQ(lines[4].rfind("[Cutline] _flattened.svg 생성: 12801 → ", 0), 0u);
}

// Curve fitting changes only how the main SVG draws the outline. The flattened file stays a
// polygon, and the record still holds points.
TEST(CutlineSingle, BezierFitWritesAPathAndKeepsThePolygonFlat) {
  TempDir dir;
  const std::string svg_path = (dir.path() / "out.svg").string();
  CutlineParams p = params_for(write_png(dir, "disc.png", rgba_disc(300, 300, {150, 150}, 80)), svg_path);
  p.bezier_fit_tolerance_mm = 0.05;
  p.simplify_tolerance_mm = 0.1;
  LogCapture log;
  const Json r = create_cutline_single(p);
  ASSERT_TRUE(r["success"].get<bool>()) << r["error"];
  const std::string svg = read_file(svg_path);
  EXPECT_NE(svg.find("<path d=\"M "), std::string::npos);
  EXPECT_NE(svg.find(" Z\" fill=\"none\""), std::string::npos);
  EXPECT_NE(read_file(r["flattened_svg"].get<std::string>()).find("<polygon "), std::string::npos);
  const std::size_t n = r["final_coords"].size();
  EXPECT_EQ((n - 1) % 4, 0u);  // simplified to m points, then two Chaikin passes
  EXPECT_LT(n, 12801u);
  // The count in the log is the number of points given to the curve fit, which must agree with the
  // coordinates in the record.
  EXPECT_EQ(log.lines().at(0).rfind("[Cutline] Bezier fit (die-cut): " + std::to_string(n) + " pts → ", 0), 0u);
}

TEST(CutlineSingle, PreviewAndItsFailures) {
  TempDir dir;
  const std::string svg_path = (dir.path() / "job.svg").string();
  const std::string image = write_png(dir, "disc.png", rgba_disc(200, 150, {100, 75}, 50));
  CutlineParams p = params_for(image, svg_path);
  p.create_preview = true;
  const Json r = create_cutline_single(p);
  ASSERT_TRUE(r["success"].get<bool>()) << r["error"];
  EXPECT_EQ(r["preview"], (dir.path() / "job_preview.png").string());
  const cv::Mat preview = cv::imread(r["preview"].get<std::string>(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(preview.type(), CV_8UC3);
  // The preview adds 45 px on each side, 90 in all, and the art keeps its own scale.
  EXPECT_EQ(preview.cols, 200 + 90);
  EXPECT_EQ(preview.rows, 150 + 90);
  // Transparent areas appear as white, as the preview has no alpha channel.
  EXPECT_EQ(preview.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  // Row before column, each moved by the 45 px margin: this is the disc's centre, in blue, green,
  // red order.
  EXPECT_EQ(preview.at<cv::Vec3b>(75 + 45, 100 + 45), cv::Vec3b(30, 90, 200));

  // A folder where the preview and the flattened SVG should go: both are
  // reported in the record, the job still succeeds.
  const std::string svg2 = (dir.path() / "blocked.svg").string();
  // A folder already using the name makes the write fail even for a user with full rights, which
  // read-only permissions would not do.
  fs::create_directories(dir.path() / "blocked_preview.png");
  fs::create_directories(dir.path() / "blocked_flattened.svg");
  CutlineParams q = params_for(image, svg2);
  q.create_preview = true;
  LogCapture log;
  const Json rq = create_cutline_single(q);
  ASSERT_TRUE(rq["success"].get<bool>()) << rq["error"];
  EXPECT_FALSE(rq.contains("preview"));
  EXPECT_FALSE(rq.contains("flattened_svg"));
  // The flattened SVG is written before the preview, and the warnings keep that order.
  ASSERT_EQ(rq["warnings"].size(), 2u);
  EXPECT_EQ(rq["warnings"][0].get<std::string>().rfind("Flattened SVG not written: ", 0), 0u);
  EXPECT_EQ(rq["warnings"][1].get<std::string>().rfind("Preview not written: ", 0), 0u);
  EXPECT_EQ(log.lines().at(0).rfind("[Cutline] _flattened.svg 생성 실패: ", 0), 0u);
  EXPECT_TRUE(fs::exists(svg2));
}

// Points the temporary folder at a folder of the test's own.
class ScopedTmpdir {
 public:
  // The comma operator creates the folder first and then yields the variable's name. The folder
  // has to exist because the test lists its contents, and a directory iterator throws on a missing
  // path.
  explicit ScopedTmpdir(const fs::path& dir) : env_((fs::create_directories(dir), "TMPDIR"), dir.string()) {}

 private:
  testing::ScopedEnv env_;
};

// Checks what is handed to the PDF writer: page size, the picture to embed, and that no temporary
// file is left behind after success or failure.
TEST(CutlineSingle, LayeredPdfHandOff) {
  TempDir dir;
  const fs::path tmp = dir.path() / "tmp";
  ScopedTmpdir scoped(tmp);
  // Counts every entry in the private temporary folder, so a leftover file is noticed whatever its
  // name.
  const auto temp_pngs = [&] {
    return std::distance(fs::directory_iterator(tmp), fs::directory_iterator());
  };
  const std::string svg_path = (dir.path() / "job.svg").string();
  const std::string image = write_png(dir, "disc.png", rgba_disc(300, 300, {150, 150}, 100));
  const auto before = temp_pngs();
  EXPECT_EQ(before, 0);
  CutlineParams p = params_for(image, svg_path);
  p.create_pdf = true;
  p.pdf_output_path = (dir.path() / "original.pdf").string();
  p.target_size_mm = FormNumber::integer(50);
  p.kiss_cut_enabled = true;
  p.cmyk_icc_path = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  p.srgb_icc_path = "/usr/share/color/icc/colord/sRGB.icc";
  const Json r = create_cutline_single(p);
  ASSERT_TRUE(r["success"].get<bool>()) << r["error"] << r.value("pdf_error", Json(""));
  EXPECT_EQ(r["pdf_output"], *p.pdf_output_path);
  // Page = the cut line's box plus the stroke width; one correction of the
  // scale brings a 23 mm outline near, not exactly to, 50 mm.
  const Box b = box_of(r["final_coords"]);
  // The width in pixels times 0.24 gives points, and the 1.0 added is the stroke width, half of it
  // on each side of the outline.
  EXPECT_NEAR(r["pdf_size_pt"][0].get<double>(), b.w() * kPtPerPx300 + 1.0, 1e-6);
  EXPECT_NEAR(b.w() / kPx300PerMm, 50, 1.5);
  EXPECT_EQ(read_file(*p.pdf_output_path).rfind("%PDF-", 0), 0u);
  EXPECT_EQ(temp_pngs(), before);

  // An inward offset frames the page on the object's own rectangle; without
  // a target size the input file itself is embedded.
  CutlineParams inward = params_for(image, svg_path);
  inward.create_pdf = true;
  inward.pdf_output_path = (dir.path() / "inward.pdf").string();
  inward.offset_mm = -1.0;
  const Json ri = create_cutline_single(inward);
  ASSERT_TRUE(ri["success"].get<bool>()) << ri["error"] << ri.value("pdf_error", Json(""));
  // A radius of 100 px covers the centre pixel and 100 on either side, 201 in all, which makes a
  // page of 48.24 pt. The cut line's smaller box is not used here.
  EXPECT_NEAR(ri["pdf_size_pt"][0].get<double>(), 201 * kPtPerPx300, 1e-6);  // disc of radius 100 px
  EXPECT_NEAR(ri["pdf_size_pt"][1].get<double>(), 201 * kPtPerPx300, 1e-6);

  // create_pdf without a path: nothing attempted.
  CutlineParams none = params_for(image, svg_path);
  none.create_pdf = true;
  // An empty path counts as no path at all.
  none.pdf_output_path = "";
  const Json rn = create_cutline_single(none);
  for (const auto& k : keys_of(rn)) EXPECT_NE(k.rfind("pdf_", 0), 0u) << k;

  // A writer failure ends the job; the SVGs stay.
  fs::remove(svg_path);
  CutlineParams bad = params_for(image, svg_path);
  bad.create_pdf = true;
  bad.pdf_output_path = (fs::path(image) / "x.pdf").string();  // under a file
  // The target size makes the job resize the picture, so the count of temporary files below also
  // covers cleaning up after a failed writer.
  bad.target_size_mm = FormNumber::integer(40);
  const Json rb = create_cutline_single(bad);
  EXPECT_FALSE(rb["success"].get<bool>());
  EXPECT_EQ(rb["error"].get<std::string>().rfind("PDF generation failed: ", 0), 0u);
  EXPECT_EQ(rb["error"], "PDF generation failed: " + rb["pdf_error"].get<std::string>());
  // The record of a failed PDF leaves out the coordinates, even though the SVG files made from
  // them are on disk.
  EXPECT_FALSE(rb.contains("final_coords"));
  EXPECT_TRUE(fs::exists(svg_path));
  EXPECT_EQ(temp_pngs(), before);
}

// The JSON form of the call. Wrong argument names and missing arguments throw TypeError to the
// caller, while a bad value under a known name comes back as a failed record.
TEST(CutlineSingle, KeywordArguments) {
  TempDir dir;
  const std::string image = write_png(dir, "disc.png", rgba_disc(200, 200, {100, 100}, 60));
  const std::string svg_path = (dir.path() / "out.svg").string();
  // Null is accepted for the optional sizes, and the text given for gaussian_sigma does not stop
  // the job.
  Json kw = {{"image_path", image}, {"output_svg_path", svg_path}, {"dpi", 150}, {"gaussian_sigma", "x"},
             {"mask_offset_mm", nullptr}, {"target_size_mm", nullptr}, {"spot_color_cmyk", {0, 100, 0, 0}}};
  const Json r = create_cutline_single(kw);
  ASSERT_TRUE(r["success"].get<bool>()) << r["error"];
  // 150 dpi halves the offset in pixels: 6 mm are 35.4 px, so the width comes to about 154 px.
  EXPECT_NEAR(box_of(r["final_coords"]).w(), 119 + 6 * 150 / 25.4, 3.0);

  EXPECT_THROW(create_cutline_single(Json{{"image_path", image}}), TypeError);
  Json unknown = kw;
  unknown["offset"] = 1;
  EXPECT_THROW(create_cutline_single(unknown), TypeError);
  Json bad = kw;
  bad["offset_mm"] = "wide";
  const Json rb = create_cutline_single(bad);
  EXPECT_FALSE(rb["success"].get<bool>());
  EXPECT_TRUE(rb.contains("traceback"));
}

// The ink colour matters only to the PDF, so a malformed one must not spoil a job that asks for
// SVG files alone.
TEST(CutlineSingle, MalformedSpotColourFailsOnlyThePdf) {
  TempDir dir;
  const std::string image = write_png(dir, "disc.png", rgba_disc(200, 200, {100, 100}, 60));
  const fs::path svg = dir.path() / "out.svg";
  const fs::path flat = dir.path() / "out_flattened.svg";
  const fs::path pdf = dir.path() / "out.pdf";
  // Three ways to be wrong: not a list, too few numbers, and a list of the right length with a
  // text in it.
  for (const Json& cmyk : {Json("magenta"), Json::array({0, 100}), Json::array({0, "x", 0, 0})}) {
    SCOPED_TRACE(cmyk.dump());
    // Clears the files of the pass before, so that the existence checks below speak for the
    // current colour.
    fs::remove(svg);
    fs::remove(flat);
    Json kw = {{"image_path", image}, {"output_svg_path", svg.string()}, {"spot_color_cmyk", cmyk},
               {"kiss_cut_spot_color_cmyk", "unused without a kiss cut"}};
    // No PDF asked for: the colour is never read.
    EXPECT_TRUE(create_cutline_single(kw)["success"].get<bool>());

    // The same arguments again, now with a PDF, so the colour is the only thing that can turn
    // success into failure.
    kw["create_pdf"] = true;
    kw["pdf_output_path"] = pdf.string();
    const Json r = create_cutline_single(kw);
    EXPECT_FALSE(r["success"].get<bool>());
    ASSERT_TRUE(r["pdf_error"].is_string()) << r.dump();
    EXPECT_EQ(r["error"], "PDF generation failed: " + r["pdf_error"].get<std::string>());
    EXPECT_TRUE(r.contains("pdf_traceback"));
    EXPECT_FALSE(r.contains("final_coords"));
    // The SVG files are written before the PDF step and are kept when it fails, whereas no partial
    // PDF may remain.
    EXPECT_TRUE(fs::exists(svg));
    EXPECT_TRUE(fs::exists(flat));
    EXPECT_FALSE(fs::exists(pdf));
  }
  // With a kiss cut drawn, its colour is read too.
  Json kiss = {{"image_path", image}, {"output_svg_path", svg.string()}, {"create_pdf", true},
               {"pdf_output_path", pdf.string()}, {"kiss_cut_enabled", true},
               {"kiss_cut_spot_color_cmyk", Json::array({100, 0, 0})}};
  // Here the die cut's colour is left at its default, so the error can come only from the kiss
  // cut's three-number list, and the message names that setting.
  EXPECT_EQ(create_cutline_single(kiss)["pdf_error"], "kiss_cut_spot_color_cmyk must hold four numbers");
}

}  // namespace
}  // namespace quorvane::production::cutline
