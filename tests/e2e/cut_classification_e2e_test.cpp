// Which strokes are cut and which are art, through the daemon, judged from
// Ghostscript's tiffsep plates: customers' files of the shapes design tools
// write (shop layer names, a CutContour spot beside art strokes, a page
// frame, a filled cut, a perforation line), the program's own sticker PDFs
// with renamed cut layers, and a kiss cut through keyring finishing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "tests/support/nested_sheet.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/qpdf_fixture.hpp"
#include "tests/support/separations.hpp"
#include "tests/support/sticker_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tiny_model.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const char* kSrgb = "/usr/share/color/icc/colord/sRGB.icc";

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using testing::stream_text;

// A customer's one-page PDF, 100 x 100 pt: `content` with the layers
// `layers` (property name -> layer name, declared in the catalog) and the
// spot colours /CS0 CutContour (alternate magenta) and /CS1 PerfCutContour.
fs::path write_customer_pdf(const fs::path& path, const std::string& content,
                            const std::vector<std::pair<std::string, std::string>>& layers = {}) {
  QPDF pdf;
  pdf.emptyPDF();
  auto separation = [&pdf](const char* name, const char* c1) {
    QPDFObjectHandle fn = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        std::string("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 ") + c1 + " /N 1 >>"));
    return QPDFObjectHandle::newArray(
        {QPDFObjectHandle::newName("/Separation"), QPDFObjectHandle::newName(std::string("/") + name),
         QPDFObjectHandle::newName("/DeviceCMYK"), fn});
  };
  auto spaces = QPDFObjectHandle::newDictionary();
  spaces.replaceKey("/CS0", separation("CutContour", "[0 1 0 0]"));
  spaces.replaceKey("/CS1", separation("PerfCutContour", "[1 0 0 0]"));
  auto resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/ColorSpace", spaces);
  std::vector<QPDFObjectHandle> groups;
  if (!layers.empty()) {
    auto props = QPDFObjectHandle::newDictionary();
    for (const auto& [prop, name] : layers) {
      QPDFObjectHandle g = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG >>"));
      g.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(name));
      props.replaceKey("/" + prop, g);
      groups.push_back(g);
    }
    resources.replaceKey("/Properties", props);
    auto ocp = QPDFObjectHandle::newDictionary();
    ocp.replaceKey("/OCGs", QPDFObjectHandle::newArray(groups));
    auto d = QPDFObjectHandle::newDictionary();
    d.replaceKey("/Order", QPDFObjectHandle::newArray(groups));
    ocp.replaceKey("/D", d);
    pdf.getRoot().replaceKey("/OCProperties", ocp);
  }
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
  pdf.addPage(page, false);
  fs::create_directories(path.parent_path());
  QPDFWriter w(pdf, path.string().c_str());
  w.write();
  return path;
}

// A board sheet of `sources`, one 40 mm cell each in a row, plain or handed
// to the production step with `production`.
DaemonAnswer board(const std::vector<fs::path>& sources, const fs::path& out, const Json& production = nullptr) {
  Json items = Json::array();
  for (std::size_t i = 0; i < sources.size(); ++i)
    items.push_back({{"folder", sources[i].parent_path().string()},
                     {"file", sources[i].filename().string()},
                     {"x", 5 + 45.0 * static_cast<double>(i)},
                     {"y", 5},
                     {"w", 40},
                     {"h", 40}});
  Json args = {{"type", "creating_sheet_nest_pdf"},
               {"items", items},
               {"output_path", out.string()},
               {"sheet_w_mm", 5 + 45 * static_cast<double>(sources.size())},
               {"sheet_h_mm", 50}};
  if (!production.is_null()) args["production"] = production;
  return ask_daemon(args, "c1");
}

Json production(Json more = Json::object()) {
  Json p = {{"die_name", "Die"}, {"kiss_name", "Kiss"}, {"srgb_profile_path", kSrgb}};
  p.update(more);
  return p;
}

long plate(const std::map<std::string, long>& plates, const std::string& name) {
  auto it = plates.find(name);
  return it == plates.end() ? 0 : it->second;
}

