// The per-bin nesting export through the built program: the nest_pdf command
// and the daemon's nest_to_pdf conversion, judged by qpdf --check, a Poppler
// render and the bins' /OCProperties.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "tests/mods/convert_pdf_svg/pdf_svg_runner_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

const std::string kA = std::string(32, 'a');  // layered, drawing outside its blocks
const std::string kB = std::string(32, 'b');  // layered, keys swapped, /Rotate 90, crop box
const std::string kC = std::string(32, 'c');  // no layers
// No folder is ever queued for this id, so a placement that names it finds no PDF. The 32 equal
// letters also make its shortened form in the log easy to expect.
const std::string kMissing = std::string(32, 'd');

// Source A, 100 x 50: green background outside the blocks; its blocks sit
// under a translation set before them; the Cut block opens with nested
// marked content.
LayeredPage source_a() {
  // The green fill covers the whole page, so it also lies beneath both blocks and shows through
  // when a layer is hidden. With the translation, red fills x 50 to 100 and y 0 to 25, and blue
  // fills the same width at y 25 to 50. PDF y grows upwards, so seen from the top blue comes
  // first.
  return {"0 1 0 rg 0 0 100 50 re f\n"
          "q 1 0 0 1 50 0 cm\n"
          "/OC /MC0 BDC 1 0 0 rg 0 0 50 25 re f EMC\n"
          "/OC /MC1 BDC /Span BMC 0 0 1 rg EMC 0 25 50 25 re f EMC\n"
          "Q\n",
          {{"MC0", "Print"}, {"MC1", "CutContour"}},
          "[0 0 100 50]"};
}

// Source B: media 120 x 80, crop [10 10 110 70], /Rotate 90 (left alone, as
// the cut line and the nesting leave it); the same keys name the other
// layers. Magenta lies outside the crop box.
void write_source_b(const fs::path& path) {
  // Inside the crop box blue covers x 10 to 60 and red x 60 to 110, with no background under them.
  // The magenta strip spans x 0 to 10, just left of the crop box, so any trace of it on a sheet
  // means the clip was lost.
  write_layered_pdf(path, {{"1 0 1 rg 0 0 10 80 re f\n"
                            "/OC /MC0 BDC 0 0 1 rg 10 10 50 60 re f EMC\n"
                            "/OC /MC1 BDC 1 0 0 rg 60 10 50 60 re f EMC\n",
                            {{"MC0", "CutContour"}, {"MC1", "Print"}},
                            "[0 0 120 80]"}});
  QPDF doc;
  doc.processFile(path.string().c_str());
  QPDFObjectHandle page = doc.getAllPages().at(0);
  page.replaceKey("/CropBox", QPDFObjectHandle::parse("[10 10 110 70]"));
  page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
  // QPDF reads objects from its input file on demand, so writing straight onto `path` would
  // destroy data that is still needed. The result goes to a neighbour file and replaces the source
  // by a rename once it is complete.
  const std::string tmp = path.string() + ".tmp";
  QPDFWriter w(doc, tmp.c_str());
  w.write();
  fs::rename(tmp, path);
}

// A hotfolder in a temporary directory, laid out as the tool expects it: sources in
// queued/<job>/original.pdf, nesting results in processing/nesting/<uuid>/<uuid>.json. Each test
// builds its own, so sheets and results of one test never reach another.
struct Hot {
  TempDir tmp;
  fs::path hot() const { return tmp.path() / "hot"; }
  fs::path nesting(const std::string& uuid) const { return hot() / "processing" / "nesting" / uuid; }
  // The uuid goes into the path unchecked, so pass plain names only; the test for a uuid with
  // separators builds its arguments without calling this.
  void write_result(const std::string& uuid, const Json& doc) const {
    fs::create_directories(nesting(uuid));
    std::ofstream(nesting(uuid) / (uuid + ".json")) << doc.dump();
  }
  Hot() {
    write_layered_pdf(hot() / "queued" / kA / "original.pdf", {source_a()});
    write_source_b(hot() / "queued" / kB / "original.pdf");
    // Source C is one black 40 x 40 pt square that fills its page, so a sample anywhere inside the
    // placed part reads black.
    PdfSpec c;
    c.pages[0].media_box = PdfBox{0, 0, 40, 40};
    c.pages[0].rects = {FilledRect{0, 0, 40, 40, 0, 0, 0}};
    write_pdf(hot() / "queued" / kC / "original.pdf", c);
  }
};

