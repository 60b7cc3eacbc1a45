// Board sheets of customer pages whose boxes are not a plain media box at
// the origin (a crop box inside it, a trim box only, a media box off (0, 0)
// or around it, /UserUnit 2), sized the way the host guide says: from
// extract_pdf_dims. Both production roads (the sheet with `production`, and
// a plain sheet then sticker_production_pdf) must put each die and each
// art where the customer drew them, at 100 %; the plates are the judge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "tests/support/separations.hpp"
#include "tests/support/sticker_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr double kPt = 72.0 / 25.4;
const double kW = 60 * kPt, kH = 40 * kPt;  // the sticker, on paper
const char* kSrgb = "/usr/share/color/icc/colord/sRGB.icc";

// One customer page: its page entries, where the sticker's lower-left
// corner lies in user space, and the user unit the content is written in.
struct Variant {
  std::string name;
  std::string boxes;
  double ox = 0, oy = 0;
  double unit = 1;
};

std::string n(double v) { return format_float(std::round(v * 1e4) / 1e4); }

const std::vector<Variant>& variants() {
  static const std::vector<Variant> all = {
      {"plain", "/MediaBox [0 0 " + n(kW) + " " + n(kH) + "]"},
      {"crop inset 10 pt", "/MediaBox [0 0 " + n(kW + 20) + " " + n(kH + 20) + "] /CropBox [10 10 " + n(kW + 10) +
                               " " + n(kH + 10) + "]",
       10, 10},
      {"media off the origin", "/MediaBox [100 200 " + n(100 + kW) + " " + n(200 + kH) + "]", 100, 200},
      {"media and crop off the origin",
       "/MediaBox [90 190 " + n(110 + kW) + " " + n(210 + kH) + "] /CropBox [100 200 " + n(100 + kW) + " " +
           n(200 + kH) + "]",
       100, 200},
      {"media around the origin", "/MediaBox [" + n(-kW / 2) + " " + n(-kH / 2) + " " + n(kW / 2) + " " + n(kH / 2) + "]",
       -kW / 2, -kH / 2},
      {"user unit 2", "/MediaBox [0 0 " + n(kW / 2) + " " + n(kH / 2) + "] /UserUnit 2", 0, 0, 2},
      {"user unit 2 with a crop box",
       "/MediaBox [-10 -10 " + n(kW / 2 + 10) + " " + n(kH / 2 + 10) + "] /CropBox [0 0 " + n(kW / 2) + " " +
           n(kH / 2) + "] /UserUnit 2",
       0, 0, 2},
  };
  return all;
}

// The art: a yellow plate 12 pt inside the sticker's edge; the die: a
// magenta line 5 pt inside it on the "CutContour" layer (an offset of
// `die_out` moves its right edge that far beyond the page's box).
void write_customer_pdf(const fs::path& path, const Variant& v, double die_out = 0) {
  const double u = 1 / v.unit;
  auto rect = [&](double x0, double y0, double x1, double y1) {
    return n((v.ox + x0) * u) + " " + n((v.oy + y0) * u) + " " + n((x1 - x0) * u) + " " + n((y1 - y0) * u) + " re";
  };
  const std::string content = "q 0 0 1 0 k " + rect(12, 12, kW - 12, kH - 12) + " f Q\n/OC /MC0 BDC q 0 1 0 0 K " +
                              n(1 * u) + " w " + rect(5, 5, kW - 5 + die_out, kH - 5) + " S Q EMC\n";
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle group = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (CutContour) >>"));
  QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page " + v.boxes + " >>");
  QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
  props.replaceKey("/MC0", group);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/Properties", props);
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
  pdf.addPage(pdf.makeIndirectObject(page), false);
  QPDFObjectHandle ocp = QPDFObjectHandle::newDictionary();
  ocp.replaceKey("/OCGs", QPDFObjectHandle::newArray({group}));
  ocp.replaceKey("/D", QPDFObjectHandle::parse("<< /BaseState /ON >>"));
  pdf.getRoot().replaceKey("/OCProperties", ocp);
  fs::create_directories(path.parent_path());
  QPDFWriter w(pdf, path.string().c_str());
  w.write();
}

std::string file_text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Json production_options() { return {{"die_name", "Die"}, {"kiss_name", "Kiss"}, {"srgb_profile_path", kSrgb}}; }

// The largest distance between two extents' edges.
double miss(const Extent& got, const Extent& want) {
  if (got.empty()) return 1e9;
  return std::max({std::abs(got.x0 - want.x0), std::abs(got.y0 - want.y0), std::abs(got.x1 - want.x1),
                   std::abs(got.y1 - want.y1)});
}