// The process plates of `made` against those of the art-only reference.
void expect_process_plates_equal(const fs::path& made, const fs::path& reference) {
  const auto got = inked_pixels_by_separation(made, 72);
  const auto want = inked_pixels_by_separation(reference, 72);
  for (const char* p : {"Cyan", "Magenta", "Yellow", "Black"}) {
    SCOPED_TRACE(p);
    EXPECT_NEAR(plate(got, p), plate(want, p), 20 + plate(want, p) / 100) << ::testing::PrintToString(got);
  }
  for (const char* spot : {"CutContour", "PerfCutContour"}) EXPECT_EQ(plate(got, spot), 0) << spot;
}

// The art every customer file below carries: an orange plate, a yellow
// stroked frame on it, a black 0.75 pt border and a cyan hairline.
const std::string kArt =
    "q 0.9 0.3 0.1 rg 20 20 60 60 re f Q\n"
    "q 0 0 1 0 K 1 w 25 25 50 50 re S Q\n"
    "q 0 0 0 1 K 0.75 w 15 15 70 70 re S Q\n"
    "q 1 0 0 0 K 0.25 w 20 50 m 80 50 l S Q\n";

struct Shape {
  std::string name;
  std::string content;  // with its cut lines
  std::string art;      // the same without them
  std::vector<std::pair<std::string, std::string>> layers;
  Json options = Json::object();  // more production options
  int kiss = 0;                   // kiss paths per part
  double die_side = 80;           // the die line's side, points of the source
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  // Shop layer names for the cut layer, black or in the CutContour spot.
  for (const char* name : {"Cut", "cut", "DieCut", "Die Cut", " Thru-cut ", "재단선", "커팅"}) {
    out.push_back({std::string("shop layer ") + name,
                   "/OC /A BDC\n" + kArt + "EMC\n/OC /C BDC\nq 0 0 0 1 K 0.5 w 10 10 80 80 re S Q\nEMC\n",
                   "/OC /A BDC\n" + kArt + "EMC\n",
                   {{"A", "Artwork"}, {"C", name}}});
  }
  out.push_back({"shop layer Cut in the CutContour spot",
                 "/OC /A BDC\n" + kArt + "EMC\n/OC /C BDC\nq /CS0 CS 1 SCN 0.5 w 10 10 80 80 re S Q\nEMC\n",
                 "/OC /A BDC\n" + kArt + "EMC\n",
                 {{"A", "Artwork"}, {"C", "Cut"}}});
  out.push_back({"a layer the request names as a cut",
                 "/OC /A BDC\n" + kArt + "EMC\n/OC /C BDC\nq 0 0 0 1 K 0.5 w 10 10 80 80 re S Q\nEMC\n",
                 "/OC /A BDC\n" + kArt + "EMC\n",
                 {{"A", "Artwork"}, {"C", "Messer"}},
                 {{"cut_names", {"messer"}}}});
  out.push_back({"unlayered CutContour spot beside art strokes",
                 kArt + "q /CS0 CS 1 SCN 0.5 w 10 10 80 80 re S Q\n", kArt, {}});
  out.push_back({"page-frame hairline beside a CutContour layer",
                 kArt + "q 0 0 0 1 K 0.25 w 0.5 0.5 99 99 re S Q\n"
                        "/OC /C BDC\nq 0 0 0 1 K 0.5 w 10 10 80 80 re S Q\nEMC\n",
                 kArt + "q 0 0 0 1 K 0.25 w 0.5 0.5 99 99 re S Q\n",
                 {{"C", "CutContour"}}});
  out.push_back({"filled cut in a CutContour layer",
                 "/OC /C BDC\nq 1 1 1 rg 0 0 0 1 K 0.5 w 10 10 80 80 re B Q\nEMC\n" + kArt, kArt,
                 {{"C", "CutContour"}}});
  out.push_back({"filled cut in the CutContour spot", "q 1 1 1 rg /CS0 CS 1 SCN 0.5 w 10 10 80 80 re B Q\n" + kArt,
                 kArt, {}});
  out.push_back({"open perforation line with the die line",
                 kArt + "/OC /C BDC\nq 0 0 0 1 K 0.5 w 10 10 80 80 re S 85 10 m 85 90 l S Q\nEMC\n", kArt,
                 {{"C", "CutContour"}}, Json::object(), 1});
  return out;
}