// One placement entry of a bin. The tests give x and y in millimetres from the sheet's top left,
// and `deg` turns counter-clockwise; the job id sits one level down, under sourceMetadata.
Json part(const std::string& job, double x, double y, double deg = 0) {
  return {{"x", x}, {"y", y}, {"deg", deg}, {"sourceMetadata", {{"job_id", job}}}};
}

// The plain JSON result line (the only stdout line that is an object).
Json plain_result(const std::string& out) {
  // Stays null when no line matches, and the last match wins when several do. The match is on the
  // prefix, so "success" must be the first key; daemon closing lines open with "req_id" and are
  // passed over. A last line without a newline is not looked at.
  Json found = nullptr;
  std::size_t start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = out.substr(start, nl - start);
    if (line.starts_with("{\"success\"")) found = Json::parse(line);
  }
  return found;
}

// Names the pixel by thresholds, above 200 as full and below 60 as empty, so slight rendering
// differences do not matter while a blend at an edge becomes "other". Coordinates are cut to whole
// pixels: 28.3465 + 25 samples column 53. Keep sample points well inside a shape and inside the
// bitmap, as nothing here checks the range.
std::string colour_at(const pdf::Bitmap& bmp, double x, double y_from_top) {
  const std::uint8_t* p = bmp.at(static_cast<int>(x), static_cast<int>(y_from_top));
  auto hi = [](int v) { return v > 200; };
  auto lo = [](int v) { return v < 60; };
  if (hi(p[0]) && hi(p[1]) && hi(p[2])) return "white";
  if (hi(p[0]) && lo(p[1]) && lo(p[2])) return "red";
  if (lo(p[0]) && hi(p[1]) && lo(p[2])) return "green";
  if (lo(p[0]) && lo(p[1]) && hi(p[2])) return "blue";
  if (lo(p[0]) && lo(p[1]) && lo(p[2])) return "black";
  if (hi(p[0]) && lo(p[1]) && hi(p[2])) return "magenta";
  return "other";
}

// Repeated names are kept, which lets callers notice a layer that was registered twice.
std::vector<std::string> layer_names(const fs::path& pdf_path) {
  auto doc = pdf::open_document(pdf_path);
  std::vector<std::string> names;
  for (const pdf::LayerEntry& e : pdf::list_layers(*doc)) names.push_back(e.name);
  return names;
}

// A copy of `pdf_path` whose default configuration hides the layer `name`.
fs::path with_layer_off(const fs::path& pdf_path, const std::string& name, const fs::path& out) {
  QPDF doc;
  doc.processFile(pdf_path.string().c_str());
  QPDFObjectHandle props = doc.getRoot().getKey("/OCProperties");
  QPDFObjectHandle d = props.getKey("/D");
  // Both arrays are rebuilt from the full group list, so each group ends up in exactly one of
  // them, whatever the file said before. A name that matches no group hides nothing, and the input
  // file itself is not changed.
  QPDFObjectHandle on = QPDFObjectHandle::newArray(), off = QPDFObjectHandle::newArray();
  for (QPDFObjectHandle g : props.getKey("/OCGs").getArrayAsVector()) {
    (g.getKey("/Name").getUTF8Value() == name ? off : on).appendItem(g);
  }
  d.replaceKey("/ON", on);
  d.replaceKey("/OFF", off);
  QPDFWriter w(doc, out.string().c_str());
  w.write();
  return out;
}

// At scale 1.0 one pixel is one PDF point, so the sample positions in the tests can be written in
// points.
pdf::Bitmap render(const fs::path& pdf_path) {
  return pdf::PdfRenderDocument(pdf_path).page(0).render_rgb(1.0);
}

