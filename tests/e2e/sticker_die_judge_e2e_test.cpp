// The sticker PDF as the judge of its own cut line: customer-like art through
// creating_cutting_line in the daemon, the image's mask mapped onto the page
// by the PDF's own image placement, the die path read from the PDF, and the
// per-job result line read for every piece of art the die leaves outside.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "tests/support/png_chunks.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr double kPtPerMm = 72.0 / 25.4;

void write_file_for_test(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

using Affine = std::array<double, 6>;  // a b c d e f

Affine times(const Affine& m, const Affine& n) {  // m then n
  return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
          m[2] * n[1] + m[3] * n[3],        m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

cv::Point2d apply(const Affine& m, double x, double y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

std::string stream_text(QPDFObjectHandle stream) {
  std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// The path drawn by a content stream of plain operators, in page space
// (`base` is where the stream's space lies on the page); curves sampled.
std::vector<cv::Point2d> drawn_path(const std::string& content, const Affine& base) {
  std::vector<cv::Point2d> out;
  std::vector<Affine> stack;
  Affine ctm = base;
  std::vector<double> nums;
  cv::Point2d cur;
  std::istringstream in(content);
  std::string tok;
  while (in >> tok) {
    char* end = nullptr;
    const double v = std::strtod(tok.c_str(), &end);
    if (end && *end == '\0' && !tok.empty()) {
      nums.push_back(v);
      continue;
    }
    if (tok == "q") stack.push_back(ctm);
    if (tok == "Q" && !stack.empty()) ctm = stack.back(), stack.pop_back();
    if (tok == "cm" && nums.size() >= 6) {
      const std::size_t k = nums.size() - 6;
      ctm = times({nums[k], nums[k + 1], nums[k + 2], nums[k + 3], nums[k + 4], nums[k + 5]}, ctm);
    }
    if ((tok == "m" || tok == "l") && nums.size() >= 2) {
      cur = {nums[nums.size() - 2], nums.back()};
      out.push_back(apply(ctm, cur.x, cur.y));
    }
    if (tok == "c" && nums.size() >= 6) {
      const std::size_t k = nums.size() - 6;
      const cv::Point2d p0 = cur, p1{nums[k], nums[k + 1]}, p2{nums[k + 2], nums[k + 3]}, p3{nums[k + 4], nums[k + 5]};
      for (int i = 1; i <= 16; ++i) {
        const double t = i / 16.0, u = 1 - t;
        const cv::Point2d q = u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
        out.push_back(apply(ctm, q.x, q.y));
      }
      cur = p3;
    }
    nums.clear();
  }
  return out;
}

// What the sticker PDF says: its page, its die path, where its image lies.
struct StickerPage {
  double width_pt = 0, height_pt = 0;
  std::vector<cv::Point2d> die;  // page space, y up
  Affine image;                  // unit square of the image onto the page
};

StickerPage read_sticker(const fs::path& pdf) {
  QPDF doc;
  doc.processFile(pdf.string().c_str());
  QPDFObjectHandle page = doc.getAllPages().at(0);
  StickerPage s;
  QPDFObjectHandle box = page.getKey("/MediaBox");
  s.width_pt = box.getArrayItem(2).getNumericValue();
  s.height_pt = box.getArrayItem(3).getNumericValue();
  const std::string content = stream_text(page.getKey("/Contents"));
  // The image's "w 0 0 h x y cm" before "/ImgData Do".
  std::istringstream in(content.substr(0, content.find("/ImgData Do")));
  std::vector<double> nums;
  std::string tok;
  while (in >> tok) {
    char* end = nullptr;
    const double v = std::strtod(tok.c_str(), &end);
    if (end && *end == '\0') {
      nums.push_back(v);
    } else {
      if (tok == "cm" && nums.size() >= 6) {
        const std::size_t k = nums.size() - 6;
        s.image = {nums[k], nums[k + 1], nums[k + 2], nums[k + 3], nums[k + 4], nums[k + 5]};
      }
      nums.clear();
    }
  }
  QPDFObjectHandle form = page.getKey("/Resources").getKey("/XObject").getKey("/Cut");
  Affine m{1, 0, 0, 1, 0, 0};
  QPDFObjectHandle matrix = form.getDict().getKey("/Matrix");
  if (matrix.isArray()) {
    for (int i = 0; i < 6; ++i) m[i] = matrix.getArrayItem(i).getNumericValue();
  }
  s.die = drawn_path(stream_text(form), m);
  return s;
}

// The object mask of an art image (alpha above 10), its largest piece alone
// when `largest`.
cv::Mat object_of(const cv::Mat& rgba, bool largest) {
  std::vector<cv::Mat> ch;
  cv::split(rgba, ch);
  cv::Mat mask = ch[3] > 10;
  if (!largest) return mask;
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
  int best = 1;
  for (int l = 2; l < n; ++l) {
    if (stats.at<int>(l, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = l;
  }
  return labels == best;
}

// Least signed distance (pt, positive inside) of the mask's pixel centres
// from the die, the mask placed on the page as the PDF places the image.
double least_border_pt(const cv::Mat& mask, const StickerPage& s) {
  std::vector<cv::Point2f> die;
  for (const cv::Point2d& p : s.die) die.emplace_back(float(p.x), float(p.y));
  double least = 1e300;
  for (int y = 0; y < mask.rows; ++y) {
    for (int x = 0; x < mask.cols; ++x) {
      if (!mask.at<uchar>(y, x)) continue;
      // Only boundary pixels can be nearest to the die.
      const bool edge = x == 0 || y == 0 || x == mask.cols - 1 || y == mask.rows - 1 || !mask.at<uchar>(y, x - 1) ||
                        !mask.at<uchar>(y, x + 1) || !mask.at<uchar>(y - 1, x) || !mask.at<uchar>(y + 1, x);
      if (!edge) continue;
      const cv::Point2d q = apply(s.image, (x + 0.5) / mask.cols, 1.0 - (y + 0.5) / mask.rows);
      least = std::min(least, cv::pointPolygonTest(die, cv::Point2f(float(q.x), float(q.y)), true));
    }
  }
  return least;
}

cv::Mat blank(int w, int h) { return cv::Mat(h, w, CV_8UC4, cv::Scalar(0, 0, 0, 0)); }

const cv::Scalar kInk(40, 90, 200, 255);

cv::Mat disc_art() {
  cv::Mat img = blank(500, 500);
  cv::circle(img, {250, 250}, 150, kInk, cv::FILLED, cv::LINE_AA);
  return img;
}

// A disc with anti-aliased one-pixel spokes reaching 4 mm beyond it.
cv::Mat spokes_art() {
  cv::Mat img = blank(800, 800);
  cv::circle(img, {400, 400}, 180, kInk, cv::FILLED);
  for (int k = 0; k < 6; ++k) {
    const double a = k * CV_PI / 3 + 0.3;
    const cv::Point tip(400 + int((180 + 47) * std::cos(a)), 400 + int((180 + 47) * std::sin(a)));
    cv::line(img, {400, 400}, tip, kInk, 1, cv::LINE_AA);
  }
  return img;
}

cv::Mat star_art(int points, double inner) {
  cv::Mat img = blank(700, 700);
  std::vector<cv::Point> pts;
  for (int k = 0; k < 2 * points; ++k) {
    const double r = k % 2 == 0 ? 300 : 300 * inner;
    const double a = -CV_PI / 2 + k * CV_PI / points;
    pts.emplace_back(350 + int(std::lround(r * std::cos(a))), 350 + int(std::lround(r * std::sin(a))));
  }
  cv::fillPoly(img, std::vector<std::vector<cv::Point>>{pts}, kInk, cv::LINE_AA);
  return img;
}

cv::Mat bar_art(int w, int h) {
  cv::Mat img = blank(w + 40, h + 40);
  img(cv::Rect(20, 20, w, h)).setTo(kInk);
  return img;
}

// Art that fills its image to the edges.
cv::Mat edge_art() {
  cv::Mat img = blank(400, 300);
  img.setTo(kInk);
  return img;
}

cv::Mat two_blobs_art() {
  cv::Mat img = blank(800, 500);
  cv::circle(img, {250, 250}, 180, kInk, cv::FILLED, cv::LINE_AA);
  cv::circle(img, {650, 250}, 110, kInk, cv::FILLED, cv::LINE_AA);
  // A dot of 2.2 mm (26 px at 300 dpi), well under 1 % of the art.
  cv::circle(img, {250, 470}, 13, kInk, cv::FILLED, cv::LINE_AA);
  return img;
}

void write_job(const fs::path& hot, const std::string& id, const cv::Mat& art) {
  const fs::path p = hot / "queued" / id / "derived/rembg/original_rembg.png";
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(cv::imwrite(p.string(), art));
}

// The per-job lines of a creating_cutting_line run, by job id.
std::map<std::string, Json> job_lines(const ToolRun& run) {
  std::map<std::string, Json> out;
  for (const std::string& line : run.out_lines()) {
    if (!line.starts_with("PYMSG{")) continue;
    Json j = Json::parse(line.substr(5));
    if (j.contains("job_id") && j.contains("ok")) out[j["job_id"].get<std::string>()] = j;
  }
  return out;
}

ToolRun run_jobs(const fs::path& hot, const std::vector<std::string>& ids, Json option) {
  Json jobs = Json::array();
  for (const std::string& id : ids) jobs.push_back({{"job_id", id}});
  option["create_pdf"] = true;
  Json request = {{"req_id", "j"},
                  {"args", {{"type", "creating_cutting_line"}, {"hotfolder", hot.string()}, {"jobs", jobs},
                            {"option", option}, {"num_workers", 4}}}};
  return run_tool({"daemon"}, request.dump() + "\n");
}

TEST(StickerDieJudgeE2E, TheDieKeepsItsBorderAroundTheArtItFollows) {
  TempDir hot;
  struct Case {
    std::string id;
    cv::Mat art;
    double dpi;
  };
  const std::vector<Case> cases = {
      {"disc", disc_art(), 300},
      {"spokes", spokes_art(), 300},
      {"star5", star_art(5, 0.38), 300},
      {"star16", star_art(16, 0.55), 300},
      {"edges", edge_art(), 300},
      // 254 mm, 508 mm and 1.68 m long bars, 8 mm high.
      {"bar254", bar_art(3000, 94), 300},
      {"bar508", bar_art(3000, 47), 150},
      {"bar1680", bar_art(4762, 23), 72},
  };
  std::map<double, std::vector<std::string>> by_dpi;
  for (const Case& c : cases) {
    write_job(hot.path(), c.id, c.art);
    by_dpi[c.dpi].push_back(c.id);
  }
  constexpr double kOffsetMm = 2.0;
  std::map<std::string, Json> lines;
  for (const auto& [dpi, ids] : by_dpi) {
    ToolRun run = run_jobs(hot.path(), ids, {{"offset_mm", kOffsetMm}, {"dpi", dpi}});
    ASSERT_EQ(run.status, 0) << run.err;
    for (auto& [id, line] : job_lines(run)) lines[id] = line;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(lines.count(c.id)) << "no line";
    EXPECT_EQ(lines[c.id]["ok"], true) << lines[c.id];
    // One object each: nothing is left outside, so nothing to warn of.
    EXPECT_FALSE(lines[c.id].contains("warnings")) << lines[c.id];
    const StickerPage page = read_sticker(hot.path() / "queued" / c.id / "original.pdf");
    ASSERT_GT(page.die.size(), 50u);
    const double border_mm = least_border_pt(object_of(c.art, true), page) / kPtPerMm;
    EXPECT_GE(border_mm, kOffsetMm - 0.25);
    // A cut line is no wider than the art needs either.
    EXPECT_LE(border_mm, kOffsetMm + 0.1);
  }
}

TEST(StickerDieJudgeE2E, TheDieIsCentredOnTheArtAtEveryDpi) {
  TempDir hot;
  write_job(hot.path(), "d300", disc_art());
  write_job(hot.path(), "d72", disc_art());
  for (const auto& [id, dpi] : {std::pair{"d300", 300}, std::pair{"d72", 72}}) {
    SCOPED_TRACE(id);
    ToolRun run = run_jobs(hot.path(), {id}, {{"offset_mm", 2.0}, {"dpi", dpi}});
    ASSERT_EQ(run.status, 0) << run.err;
    const StickerPage page = read_sticker(hot.path() / "queued" / id / "original.pdf");
    double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
    for (const cv::Point2d& p : page.die) {
      min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
      min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
    }
    // The disc's own centre (its pixels' mean, pixel i covering i .. i + 1)
    // where the PDF places the image.
    const cv::Moments mo = cv::moments(object_of(disc_art(), true), true);
    const cv::Point2d art = apply(page.image, (mo.m10 / mo.m00 + 0.5) / 500, 1 - (mo.m01 / mo.m00 + 0.5) / 500);
    EXPECT_NEAR((min_x + max_x) / 2, art.x, 0.02 * kPtPerMm);
    EXPECT_NEAR((min_y + max_y) / 2, art.y, 0.02 * kPtPerMm);
    const double border_mm = least_border_pt(object_of(disc_art(), true), page) / kPtPerMm;
    EXPECT_GE(border_mm, 2.0 - 0.25);
  }
}

TEST(StickerDieJudgeE2E, EveryPieceLeftOutsideIsInTheJobLine) {
  TempDir hot;
  write_job(hot.path(), "two", two_blobs_art());
  ToolRun run = run_jobs(hot.path(), {"two"}, {{"offset_mm", 2.0}});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json line = job_lines(run)["two"];
  ASSERT_EQ(line["ok"], true) << run.out;
  ASSERT_TRUE(line.contains("warnings")) << line;
  ASSERT_EQ(line["warnings"].size(), 2u) << line;
  // Largest first: the second blob, then the 2.2 mm dot.
  EXPECT_TRUE(line["warnings"][0].get<std::string>().starts_with("Art left outside the cut line: ")) << line;
  // Their areas as the art's own mask counts them (alpha above 10).
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(object_of(two_blobs_art(), false), labels, stats, centroids, 8);
  ASSERT_EQ(n, 4);  // background, disc, blob, dot
  std::vector<double> areas;
  for (int l = 1; l < n; ++l) areas.push_back(stats.at<int>(l, cv::CC_STAT_AREA) / std::pow(300 / 25.4, 2));
  std::sort(areas.rbegin(), areas.rend());
  EXPECT_NEAR(std::stod(line["warnings"][0].get<std::string>().substr(31)), areas[1], 0.01);
  EXPECT_NEAR(std::stod(line["warnings"][1].get<std::string>().substr(31)), areas[2], 0.01);
  // The PDF agrees: both pieces lie outside its die, the disc inside it.
  const StickerPage page = read_sticker(hot.path() / "queued/two/original.pdf");
  EXPECT_GE(least_border_pt(object_of(two_blobs_art(), true), page) / kPtPerMm, 2.0 - 0.25);
  // The summary keeps the same list.
  const Json summary = Json::parse(read_file(hot.path() / "queued/two/two.json"));
  EXPECT_EQ(summary["result"]["warnings"], line["warnings"]);
}

TEST(StickerDieJudgeE2E, TargetSizeHoldsWhateverTheOptions) {
  TempDir hot;
  write_job(hot.path(), "t", spokes_art());
  const std::vector<Json> options = {
      {{"alpha_blur_mm", 3}, {"target_size_mm", 55}},
      {{"alpha_blur_mm", 3}, {"target_size_mm", 33}},
      {{"use_morphological_smooth", false}, {"target_size_mm", 40}},
      {{"cusp_round_mm", 2}, {"offset_mm", 4}, {"target_size_mm", 60}},
  };
  for (const Json& o : options) {
    SCOPED_TRACE(o.dump());
    ToolRun run = run_jobs(hot.path(), {"t"}, o);
    ASSERT_EQ(run.status, 0) << run.err;
    const StickerPage page = read_sticker(hot.path() / "queued/t/original.pdf");
    double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
    for (const cv::Point2d& p : page.die) {
      min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
      min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
    }
    const double larger_mm = std::max(max_x - min_x, max_y - min_y) / kPtPerMm;
    EXPECT_NEAR(larger_mm, o["target_size_mm"].get<double>(), 0.5);
  }
}

// ---- The image as the customer sent it: upright, in its own colours ----

using testing::with_png_chunk;
using testing::zlib_stored;

// The samples of the sticker PDF's image, row by row, RGB.
struct PdfImage {
  int width = 0, height = 0;
  std::string rgb;
};
PdfImage pdf_image(const fs::path& pdf) {
  QPDF doc;
  doc.processFile(pdf.string().c_str());
  QPDFObjectHandle page = doc.getAllPages().at(0);
  QPDFObjectHandle img = page.getKey("/Resources").getKey("/XObject").getKey("/ImgData");
  PdfImage out;
  out.width = img.getDict().getKey("/Width").getIntValueAsInt();
  out.height = img.getDict().getKey("/Height").getIntValueAsInt();
  out.rgb = stream_text(img);
  return out;
}

TEST(StickerDieJudgeE2E, TheStickerIsUprightAndInTheImagesOwnColours) {
  TempDir hot;
  // 300 wide and 200 high as stored, tagged to be turned 90° clockwise; a
  // block of AdobeRGB (40, 200, 60) in the stored top-left corner, the rest
  // of the art grey.
  cv::Mat art = blank(300, 200);
  art(cv::Rect(20, 20, 260, 160)).setTo(cv::Scalar(128, 128, 128, 255));
  art(cv::Rect(20, 20, 60, 60)).setTo(cv::Scalar(60, 200, 40, 255));
  std::vector<uchar> buf;
  ASSERT_TRUE(cv::imencode(".png", art, buf));
  std::string png(buf.begin(), buf.end());
  std::string exif("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
  png = with_png_chunk(png, "eXIf", exif);
  const std::string icc = read_file("/usr/share/color/icc/colord/AdobeRGB1998.icc");
  ASSERT_FALSE(icc.empty());
  png = with_png_chunk(png, "iCCP", std::string("Adobe RGB (1998)\0\0", 18) + zlib_stored(icc));
  const fs::path p = hot.path() / "queued/tagged/derived/rembg/original_rembg.png";
  fs::create_directories(p.parent_path());
  write_file_for_test(p, png);
  ToolRun run = run_jobs(hot.path(), {"tagged"}, {{"offset_mm", 2.0}});
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path pdf = hot.path() / "queued/tagged/original.pdf";
  const StickerPage page = read_sticker(pdf);
  // Upright: 200 wide and 300 high, the die portrait like the art.
  EXPECT_LT(page.width_pt, page.height_pt);
  const PdfImage img = pdf_image(pdf);
  ASSERT_EQ(img.width, 200);
  ASSERT_EQ(img.height, 300);
  ASSERT_EQ(img.rgb.size(), 200u * 300 * 3);
  // The stored top-left block is now at the top right, in sRGB numbers.
  auto px = [&](int x, int y) {
    const unsigned char* q = reinterpret_cast<const unsigned char*>(img.rgb.data()) + (y * 200 + x) * 3;
    return cv::Vec3i(q[0], q[1], q[2]);
  };
  const cv::Vec3i block = px(200 - 50, 50);
  EXPECT_NEAR(block[0], 0, 3);
  EXPECT_NEAR(block[1], 201, 3);
  EXPECT_NEAR(block[2], 37, 3);
  EXPECT_EQ(px(200 - 50, 250)[0], px(200 - 50, 250)[1]);  // grey stays grey

  // A profile that cannot be applied is not dropped silently.
  std::string junk(buf.begin(), buf.end());
  junk = with_png_chunk(junk, "iCCP", std::string("x\0\0", 3) + zlib_stored("not a profile"));
  const fs::path q = hot.path() / "queued/junk/derived/rembg/original_rembg.png";
  fs::create_directories(q.parent_path());
  write_file_for_test(q, junk);
  ToolRun second = run_jobs(hot.path(), {"junk"}, {{"offset_mm", 2.0}});
  ASSERT_EQ(second.status, 0) << second.err;
  const Json line = job_lines(second)["junk"];
  ASSERT_TRUE(line.contains("warnings")) << line;
  EXPECT_EQ(line["warnings"][0],
            "Colour profile of the image not applied (damaged or not RGB): its numbers are taken as sRGB");
}

}  // namespace
}  // namespace quorvane::testing