// Each shape on a board sheet of two cells, through the board sheet's
// production and through sticker_production_pdf of the plain sheet: one die
// cut per part on the die plate (the cut line, not the frame or a border),
// kiss cuts only where drawn, the process plates those of the art alone.
class CustomerShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(CustomerShapes, CutTheirCutLinesAndPrintTheirArt) {
  const Shape& s = GetParam();
  TempDir tmp;
  const fs::path job = write_customer_pdf(tmp.path() / "job1" / "original.pdf", s.content, s.layers);
  const fs::path art = write_customer_pdf(tmp.path() / "art1" / "original.pdf", s.art, s.layers);
  const fs::path reference = tmp.path() / "reference.pdf";
  ASSERT_EQ(board({art, art}, reference).exit_code, 0);

  const fs::path out = tmp.path() / "out" / "production.pdf";
  DaemonAnswer a = board({job, job}, out, production(s.options));
  ASSERT_EQ(a.exit_code, 0) << a.err;
  ASSERT_TRUE(a.result().contains("production")) << a.result();
  const Json made = a.result()["production"];
  EXPECT_EQ(made["counts"]["Die"], 2) << made;
  EXPECT_EQ(made["counts"].value("Kiss", 0), 2 * s.kiss) << made;
  // The board scales the 100 pt page into 40 mm.
  const double side = s.die_side * 40 * 2.834645669291339 / 100;
  for (const auto& [w, h] : stroked_boxes(out, "Die")) {
    EXPECT_NEAR(w, side, 0.05);
    EXPECT_NEAR(h, side, 0.05);
  }
  const auto plates = inked_pixels_by_separation(out, 72);
  EXPECT_GT(plate(plates, "Die"), 400) << ::testing::PrintToString(plates);
  EXPECT_EQ(plate(plates, "Kiss") > 0, s.kiss > 0);
  expect_process_plates_equal(out, reference);

  // The same sheet composed plainly, then produced on its own.
  const fs::path sheet = tmp.path() / "sheet.pdf";
  ASSERT_EQ(board({job, job}, sheet).exit_code, 0);
  const fs::path direct = tmp.path() / "direct.pdf";
  Json req = production(s.options);
  req.update({{"type", "sticker_production_pdf"}, {"input", sheet.string()}, {"output", direct.string()}});
  a = ask_daemon(req);
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.result()["counts"], made["counts"]);
  expect_process_plates_equal(direct, reference);
}

std::string shape_name(const ::testing::TestParamInfo<Shape>& info) {
  std::string out;
  bool up = true;
  for (unsigned char c : info.param.name) {
    if (std::isalnum(c)) {
      out += up ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
      up = false;
    } else if (c == ' ' || c == '-') {
      up = true;
    } else if (c >= 0x80) {
      up = true;  // Korean names: their place in the list
    }
  }
  return out + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(CutClassificationE2E, CustomerShapes, ::testing::ValuesIn(shapes()), shape_name);

// The pre-cut road with a customer's cut layer under a shop name: the job
// read by that layer, nested, then sticker_production_pdf of the composed
// sheet. The black cut line leaves the Black plate for the die plate.
TEST(CutClassificationE2E, ShopLayerNameThroughTheNestedSheet) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const std::string job = "0123456789abcdef0123456789abc059";
  {
    CaptureStream sink;
    StdoutRedirect redirect(sink);
    write_job(hot, job,
              {{"/OC /MC0 BDC\nq 0.9 0.3 0.1 rg 20 20 160 60 re f Q\nq 0 0 1 0 K 2 w 30 30 140 40 re S Q\nEMC\n"
                "/OC /MC1 BDC\nq 0 0 0 1 K 0.5 w 10 10 180 80 re S Q\nEMC\n",
                {{"MC0", "Artwork"}, {"MC1", "Die Cut"}},
                "[0 0 200 100]"}});
    convert_pdf_svg::FolderParams p;
    p.job_id = job;
    p.queued_dir = hot / "queued" / job;
    p.ratio = 0.1;
    p.target_layer_name = "Die Cut";
    ASSERT_TRUE(convert_pdf_svg::process_folder(p));
    convert_pdf_svg_flatten::FlattenRunParams flatten;
    flatten.hotfolder = hot.string();
    ASSERT_EQ(convert_pdf_svg_flatten::start_flatten_svg_paths(flatten).failed, 0);
  }
  const fs::path nested = compose_nested_sheet(hot, "run59", {{job, 2, 2}, {job, 2, 14}}, 24, 26);
  const fs::path out = tmp.path() / "production.pdf";
  DaemonAnswer a = ask_daemon({{"type", "sticker_production_pdf"}, {"input", nested.string()}, {"output", out.string()},
                               {"die_name", "Die"}, {"kiss_name", "Kiss"}, {"srgb_profile_path", kSrgb}});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.result()["counts"]["Die"], 2) << a.result();
  for (const auto& [w, h] : stroked_boxes(out, "Die")) {
    EXPECT_NEAR(w, 180, 0.05);
    EXPECT_NEAR(h, 80, 0.05);
  }
  const auto before = inked_pixels_by_separation(nested, 72);
  const auto after = inked_pixels_by_separation(out, 72);
  for (const char* p : {"Cyan", "Magenta", "Yellow"}) {
    SCOPED_TRACE(p);
    EXPECT_NEAR(plate(after, p), plate(before, p), 20 + plate(before, p) / 100);
  }
  EXPECT_GT(plate(after, "Die"), 500) << ::testing::PrintToString(after);
  EXPECT_NEAR(plate(after, "Black") + plate(after, "Die"), plate(before, "Black"), 40 + plate(before, "Black") / 50)
      << ::testing::PrintToString(before) << ::testing::PrintToString(after);
}