// Points per millimetre, 72 / 25.4 rounded to five decimals.
constexpr double kMm = 2.83465;

// Builds two bins from three kinds of source and judges the sheets by sampled colours. Each sample
// is the part's top-left corner plus an offset in points inside that part, so a wrong place, turn,
// clip or layer changes the colour that is read.
TEST(NestPdfE2e, BinsDrawEveryPartAtItsPlaceWithItsLayers) {
  Hot h;
  // A 200 x 100 mm board, coordinates in millimetres.
  h.write_result("abc", {{"board_mm", {{"w", 200}, {"h", 100}}},
                         {"bins",
                          {{"0", {part(kA, 10, 10), part(kB, 100, 10), part(kA, 10, 50, 90), part(kC, 160, 10)}},
                           {"1", {part(kA, 0, 0)}}}}});
  Json args = {{"uuid", "abc"}, {"hotfolder_base", h.hot().string()}};
  ToolRun run = run_tool({"nest_pdf", "--json", args.dump()});
  ASSERT_EQ(run.status, 0) << run.err;
  fs::path out = h.nesting("abc") / "output";
  Json result = plain_result(run.out);
  EXPECT_EQ(result, Json({{"success", true},
                          {"files", {(out / "abc_bin_0.pdf").string(), (out / "abc_bin_1.pdf").string()}},
                          {"bin_count", 2},
                          {"placed", 5},
                          {"skipped", 0},
                          {"failed", 0}}));
  // The comparison of parsed values cannot see spacing, so the raw text is checked too: a space
  // follows each colon, as a host reading the line may expect.
  EXPECT_THAT(run.out, HasSubstr("{\"success\": true, \"files\": [\""));
  EXPECT_THAT(run.err, HasSubstr("[nest_pdf] 시트: 200.0x100.0mm"));
  EXPECT_THAT(run.err, HasSubstr("[nest_pdf] OCG 레이어 2개 등록"));
  for (const char* f : {"abc_bin_0.pdf", "abc_bin_1.pdf"}) {
    QpdfCheck check = qpdf_check(out / f);
    EXPECT_TRUE(check.ok()) << f << ": " << check.output;
  }
  // One group per layer name, though the two files use the keys the other
  // way round.
  EXPECT_THAT(layer_names(out / "abc_bin_0.pdf"), UnorderedElementsAre("Print", "CutContour"));

  pdf::Bitmap page = render(out / "abc_bin_0.pdf");
  // 200 mm x 2.83465 is 566.93, which makes 567 pixels. If this fails, the sample positions below
  // mean nothing, hence the assertion.
  ASSERT_EQ(page.width, 567);
  // A's corner lies at 28.35 pt both ways. The red sample at (75, 37) from the top is source point
  // (75, 13), inside the red block only if the translation set before the blocks was kept.
  const double ax = 10 * kMm, ay = 10 * kMm;
  EXPECT_EQ(colour_at(page, ax + 25, ay + 25), "green");  // drawn outside the blocks
  EXPECT_EQ(colour_at(page, ax + 75, ay + 37), "red");    // Print, under the outer translation
  EXPECT_EQ(colour_at(page, ax + 75, ay + 12), "blue");   // Cut, after nested marked content
  // B is placed by its media box, unturned, and clipped to its crop box.
  const double bx = 100 * kMm, by = 10 * kMm;
  EXPECT_EQ(colour_at(page, bx + 35, by + 40), "blue");
  EXPECT_EQ(colour_at(page, bx + 85, by + 40), "red");
  EXPECT_EQ(colour_at(page, bx + 5, by + 40), "white");   // the magenta outside the crop box
  EXPECT_EQ(colour_at(page, bx + 35, by + 5), "white");   // inside the media box, outside the crop
  // A turned 90 degrees counter-clockwise: 50 wide, 100 high, its right half on top.
  const double rx = 10 * kMm, ry = 50 * kMm;
  // Turning the 100 x 50 page maps source (x, y) to (50 - y, x), counted from the bottom left. The
  // sample 12 across and 25 down is thus source (75, 38), which is blue; 37 across gives (75, 13),
  // red; 25 across and 75 down gives (25, 25), green.
  EXPECT_EQ(colour_at(page, rx + 12, ry + 25), "blue");
  EXPECT_EQ(colour_at(page, rx + 37, ry + 25), "red");
  EXPECT_EQ(colour_at(page, rx + 25, ry + 75), "green");
  EXPECT_EQ(colour_at(page, 160 * kMm + 20, 10 * kMm + 20), "black");  // the unlayered part

  // Hiding Print hides the red of both sources and nothing else.
  pdf::Bitmap hidden = render(with_layer_off(out / "abc_bin_0.pdf", "Print", h.tmp.path() / "off.pdf"));
  EXPECT_EQ(colour_at(hidden, ax + 75, ay + 37), "green");  // the background beneath
  // B has no fill under its red block, so the bare sheet shows here, while A shows its green. Both
  // turning at once proves that the two sources share one Print group, although their keys differ.
  EXPECT_EQ(colour_at(hidden, bx + 85, by + 40), "white");
  EXPECT_EQ(colour_at(hidden, ax + 75, ay + 12), "blue");
  EXPECT_EQ(colour_at(hidden, bx + 35, by + 40), "blue");
  EXPECT_EQ(colour_at(hidden, ax + 25, ay + 25), "green");
}