TEST(BoardSheetFramesE2E, EveryPageBoxPrintsAndCutsAtItsSizeOnBothProductionRoads) {
  TempDir tmp;
  Json files = Json::array();
  for (std::size_t i = 0; i < variants().size(); ++i) {
    const fs::path pdf = tmp.path() / ("job" + std::to_string(i)) / "original.pdf";
    write_customer_pdf(pdf, variants()[i]);
    files.push_back(pdf.string());
  }
  // The host sizes every rectangle from extract_pdf_dims.
  const DaemonAnswer dims = ask_daemon({{"type", "extract_pdf_dims"}, {"files", files}}, "d");
  ASSERT_EQ(dims.exit_code, 0) << dims.err;
  Json results = Json::array();
  for (const Json& line : dims.results)
    if (line.value("event", "") == "pdf_dims") results.push_back(line.at("data"));
  ASSERT_EQ(results.size(), variants().size());
  Json items = Json::array();
  const double cell = 70;
  for (std::size_t i = 0; i < variants().size(); ++i) {
    SCOPED_TRACE(variants()[i].name);
    const Json& page = results[i].at("pages").at(0);
    EXPECT_EQ(page.at("width_mm"), 60.0) << to_json(results[i]);
    EXPECT_EQ(page.at("height_mm"), 40.0) << to_json(results[i]);
    const std::string folder = fs::path(files[i].get<std::string>()).parent_path().string();
    items.push_back({{"folder", folder},
                     {"x", 5 + cell * static_cast<double>(i)},
                     {"y", 5},
                     {"w", page.at("width_mm")},
                     {"h", page.at("height_mm")}});
    // A second row turned a quarter: the rectangle is the turned page's.
    items.push_back({{"folder", folder},
                     {"x", 5 + cell * static_cast<double>(i)},
                     {"y", 55},
                     {"w", page.at("height_mm")},
                     {"h", page.at("width_mm")},
                     {"rot", 90}});
  }
  const Json sheet = {{"type", "creating_sheet_nest_pdf"},
                      {"items", items},
                      {"sheet_w_mm", 5 + cell * static_cast<double>(variants().size())},
                      {"sheet_h_mm", 120}};
  const fs::path board = tmp.path() / "out" / "board.pdf";
  const fs::path one_request = tmp.path() / "out" / "production.pdf";
  const fs::path two_requests = tmp.path() / "out" / "production_of_board.pdf";
  Json plain = sheet, with_production = sheet;
  plain["output_path"] = board.string();
  with_production["output_path"] = one_request.string();
  with_production["production"] = production_options();
  DaemonAnswer a = ask_daemon(plain, "b");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.result().at("count"), 2 * variants().size());
  a = ask_daemon(with_production, "p");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.result().at("production").at("counts").at("Die"), 2 * variants().size());
  Json second = production_options();
  second.update({{"type", "sticker_production_pdf"}, {"input", board.string()}, {"output", two_requests.string()}});
  a = ask_daemon(second, "s");
  ASSERT_EQ(a.exit_code, 0) << a.err;

  const auto sheet_plates = inked_plates(board);
  for (const fs::path& made : {one_request, two_requests}) {
    SCOPED_TRACE(made.filename().string());
    const auto plates = inked_plates(made);
    ASSERT_TRUE(plates.contains("Die") && plates.contains("Yellow"));
    for (std::size_t k = 0; k < 2 * variants().size(); ++k) {
      const std::size_t i = k / 2;
      const bool turned = k % 2 == 1;
      SCOPED_TRACE(variants()[i].name + (turned ? ", turned" : ""));
      const double x = (5 + cell * static_cast<double>(i)) * kPt, y = (turned ? 55 : 5) * kPt;
      const double w = turned ? kH : kW, h = turned ? kW : kH;
      const Extent window{x - 10, y - 10, x + w + 10, y + h + 10};
      // The die's 1 pt line 5 pt inside the sticker, the art 12 pt inside.
      const Extent die{x + 4.5, y + 4.5, x + w - 4.5, y + h - 4.5};
      const Extent art{x + 12, y + 12, x + w - 12, y + h - 12};
      EXPECT_LE(miss(plates.at("Die").extent(window), die), 1.0) << "the die";
      EXPECT_LE(miss(plates.at("Yellow").extent(window), art), 1.0) << "the art";
      EXPECT_LE(miss(sheet_plates.at("Yellow").extent(window), art), 1.0) << "the board sheet's art";
      EXPECT_LE(miss(sheet_plates.at("Magenta").extent(window), die), 1.0) << "the board sheet's die";
      EXPECT_TRUE(plates.at("Magenta").extent(window).empty()) << "the customer's die line printed";
    }
  }
}

// A die that reaches beyond the page's box is clipped on the board sheet:
// production would cut where nothing is printed, so it fails naming the part.
TEST(BoardSheetFramesE2E, ProductionRefusesADieOutsideItsPartsPlacedBox) {
  TempDir tmp;
  const fs::path good = tmp.path() / "good" / "original.pdf";
  const fs::path wide = tmp.path() / "wide" / "original.pdf";
  write_customer_pdf(good, variants()[1]);
  write_customer_pdf(wide, variants()[1], 12);  // 7 pt beyond the crop box, inside the media box
  Json items = Json::array();
  for (const fs::path& p : {good, wide})
    items.push_back({{"folder", p.parent_path().string()}, {"x", 5 + 70.0 * static_cast<double>(items.size())},
                     {"y", 5}, {"w", 60}, {"h", 40}});
  const fs::path out = tmp.path() / "out" / "production.pdf";
  const DaemonAnswer a = ask_daemon({{"type", "creating_sheet_nest_pdf"},
                                     {"items", items},
                                     {"output_path", out.string()},
                                     {"sheet_w_mm", 145},
                                     {"sheet_h_mm", 50},
                                     {"production", production_options()}},
                                    "p");
  EXPECT_EQ(a.exit_code, 1);
  ASSERT_FALSE(a.results.empty()) << a.err;
  EXPECT_EQ(a.result().at("ok"), false);
  const std::string error = a.result().at("error").get<std::string>();
  EXPECT_THAT(error, HasSubstr("완칼 선이 배치된 페이지 상자 밖에 있습니다: 배치 1 (wide) "));
  EXPECT_THAT(error, ::testing::Not(HasSubstr("(good)")));
  EXPECT_FALSE(fs::exists(out));
}