// A sticker left with nothing to cut it out fails the request with its
// placement and job: nothing is written, an earlier output stays.
TEST(CutClassificationE2E, APartWithoutADieCutFailsNamingIt) {
  TempDir tmp;
  const std::string cut_layer = "/OC /A BDC\n" + kArt + "EMC\n/OC /C BDC\nq 0 0 0 1 K 0.5 w 10 10 80 80 re S Q\nEMC\n";
  const fs::path good = write_customer_pdf(tmp.path() / "good" / "original.pdf", cut_layer,
                                           {{"A", "Artwork"}, {"C", "CutContour"}});
  // Strokes in a layer nobody calls a cut, and a perforation alone.
  const fs::path knife = write_customer_pdf(tmp.path() / "knife" / "original.pdf", cut_layer,
                                            {{"A", "Artwork"}, {"C", "Messer"}});
  const fs::path open = write_customer_pdf(tmp.path() / "open" / "original.pdf",
                                           kArt + "q /CS0 CS 1 SCN 50 10 m 50 90 l S Q\n");
  const fs::path out = tmp.path() / "out" / "production.pdf";
  ASSERT_EQ(board({good, good}, out, production()).exit_code, 0);
  const std::string before = file_bytes(out);

  DaemonAnswer a = board({good, knife, open}, out, production());
  EXPECT_EQ(a.exit_code, 1) << a.err;
  EXPECT_EQ(a.result()["ok"], false);
  EXPECT_EQ(a.result()["error"], "완칼 선이 없는 스티커가 있습니다: 배치 1 (knife), 배치 2 (open)");
  EXPECT_TRUE(file_bytes(out) == before) << "the earlier output changed";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(out.parent_path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"production.pdf"});

  // Die and kiss names alike are refused before the page is read.
  a = ask_daemon({{"type", "sticker_production_pdf"}, {"input", out.string()},
                  {"output", (tmp.path() / "x.pdf").string()}, {"die_name", "Die"}, {"kiss_name", "Die"},
                  {"srgb_profile_path", kSrgb}});
  EXPECT_EQ(a.exit_code, 1);
  EXPECT_EQ(a.result()["error"], "완칼과 반칼 이름이 같습니다: Die");
}