// Bin 0 mixes one good placement with four that cannot be drawn: an unknown job, an empty id, an
// id with a path in it and an entry without a job. Bin 1 is complete. The good parts must still be
// drawn, yet the run must end with status 1.
TEST(NestPdfE2e, LostPlacementsAreCountedAndNotACleanSuccess) {
  Hot h;
  h.write_result("lost", {{"bins",
                           {{"0", {part(kA, 10, 10), part(kMissing, 50, 10), part("", 90, 10),
                                   part("../" + kA, 90, 50), {{"x", "wide"}}}},
                            {"1", {part(kC, 0, 0)}}}}});
  Json args = {{"uuid", "lost"}, {"hotfolder_base", h.hot().string()}};
  ToolRun run = run_tool({"nest_pdf", "--json", args.dump()});
  EXPECT_EQ(run.status, 1);
  fs::path out = h.nesting("lost") / "output";
  Json result = plain_result(run.out);
  EXPECT_EQ(result["success"], false);
  // Both sheets are written and listed even though bin 0 lacks parts; only incomplete_bins tells
  // the caller which sheet not to trust.
  EXPECT_EQ(result["files"], Json({(out / "lost_bin_0.pdf").string(), (out / "lost_bin_1.pdf").string()}));
  EXPECT_EQ(result["placed"], 2);
  // The four lost entries are split evenly between the two counters, and the error text gives
  // their sum, 2 + 2 = 4.
  EXPECT_EQ(result["skipped"], 2);
  EXPECT_EQ(result["failed"], 2);
  EXPECT_EQ(result["incomplete_bins"], Json({"0"}));
  EXPECT_THAT(result["error"].get<std::string>(), HasSubstr("4 placement(s) not placed"));
  EXPECT_THAT(run.err, HasSubstr("[nest_pdf] ⚠ PDF 없음: dddddddd..."));
  EXPECT_TRUE(qpdf_check(out / "lost_bin_0.pdf").ok());
  EXPECT_FALSE(fs::exists(h.hot() / "queued" / "lost_bin_0.pdf"));
}