// A page beyond the order is left off with its reason; a page that is no
// whole number is refused naming the item, and nothing is written.
TEST(BoardSheetFramesE2E, PageIndicesOutsideTheOrderAreSkippedAndOthersRefused) {
  TempDir tmp;
  QPDF pdf;
  pdf.emptyPDF();
  for (int i = 0; i < 3; ++i) {
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>");
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "0 0 1 0 k 10 10 80 80 re f\n"));
    pdf.addPage(pdf.makeIndirectObject(page), false);
  }
  const fs::path src = tmp.path() / "order" / "original.pdf";
  fs::create_directories(src.parent_path());
  {
    QPDFWriter w(pdf, src.string().c_str());
    w.write();
  }
  auto item = [&](const Json& page) {
    Json i = {{"folder", src.parent_path().string()}, {"x", 5}, {"y", 5}, {"w", 30}, {"h", 30}};
    if (!page.is_null()) i["page"] = page;
    return i;
  };
  const fs::path out = tmp.path() / "out" / "board.pdf";
  Json args = {{"type", "creating_sheet_nest_pdf"},
               {"output_path", out.string()},
               {"sheet_w_mm", 100},
               {"sheet_h_mm", 100},
               {"items", Json::array({item(2), item(3), item(7), item(-1), item(2.0), item(nullptr),
                                      item(std::int64_t{1} << 40)})}};
  DaemonAnswer a = ask_daemon(args, "b");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.result().at("count"), 3);
  const Json skipped = a.result().at("skipped");
  ASSERT_EQ(skipped.size(), 4u) << to_json(a.result());
  EXPECT_EQ(skipped[0].at("index"), 1);
  EXPECT_EQ(skipped[0].at("reason"), "page 3 out of range (3 pages)");
  EXPECT_EQ(skipped[1].at("index"), 2);
  EXPECT_EQ(skipped[1].at("reason"), "page 7 out of range (3 pages)");
  EXPECT_EQ(skipped[2].at("index"), 3);
  EXPECT_EQ(skipped[2].at("reason"), "page -1 out of range (3 pages)");
  EXPECT_EQ(skipped[3].at("index"), 6);
  EXPECT_EQ(skipped[3].at("reason"), "page 1099511627776 out of range (3 pages)");
  const std::string before = file_text_of(out);

  for (const Json& bad : {Json("1"), Json(1.5), Json(true)}) {
    SCOPED_TRACE(to_json(bad));
    args["items"] = Json::array({item(0), item(bad)});
    a = ask_daemon(args, "r");
    EXPECT_EQ(a.exit_code, 1);
    ASSERT_FALSE(a.results.empty()) << a.err;
    EXPECT_EQ(a.result().at("ok"), false);
    EXPECT_THAT(a.result().at("error").get<std::string>(), HasSubstr("item 1: page must be a whole number"));
    EXPECT_EQ(file_text_of(out), before) << "the earlier sheet is kept";
  }
}

// The nesting road takes a page's units as points all the way to the sheet:
// a /UserUnit 2 page would be cut and printed at half its size, so its job
// fails at the cut-line step, saying why.
TEST(BoardSheetFramesE2E, TheNestingRoadRefusesAPageOfAnotherUserUnit) {
  TempDir tmp;
  const std::string job = "0123456789abcdef0123456789abc710";
  write_customer_pdf(tmp.path() / "hot" / "queued" / job / "original.pdf", variants()[5]);
  const ToolRun run = run_tool(
      {"daemon"}, convert_request("s", {{"type", "pdf_to_svg"}, {"hotfolder_dir", (tmp.path() / "hot").string()},
                                        {"ratio", 0.1}}));
  EXPECT_THAT(run.out, HasSubstr("/UserUnit 2 is not supported on this road"));
  bool job_failed = false;
  for (const std::string& line : run.out_lines()) {
    if (!line.starts_with("PYMSG{")) continue;
    const Json j = Json::parse(line.substr(5));
    if (j.value("job_id", "") == job) job_failed = j.at("ok") == false;
  }
  EXPECT_TRUE(job_failed) << run.out;
  const fs::path svg = tmp.path() / "hot" / "queued" / job / "derived" / "svg";
  EXPECT_TRUE(!fs::exists(svg) || fs::is_empty(svg)) << "no cut line made";
}

}  // namespace
}  // namespace quorvane::testing