void write_disc(const fs::path& path) {
  cv::Mat img(160, 160, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::circle(img, {80, 80}, 50, cv::Scalar(20, 90, 200), cv::FILLED);
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(cv::imwrite(path.string(), img));
}

// sticker_full_pipeline over `jobs` with the given options (the tiny model
// removes the background).
void run_pipeline(const fs::path& hot, const std::vector<std::string>& jobs, const Json& cutline, const Json& kiss) {
  TempDir models;
  ASSERT_EQ(make_tiny_model(models.path() / "u2net.onnx"), 0);
  Json list = Json::array();
  for (const std::string& j : jobs) {
    write_disc(hot / "queued" / j / "original.png");
    list.push_back({{"job_id", j}});
  }
  Json req = {{"req_id", "p"},
              {"args",
               {{"type", "sticker_full_pipeline"},
                {"hotfolder", hot.string()},
                {"jobs", list},
                {"cutline_option", cutline},
                {"kiss_cut_option", kiss}}}};
  ToolRun run = run_tool({"daemon"}, to_json(req) + "\n", {}, {"U2NET_HOME=" + models.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string& j : jobs) ASSERT_TRUE(fs::exists(hot / "queued" / j / "original.pdf")) << run.err;
}

// The program's own sticker PDFs with their cut layers (and spot colours)
// renamed by the request: read back as die and kiss cuts on a board sheet.
TEST(CutClassificationE2E, ProgramStickersWithRenamedCutLayersKeepTheirCuts) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  run_pipeline(hot, {"ja", "jb"},
               {{"create_pdf", true}, {"target_size_mm", 20}, {"cutline_layer_name", "Knife"},
                {"spot_color_name", "Knife1"}},
               {{"enabled", true}, {"layer_name", "반칼"}, {"spot_color_name", "Knife2"}});
  const std::vector<fs::path> stickers = {hot / "queued/ja/original.pdf", hot / "queued/jb/original.pdf"};
  const fs::path plain = tmp.path() / "plain.pdf";
  ASSERT_EQ(board(stickers, plain).exit_code, 0);
  const fs::path out = tmp.path() / "production.pdf";
  DaemonAnswer a = board(stickers, out, production());
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.result()["production"]["layers"], Json::parse(R"(["Image", "Kiss", "Die"])"));
  EXPECT_EQ(a.result()["production"]["counts"], Json::parse(R"({"Image": 2, "Kiss": 2, "Die": 2})"));
  const auto before = inked_pixels_by_separation(plain, 72);
  const auto after = inked_pixels_by_separation(out, 72);
  EXPECT_GT(plate(before, "Knife1"), 100) << ::testing::PrintToString(before);
  EXPECT_EQ(plate(after, "Knife1") + plate(after, "Knife2"), 0) << ::testing::PrintToString(after);
  EXPECT_GT(plate(after, "Die"), 100);
  EXPECT_GT(plate(after, "Kiss"), 100);
  for (const char* p : {"Cyan", "Magenta", "Yellow", "Black"}) {
    SCOPED_TRACE(p);
    EXPECT_NEAR(plate(after, p), plate(before, p), 20 + plate(before, p) / 100);
  }
}


// The daemon's closing exit code of request `id`.
int exit_code_of(const ToolRun& run, const std::string& id) {
  for (const std::string& l : run.out_lines())
    if (l.starts_with("PYMSG{") && l.find("\"_done\": true") != std::string::npos &&
        l.find("\"req_id\": \"" + id + "\"") != std::string::npos)
      return Json::parse(l.substr(5)).value("exit_code", -1);
  return -2;
}

// Offsets and the nested sheet of run `run_id` (two copies of `job`), with
// the finishing settings `finalize` when given.
ToolRun nest_run(const fs::path& hot, const std::string& run_id, const std::string& job, const Json& finalize) {
  const std::string points = flattened_points(hot, job);
  EXPECT_FALSE(points.empty());
  write_nesting_run(hot, run_id,
                    nested_result_svg({{job, points, "translate(2,2)"}, {job + "_2", points, "translate(30,2)"}}, 60, 30));
  Json nest = {{"type", "creating_nest_pdf"}, {"hotfolder", hot.string()}, {"process_id", run_id},
               {"ratio", 0.1},                {"padding", 5},              {"mark_margin", 2.0}};
  if (!finalize.is_null()) nest["finalize"] = finalize;
  const std::string input =
      convert_request("o", {{"type", "calculate_offset_pos"}, {"hotfolder", hot.string()}, {"process_id", run_id}}) +
      convert_request("n", nest);
  return run_tool({"daemon"}, input);
}