TEST(NestPdfE2e, AnswersEveryPathWithItsResultLine) {
  Hot h;
  // A null `doc` writes no result file, which is how the missing-JSON case is set up. Cases share
  // one hotfolder, so each needs its own uuid.
  auto run_with = [&](const std::string& uuid, const Json& doc) {
    if (!doc.is_null()) h.write_result(uuid, doc);
    Json args = {{"uuid", uuid}, {"hotfolder_base", h.hot().string()}};
    return run_tool({"nest_pdf", "--json", args.dump()});
  };
  {
    SCOPED_TRACE("no bins");
    ToolRun run = run_with("empty", {{"bins", Json::object()}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(plain_result(run.out), Json({{"success", true}, {"files", Json::array()}, {"bin_count", 0},
                                          {"placed", 0}, {"skipped", 0}, {"failed", 0}}));
    EXPECT_THAT(run.err, HasSubstr("[nest_pdf] 경고: bins가 비어있습니다."));
    // The output folder is made even when there is nothing to put in it.
    EXPECT_TRUE(fs::is_directory(h.nesting("empty") / "output"));
  }
  {
    SCOPED_TRACE("no JSON");
    ToolRun run = run_with("nojson", nullptr);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, HasSubstr("{\"success\": false, \"error\": \"JSON not found\"}\n"));
    EXPECT_THAT(run.err, HasSubstr("[nest_pdf] 오류: JSON 없음 - "));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("[nest_pdf] JSON: ")));
  }
  {
    SCOPED_TRACE("a later bin fails: the saved one is listed");
    // Bin 1 holds the number 5 instead of a list, so the failure comes after bin 0 has been saved.
    // That file must stay in the answer, or the caller would not learn that it exists.
    ToolRun run = run_with("half", {{"bins", {{"0", {part(kC, 0, 0)}}, {"1", 5}}}});
    EXPECT_EQ(run.status, 1);
    Json result = plain_result(run.out);
    EXPECT_EQ(result["success"], false);
    EXPECT_EQ(result["files"], Json({(h.nesting("half") / "output" / "half_bin_0.pdf").string()}));
    EXPECT_THAT(result["error"].get<std::string>(), HasSubstr("bin 1 must be a list"));
  }
  {
    SCOPED_TRACE("a board too large for a page");
    // 6000 mm is about 17008 pt, over the limit of 14400 pt, which is reached near 5080 mm. The
    // bin is empty, so only the page size can cause the error.
    ToolRun run = run_with("huge", {{"board_mm", {{"w", 6000}, {"h", 400}}}, {"bins", {{"0", Json::array()}}}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(plain_result(run.out)["error"], "Page size must be between 3 and 14400 PDF units");
  }
  {
    SCOPED_TRACE("a bin key with separators stays in the output folder");
    // Each slash becomes an underscore and the dots stay, so "../x/y" turns into ".._x_y" and can
    // no longer name another folder.
    ToolRun run = run_with("keys", {{"bins", {{"../x/y", {part(kC, 0, 0)}}}}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(h.nesting("keys") / "output" / "keys_bin_.._x_y.pdf"));
  }
  {
    SCOPED_TRACE("a uuid that is no plain name");
    Json args = {{"uuid", "../abc"}, {"hotfolder_base", h.hot().string()}};
    ToolRun run = run_tool({"nest_pdf", "--json", args.dump()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(plain_result(run.out)["success"], false);
  }
  {
    SCOPED_TRACE("no uuid through the command");
    Json args = {{"hotfolder_base", h.hot().string()}};
    ToolRun run = run_tool({"nest_pdf", "--json", args.dump()});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(plain_result(run.out)["error"].get<std::string>(), HasSubstr("uuid must be text"));
  }
}

// Runs the two conversions in sequence: creating_cutting_line turns an image into a layered PDF,
// then nest_to_pdf places that PDF beside source A. It shows that the nesting accepts what the
// tool itself produces, not only hand-written fixtures.
TEST(NestPdfE2e, DaemonConversionOnAStickerJobFromTheCutLineRoad) {
  Hot h;
  // The layered sticker PDF of an image job, made by creating_cutting_line.
  const std::string job = "0123456789abcdef0123456789abcd35";
  const fs::path png = h.hot() / "queued" / job / "derived/rembg/original_rembg.png";
  fs::create_directories(png.parent_path());
  // A fully transparent canvas with one opaque disc of radius 150 px, the shape expected of a
  // picture whose background has been removed.
  cv::Mat img(400, 400, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::circle(img, {200, 200}, 150, cv::Scalar(30, 60, 200, 255), cv::FILLED);
  ASSERT_TRUE(cv::imwrite(png.string(), img));
  Json cut = {{"type", "creating_cutting_line"},
              {"hotfolder", h.hot().string()},
              {"jobs", Json::array({{{"job_id", job}}})},
              {"option", {{"create_pdf", true}, {"target_size_mm", 40}, {"offset_mm", 2}}}};
  ASSERT_EQ(run_tool({"convert", "-j", cut.dump()}).status, 0);
  std::vector<std::string> sticker_layers = layer_names(h.hot() / "queued" / job / "original.pdf");
  // With no sticker layers the expected set below would shrink to A's two names, and the check
  // would say nothing about the sticker.
  ASSERT_FALSE(sticker_layers.empty());

  h.write_result("run35", {{"bins", {{"0", {part(job, 10, 10), part(job, 60, 10, 45), part(kA, 120, 10)}}}}});
  Json req = {{"req_id", "r1"},
              {"cmd", "convert"},
              {"args", {{"type", "nest_to_pdf"}, {"uuid", "run35"}, {"hotfolder_base", h.hot().string()}}}};
  Json bad = {{"req_id", "r2"},
              {"cmd", "convert"},
              {"args", {{"type", "nest_to_pdf"}, {"uuid", "../run35"}, {"hotfolder_base", h.hot().string()}}}};
  // Both requests go to one daemon process, the good one first. Each must get its own closing line
  // with its own exit code, so the refused uuid may not disturb the other answer.
  ToolRun run = run_tool({"daemon"}, req.dump() + "\n" + bad.dump() + "\n");
  EXPECT_THAT(run.err, HasSubstr("[convert:nest_to_pdf] 변환 시작"));
  EXPECT_THAT(run.err, HasSubstr("  UUID: run35"));
  EXPECT_THAT(run.err, HasSubstr("[convert:nest_to_pdf] 완료!"));
  EXPECT_THAT(run.out, HasSubstr("{\"req_id\": \"r1\", \"_done\": true, \"exit_code\": 0}"));
  EXPECT_THAT(run.out, HasSubstr("{\"req_id\": \"r2\", \"_done\": true, \"exit_code\": 1}"));
  fs::path bin = h.nesting("run35") / "output" / "run35_bin_0.pdf";
  Json result = plain_result(run.out);
  // plain_result keeps the last match, so a result line printed for the refused second request
  // would replace this one and fail the check.
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["files"], Json({bin.string()}));
  EXPECT_TRUE(qpdf_check(bin).ok()) << qpdf_check(bin).output;
  // The sticker's layers and A's, each name once.
  std::set<std::string> expected(sticker_layers.begin(), sticker_layers.end());
  expected.insert({"Print", "CutContour"});
  std::vector<std::string> names = layer_names(bin);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  // The set comparison hides repeats; equal sizes rule them out, though the sticker is placed
  // twice.
  EXPECT_EQ(names.size(), expected.size());
  // The disc's centre is inked in both placements.
  pdf::Bitmap page = render(bin);
  auto inked = [&](double x, double y) { return colour_at(page, x, y) != "white"; };
  // With 40 mm plus a 2 mm offset on each side the sticker measures 44 mm, so its centre is 22 mm
  // from its corner. Turned by 45 degrees its box grows to 44 x 1.414 = 62.2 mm, which puts the
  // centre near 31 mm.
  EXPECT_TRUE(inked(10 * kMm + 22 * kMm, 10 * kMm + 22 * kMm));
  EXPECT_TRUE(inked(60 * kMm + 31 * kMm, 10 * kMm + 31 * kMm));
  // The first part starts at 28 pt, so this corner must be bare; it shows that the inked samples
  // are not due to a filled sheet.
  EXPECT_EQ(colour_at(page, 5, 5), "white");
}

}  // namespace
}  // namespace quorvane::testing