Json finishing_settings() {
  const std::string cmyk = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
  return {{"layers", Json::array({{{"name", "칼선"}, {"fixed", true}}, {{"name", "Design"}}})},
          {"cutlineNames", Json::array({"칼선", "CutLine"})},
          {"outputProfile", {{"path", cmyk}, {"sha256", sha256_hex(read_file(cmyk))}, {"description", "PS CMYK"}}},
          {"srgbProfilePath", kSrgb}};
}

// The sticker PDF's kiss line is drawn in its spot colour, and finishing
// with the host guide's cutlineNames takes both cut layers the program
// wrote into the laser cut file: nothing of them is left in print, and so
// does a cut layer nested inside a design layer.
TEST(CutClassificationE2E, AKissCutThroughFinishingIsCutAndNeverPrinted) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const std::string job = "0123456789abcdef0123456789abc057";
  run_pipeline(hot, {job}, {{"create_pdf", true}, {"target_size_mm", 20}}, {{"enabled", true}});
  const auto sticker = inked_pixels_by_separation(hot / "queued" / job / "original.pdf", 72);
  EXPECT_GT(plate(sticker, "PerfCutContour"), 50) << ::testing::PrintToString(sticker);
  EXPECT_GT(plate(sticker, "CutContour"), 50);

  ToolRun plain = nest_run(hot, "plain", job, nullptr);
  ASSERT_EQ(exit_code_of(plain, "n"), 0) << plain.err;
  ToolRun fin = nest_run(hot, "fin", job, finishing_settings());
  ASSERT_EQ(exit_code_of(fin, "n"), 0) << fin.err;
  const fs::path run = hot / "processing" / "nesting";
  const auto sheet = inked_pixels_by_separation(run / "plain" / "nested.pdf", 72);
  const auto print = inked_pixels_by_separation(run / "fin" / "nested.pdf", 72);
  EXPECT_GT(plate(sheet, "PerfCutContour"), 50) << ::testing::PrintToString(sheet);
  for (const char* spot : {"CutContour", "PerfCutContour"}) EXPECT_EQ(plate(print, spot), 0) << spot;
  for (const char* p : {"Cyan", "Magenta", "Yellow"}) {
    SCOPED_TRACE(p);
    EXPECT_NEAR(plate(print, p), plate(sheet, p), 20 + plate(sheet, p) / 100) << ::testing::PrintToString(print);
  }
  // Both lines of both stickers are in the laser cut file.
  QPDF cut;
  cut.processFile((run / "fin" / "nested_cut.pdf").string().c_str());
  QPDFObjectHandle cut_page = cut.getAllPages().at(0);
  std::istringstream lines(stream_text(cut_page.getKey("/Contents")));
  int strokes = 0;
  for (std::string line; std::getline(lines, line);) strokes += line == "S";
  EXPECT_EQ(strokes, 4);

  // A vector job whose design layer holds a kiss-cut layer inside it: the
  // kiss line is cut too, and nothing of it is printed.
  const std::string nested_cut = "0123456789abcdef0123456789abc058";
  make_pdf_job(hot, nested_cut,
               {"/OC /MC0 BDC\nq 0.2 0.4 0.9 rg 20 20 160 60 re f Q\n"
                "/OC /MC2 BDC\nq 0 0 0 1 K 40 40 120 20 re S Q\nEMC\nEMC\n"
                "/OC /MC1 BDC\n0 0 0 RG\n10 10 180 80 re S\nEMC\n",
                {{"MC0", "Design"}, {"MC1", "칼선"}, {"MC2", "Kiss Cut"}},
                "[0 0 200 100]"});
  ToolRun inner = nest_run(hot, "inner", nested_cut, finishing_settings());
  ASSERT_EQ(exit_code_of(inner, "n"), 0) << inner.err;
  QPDF inner_cut;
  inner_cut.processFile((run / "inner" / "nested_cut.pdf").string().c_str());
  QPDFObjectHandle inner_page = inner_cut.getAllPages().at(0);
  std::istringstream inner_lines(stream_text(inner_page.getKey("/Contents")));
  strokes = 0;
  for (std::string line; std::getline(inner_lines, line);) strokes += line == "S";
  EXPECT_EQ(strokes, 4);
}

}  // namespace
}  // namespace quorvane::testing
