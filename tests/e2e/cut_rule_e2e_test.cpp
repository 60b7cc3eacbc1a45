// One cut rule on the nesting road, through the daemon and judged from
// Ghostscript's tiffsep plates: keyring finishing takes every explicit cut a
// customer's file carries out of print (unlayered cut spots, cut layers
// reached through a membership dictionary, a form's /OC or a parent layer),
// its print file defines no cut separation, text is never cut, and forms
// that draw each other many times over neither hang finishing nor keep the
// production step busy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "tests/support/nested_sheet.hpp"
#include "tests/support/separations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const char* kSrgb = "/usr/share/color/icc/colord/sRGB.icc";

// A customer's page, 200 x 100 pt. Layers are declared in the catalog and
// bound in /Properties; `ocmds` bind a membership dictionary over the named
// layer with the policy given; the page's resources hold the spot colours
// /CS0 CutContour, /CS1 Thru-cut, /CS2 PerfCutContour, /CS3 "Die Cut", the
// overprint state /GS0, the font /F1 (Helvetica) and every form of `forms`
// (which draw each other by those names).
struct Form {
  std::string name;           // "/Fx"
  std::string content;
  std::string layer;          // its /OC group by layer name, or ""
};
struct CustomerPage {
  std::string content;
  std::vector<std::pair<std::string, std::string>> layers{{"MC0", "칼선"}, {"MC1", "Design"}};
  std::vector<std::tuple<std::string, std::string, std::string>> ocmds;  // prop, layer, policy
  std::vector<Form> forms;
  std::vector<std::string> off;  // layers off in the default configuration
};

// The die line on "칼선" and the art on "Design" that every page below has.
const std::string kDie = "/OC /MC0 BDC\nq 0 0 0 RG 1 w 10 10 180 80 re S Q\nEMC\n";
const std::string kArt = "/OC /MC1 BDC\nq 0.1 0.3 0.9 rg 20 20 160 60 re f Q\nEMC\n";

CustomerPage page_of(const std::string& content) {
  CustomerPage p;
  p.content = content;
  return p;
}

fs::path write_customer(const fs::path& path, const CustomerPage& spec) {
  QPDF pdf;
  pdf.emptyPDF();
  auto separation = [&pdf](const std::string& name, const char* c1) {
    QPDFObjectHandle fn = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        std::string("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 ") + c1 + " /N 1 >>"));
    return QPDFObjectHandle::newArray({QPDFObjectHandle::newName("/Separation"), QPDFObjectHandle::newName("/" + name),
                                       QPDFObjectHandle::newName("/DeviceCMYK"), fn});
  };
  auto resources = QPDFObjectHandle::newDictionary();
  auto spaces = QPDFObjectHandle::newDictionary();
  spaces.replaceKey("/CS0", separation("CutContour", "[0 1 0 0]"));
  spaces.replaceKey("/CS1", separation("Thru-cut", "[0 1 1 0]"));
  spaces.replaceKey("/CS2", separation("PerfCutContour", "[1 0 0 0]"));
  spaces.replaceKey("/CS3", separation("Die Cut", "[0 0 1 0]"));
  resources.replaceKey("/ColorSpace", spaces);
  resources.replaceKey("/ExtGState",
                       QPDFObjectHandle::parse("<< /GS0 << /Type /ExtGState /OP true /op true /OPM 1 >> >>"));
  resources.replaceKey("/Font", QPDFObjectHandle::parse(
                                    "<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>"));
  std::map<std::string, QPDFObjectHandle> groups;
  std::vector<QPDFObjectHandle> declared;
  auto group = [&](const std::string& name) {
    auto it = groups.find(name);
    if (it != groups.end()) return it->second;
    QPDFObjectHandle g = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG >>"));
    g.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(name));
    declared.push_back(g);
    return groups[name] = g;
  };
  auto props = QPDFObjectHandle::newDictionary();
  for (const auto& [prop, name] : spec.layers) props.replaceKey("/" + prop, group(name));
  for (const auto& [prop, name, policy] : spec.ocmds) {
    QPDFObjectHandle md = QPDFObjectHandle::parse("<< /Type /OCMD >>");
    md.replaceKey("/OCGs", group(name));
    md.replaceKey("/P", QPDFObjectHandle::newName(policy));
    props.replaceKey("/" + prop, pdf.makeIndirectObject(md));
  }
  resources.replaceKey("/Properties", props);
  auto xobjects = QPDFObjectHandle::newDictionary();
  for (const Form& f : spec.forms) {
    QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, f.content);
    form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 200 100]"));
    form.getDict().replaceKey("/Resources", resources);
    if (!f.layer.empty()) form.getDict().replaceKey("/OC", group(f.layer));
    xobjects.replaceKey(f.name, form);
  }
  resources.replaceKey("/XObject", xobjects);
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 100] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, spec.content));
  pdf.addPage(page, false);
  auto ocp = QPDFObjectHandle::newDictionary();
  ocp.replaceKey("/OCGs", QPDFObjectHandle::newArray(declared));
  auto d = QPDFObjectHandle::newDictionary();
  d.replaceKey("/Order", QPDFObjectHandle::newArray(declared));
  std::vector<QPDFObjectHandle> on, off;
  for (const auto& [name, g] : groups)
    (std::find(spec.off.begin(), spec.off.end(), name) == spec.off.end() ? on : off).push_back(g);
  d.replaceKey("/ON", QPDFObjectHandle::newArray(on));
  d.replaceKey("/OFF", QPDFObjectHandle::newArray(off));
  ocp.replaceKey("/D", d);
  pdf.getRoot().replaceKey("/OCProperties", ocp);
  fs::create_directories(path.parent_path());
  const std::string name = path.string();
  QPDFWriter w(pdf, name.c_str());
  w.write();
  return path;
}

// queued/<job>/original.pdf, its cut-line SVG (layer "칼선") and flattened SVG.
void make_job(const fs::path& hot, const std::string& job, const CustomerPage& page) {
  write_customer(hot / "queued" / job / "original.pdf", page);
  testing::derive_job_svgs(hot, job);
}

Json finishing() {
  const std::string cmyk = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
  return {{"layers", Json::array({{{"name", "칼선"}, {"fixed", true}}, {{"name", "Design"}}})},
          {"cutlineNames", Json::array({"칼선"})},
          {"outputProfile", {{"path", cmyk}, {"sha256", sha256_hex(read_file(cmyk))}, {"description", "PS CMYK"}}},
          {"srgbProfilePath", kSrgb}};
}

// Offsets and the nested sheet of run `run_id`: two copies of `job`, finished with `finalize` when given.
ToolRun nest(const fs::path& hot, const std::string& run_id, const std::string& job, const Json& finalize,
             const std::string& more = "") {
  const std::string points = flattened_points(hot, job);
  EXPECT_FALSE(points.empty());
  write_nesting_run(hot, run_id,
                    nested_result_svg({{job, points, "translate(2,2)"}, {job + "_2", points, "translate(2,14)"}}, 24, 26));
  Json args = {{"type", "creating_nest_pdf"}, {"hotfolder", hot.string()}, {"process_id", run_id},
               {"ratio", 0.1},                {"padding", 5},              {"mark_margin", 2.0}};
  if (!finalize.is_null()) args["finalize"] = finalize;
  return run_tool({"daemon"}, convert_request("o", {{"type", "calculate_offset_pos"}, {"hotfolder", hot.string()},
                                                    {"process_id", run_id}}) +
                                  convert_request("n", args) + more);
}

// The closing exit code of request `id`, and its result lines.
int exit_code(const ToolRun& run, const std::string& id) {
  for (const std::string& l : run.out_lines())
    if (l.starts_with("PYMSG{") && l.find("\"_done\": true") != std::string::npos &&
        l.find("\"req_id\": \"" + id + "\"") != std::string::npos)
      return Json::parse(l.substr(5)).value("exit_code", -1);
  return -2;
}

std::string stream_text(QPDFObjectHandle s) {
  auto b = s.getStreamData();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// The stroked paths of the laser cut file.
int cut_strokes(const fs::path& cut_pdf) {
  QPDF cut;
  cut.processFile(cut_pdf.string().c_str());
  QPDFObjectHandle page = cut.getAllPages().at(0);
  std::istringstream lines(stream_text(page.getKey("/Contents")));
  int strokes = 0;
  for (std::string line; std::getline(lines, line);) strokes += line == "S";
  return strokes;
}

long plate(const std::map<std::string, long>& plates, const std::string& name) {
  auto it = plates.find(name);
  return it == plates.end() ? 0 : it->second;
}

Json layers_json(const fs::path& run) { return Json::parse(read_file(run / "nested.layers.json")); }

struct Shape {
  std::string name;
  std::string cut;  // drawn besides the die and the art: an explicit cut
  std::vector<std::tuple<std::string, std::string, std::string>> ocmds;
  std::vector<Form> forms;
  std::vector<std::pair<std::string, std::string>> more_layers;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

Shape shape(const std::string& name, const std::string& cut) {
  Shape s;
  s.name = name;
  s.cut = cut;
  return s;
}

std::vector<Shape> shapes() {
  const std::string line = " 40 40 120 20 re S Q\n";
  std::vector<Shape> out;
  out.push_back(shape("UnlayeredCutContour", "q /CS0 CS 1 SCN 0.5 w" + line));
  out.push_back(shape("ThruCutWithOverprint", "q /GS0 gs /CS1 CS 1 SCN 0.5 w" + line));
  out.push_back(shape("UnlayeredPerfCutContour", "q /CS2 CS 1 SCN [3 2] 0 d 0.5 w" + line));
  out.push_back(shape("DieCutNameWithABlank", "q /CS3 CS 1 SCN 0.5 w" + line));
  out.push_back(shape("CutLayerThroughAMembershipDictionary", "/OC /MD0 BDC\nq 0 0 0 1 K 0.5 w" + line + "EMC\n"));
  out.back().ocmds = {{"MD0", "Kiss Cut", "/AnyOn"}};
  out.push_back(shape("CutLayerAsAFormsOC", "q /Fk Do Q\n"));
  out.back().forms = {{"/Fk", "q 0 0 0 1 K 0.5 w" + line, "CutContour"}};
  out.push_back(shape("CutLayerInsideTheDesignLayer",
                      "/OC /MC1 BDC\nq 0.9 0.9 0.1 rg 30 30 20 20 re f Q\n/OC /MC2 BDC\nq 0 0 0 1 K 0.5 w" + line +
                          "EMC\nEMC\n"));
  out.back().more_layers = {{"MC2", "Kiss Cut"}};
  out.push_back(shape("SpotStrokeInsideANestedForm", "q /Fa Do Q\n"));
  out.back().forms = {{"/Fa", "q 0.9 0.9 0.1 rg 30 30 20 20 re f Q q /Fb Do Q\n", ""},
                      {"/Fb", "q /CS0 CS 1 SCN 0.5 w" + line, ""}};
  return out;
}

// Each shape nested twice and finished: every cut of it is in the laser cut
// file (the die and the extra line of both parts), the print PDF inks what
// its art-only twin inks and defines no cut separation.
class FinishingTakesEveryExplicitCut : public ::testing::TestWithParam<Shape> {};

TEST_P(FinishingTakesEveryExplicitCut, IntoTheCutFileAndOutOfPrint) {
  const Shape& s = GetParam();
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  CustomerPage page = page_of(kDie + kArt + s.cut);
  page.ocmds = s.ocmds;
  page.forms = s.forms;
  page.layers.insert(page.layers.end(), s.more_layers.begin(), s.more_layers.end());
  CustomerPage twin = page;
  twin.content = kDie + kArt;
  if (s.name == "CutLayerInsideTheDesignLayer") twin.content += "/OC /MC1 BDC\nq 0.9 0.9 0.1 rg 30 30 20 20 re f Q\nEMC\n";
  if (s.name == "SpotStrokeInsideANestedForm") twin.content += "q 0.9 0.9 0.1 rg 30 30 20 20 re f Q\n";
  const std::string job = "0123456789abcdef0123456789abc101";
  const std::string art = "0123456789abcdef0123456789abc102";
  make_job(hot, job, page);
  make_job(hot, art, twin);

  ToolRun run = nest(hot, "cut", job, finishing());
  ASSERT_EQ(exit_code(run, "n"), 0) << run.out << run.err;
  ToolRun ref = nest(hot, "art", art, finishing());
  ASSERT_EQ(exit_code(ref, "n"), 0) << ref.err;
  const fs::path dir = hot / "processing" / "nesting";
  EXPECT_EQ(cut_strokes(dir / "cut" / "nested_cut.pdf"), 4);
  EXPECT_EQ(cut_strokes(dir / "art" / "nested_cut.pdf"), 2);

  const auto got = inked_pixels_by_separation(dir / "cut" / "nested.pdf", 72);
  const auto want = inked_pixels_by_separation(dir / "art" / "nested.pdf", 72);
  for (const char* p : {"Cyan", "Magenta", "Yellow", "Black"}) {
    SCOPED_TRACE(p);
    EXPECT_NEAR(plate(got, p), plate(want, p), 10 + plate(want, p) / 100) << ::testing::PrintToString(got);
  }
  for (const char* spot : {"CutContour", "Thru-cut", "PerfCutContour", "Die Cut"})
    EXPECT_EQ(got.count(spot), 0u) << spot << " " << ::testing::PrintToString(got);
  EXPECT_EQ(layers_json(dir / "cut")["print_cut_separations"], Json::array());
}

INSTANTIATE_TEST_SUITE_P(CutRuleE2E, FinishingTakesEveryExplicitCut, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.name; });

// A cut that cannot be taken out of print (a form that draws itself draws
// its cut again) fails the run before anything is written, naming each
// placement, its job and the colour.
TEST(CutRuleE2E, ACutLeftInPrintFailsNamingThePartsAndTheJob) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  CustomerPage page = page_of(kDie + kArt + "q /Fs Do Q\n");
  page.forms = {{"/Fs", "q /CS0 CS 1 SCN 0.5 w 40 40 120 20 re S Q\nq 0.5 0 0 0.5 50 25 cm /Fs Do Q\n", ""}};
  const std::string job = "0123456789abcdef0123456789abc110";
  make_job(hot, job, page);
  ToolRun run = nest(hot, "self", job, finishing());
  EXPECT_EQ(exit_code(run, "n"), 1) << run.err;
  EXPECT_THAT(run.out, HasSubstr("인쇄 PDF 에 칼선이 인쇄되게 남음: 배치 0 (" + job + "): 'CutContour' 별색; 배치 1 (" +
                                 job + "): 'CutContour' 별색"));
  EXPECT_FALSE(fs::exists(hot / "processing" / "nesting" / "self" / "nested_cut.pdf"));
}

// A cut spot selected and never painted leaves no cut separation in print;
// text written in a cut spot is print in process ink, with a warning.
TEST(CutRuleE2E, APrintFileDefinesNoCutSeparation) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const std::string job = "0123456789abcdef0123456789abc103";
  make_job(hot, job,
           page_of(kDie + kArt + "q /CS0 CS 1 SCN /CS0 cs 1 scn 0.5 w 40 40 m 160 40 l n Q\n"
                                 "q /CS0 cs 1 scn BT /F1 14 Tf 60 45 Td (CUT HERE) Tj ET Q\n"));
  ToolRun run = nest(hot, "sel", job, finishing());
  ASSERT_EQ(exit_code(run, "n"), 0) << run.out << run.err;
  const fs::path dir = hot / "processing" / "nesting" / "sel";
  const auto plates = inked_pixels_by_separation(dir / "nested.pdf", 72);
  EXPECT_EQ(plates.count("CutContour"), 0u) << ::testing::PrintToString(plates);
  EXPECT_GT(plate(plates, "Black"), 60) << "the text is printed";
  const Json summary = layers_json(dir);
  EXPECT_EQ(summary["print_cut_separations"], Json::array());
  EXPECT_THAT(summary.dump(), HasSubstr("CutContour"));
  EXPECT_EQ(cut_strokes(dir / "nested_cut.pdf"), 2);
}

// Text inside the cut layer is never a cut: it stays print (Black plate),
// the cut file keeps the die lines alone, and the summary warns.
TEST(CutRuleE2E, TextInTheCutLayerStaysPrint) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const std::string job = "0123456789abcdef0123456789abc104";
  const std::string plain = "0123456789abcdef0123456789abc105";
  make_job(hot, job,
           page_of(kArt + "/OC /MC0 BDC\nq 0 0 0 RG 1 w 10 10 180 80 re S Q\n"
                          "q /CS0 cs 1 scn BT /F1 14 Tf 60 45 Td (CUT HERE) Tj ET Q\nEMC\n"));
  make_job(hot, plain, page_of(kArt + kDie));
  ToolRun run = nest(hot, "text", job, finishing());
  ASSERT_EQ(exit_code(run, "n"), 0) << run.out << run.err;
  ToolRun ref = nest(hot, "plain", plain, finishing());
  ASSERT_EQ(exit_code(ref, "n"), 0) << ref.err;
  const fs::path dir = hot / "processing" / "nesting";
  const auto got = inked_pixels_by_separation(dir / "text" / "nested.pdf", 72);
  const auto want = inked_pixels_by_separation(dir / "plain" / "nested.pdf", 72);
  EXPECT_GT(plate(got, "Black"), plate(want, "Black") + 60) << ::testing::PrintToString(got);
  EXPECT_EQ(got.count("CutContour"), 0u);
  EXPECT_EQ(cut_strokes(dir / "text" / "nested_cut.pdf"), 2);
  const Json summary = layers_json(dir / "text");
  ASSERT_TRUE(summary.contains("warnings")) << summary;
  EXPECT_THAT(summary["warnings"].dump(), HasSubstr("'칼선' 레이어"));

  // The production sheet made of the plain composition: the die plate holds
  // the die lines alone, the text is printed.
  auto production = [&](const std::string& run, const fs::path& to) {
    return convert_request("p" + run, {{"type", "sticker_production_pdf"},
                                       {"input", (dir / run / "nested.pdf").string()},
                                       {"output", to.string()},
                                       {"die_name", "Die"},
                                       {"kiss_name", "Kiss"},
                                       {"srgb_profile_path", kSrgb}});
  };
  const fs::path made = tmp.path() / "text.pdf", made_plain = tmp.path() / "plain.pdf";
  ToolRun a = nest(hot, "text_sheet", job, nullptr, production("text_sheet", made));
  ToolRun b = nest(hot, "plain_sheet", plain, nullptr, production("plain_sheet", made_plain));
  ASSERT_EQ(exit_code(a, "ptext_sheet"), 0) << a.out << a.err;
  ASSERT_EQ(exit_code(b, "pplain_sheet"), 0) << b.err;
  const auto text_plates = inked_pixels_by_separation(made, 72);
  const auto plain_plates = inked_pixels_by_separation(made_plain, 72);
  EXPECT_NEAR(plate(text_plates, "Die"), plate(plain_plates, "Die"), 10) << ::testing::PrintToString(text_plates);
  EXPECT_GT(plate(text_plates, "Black"), plate(plain_plates, "Black") + 60);
  EXPECT_EQ(text_plates.count("CutContour"), 0u);
  EXPECT_THAT(a.out, HasSubstr("글자는 칼선이 아니므로 인쇄로 둠"));

  // The spot-colour rewrite of the cut layer recolours the die line and
  // warns that the layer's text is no cut.
  const fs::path spot = tmp.path() / "spot.pdf";
  ToolRun c = run_tool({"daemon"}, convert_request("s", {{"type", "add_spot_color"},
                                                         {"input", (hot / "queued" / job / "original.pdf").string()},
                                                         {"output", spot.string()},
                                                         {"layer_name", "칼선"},
                                                         {"spot_name", "Knife"}}));
  ASSERT_EQ(exit_code(c, "s"), 0) << c.out << c.err;
  EXPECT_THAT(c.out, HasSubstr("[경고] 글자는 칼선이 아니므로 인쇄로 둠: '칼선' 레이어"));
  EXPECT_GT(plate(inked_pixels_by_separation(spot, 72), "Knife"), 100);
}

// pdf_to_svg with the default cut layer on a label whose die is drawn on a
// "CutContour" layer, or in the CutContour spot on no cut layer, takes that
// die (50 x 25 mm), not the art's bleed (52 x 27 mm) nor a black frame: the
// nesting outline is the line production cuts.
TEST(CutRuleE2E, PdfToSvgTakesTheExplicitCutLayerFirst) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const double mm = 72 / 25.4;
  auto rect = [&](double w, double h) {
    return std::to_string(100 - w * mm / 2) + " " + std::to_string(50 - h * mm / 2) + " " + std::to_string(w * mm) +
           " " + std::to_string(h * mm) + " re";
  };
  const std::string art = "/OC /MC1 BDC\nq 0.9 0.3 0.1 rg " + rect(52, 27) + " f Q\nEMC\n";
  const std::string die = "q /CS0 CS 1 SCN 0.5 w " + rect(50, 25) + " S Q\n";
  // On a "CutContour" layer, and unlayered in the CutContour spot beside a black frame.
  CustomerPage layered = page_of(art + "/OC /MC0 BDC\n" + die + "EMC\n");
  layered.layers = {{"MC0", "CutContour"}, {"MC1", "Design"}};
  CustomerPage spot = page_of(art + die + "q 0 0 0 1 K 0.5 w " + rect(60, 33) + " S Q\n");
  spot.layers = {{"MC1", "Design"}};
  int n = 0;
  for (const CustomerPage& page : {layered, spot}) {
    SCOPED_TRACE(n);
    const std::string job = "0123456789abcdef0123456789abc1a" + std::to_string(n++);
    make_job(hot, job, page);
    std::istringstream points(flattened_points(hot, job));
    double min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
    for (std::string pair; points >> pair;) {
      const auto comma = pair.find(',');
      ASSERT_NE(comma, std::string::npos) << pair;
      const double x = std::stod(pair.substr(0, comma)), y = std::stod(pair.substr(comma + 1));
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
    // SVG units are a tenth of a point.
    EXPECT_NEAR((max_x - min_x) / 0.1 / mm, 50, 0.3);
    EXPECT_NEAR((max_y - min_y) / 0.1 / mm, 25, 0.3);
  }
}

// A frame hidden by a membership dictionary (/AnyOff over the cut layer,
// which is on) is not drawn on the file, nor on the composed sheet, nor on
// the production sheet made of it, and it is no cut: not in the laser cut file.
TEST(CutRuleE2E, HiddenOptionalContentStaysHiddenWhenComposed) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  CustomerPage page = page_of(kDie + kArt + "/OC /MD0 BDC\nq 0 0 0 1 K 2 w 4 4 192 92 re S Q\nEMC\n");
  page.ocmds = {{"MD0", "칼선", "/AnyOff"}};
  CustomerPage twin = page_of(kDie + kArt);
  const std::string job = "0123456789abcdef0123456789abc107";
  const std::string art = "0123456789abcdef0123456789abc108";
  make_job(hot, job, page);
  make_job(hot, art, twin);
  const auto source = inked_pixels_by_separation(hot / "queued" / job / "original.pdf", 72);
  const auto source_twin = inked_pixels_by_separation(hot / "queued" / art / "original.pdf", 72);
  ASSERT_EQ(plate(source, "Black"), plate(source_twin, "Black")) << "the frame is hidden in the file";

  const fs::path dir = hot / "processing" / "nesting";
  const fs::path out = tmp.path() / "production.pdf";
  const fs::path out_twin = tmp.path() / "production_twin.pdf";
  auto production = [&](const std::string& run, const fs::path& to) {
    return convert_request(run, {{"type", "sticker_production_pdf"},
                                 {"input", (dir / run / "nested.pdf").string()},
                                 {"output", to.string()},
                                 {"die_name", "Die"},
                                 {"kiss_name", "Kiss"},
                                 {"srgb_profile_path", kSrgb}});
  };
  ToolRun a = nest(hot, "hidden", job, nullptr, production("hidden", out));
  ASSERT_EQ(exit_code(a, "n"), 0) << a.err;
  ToolRun b = nest(hot, "twin", art, nullptr, production("twin", out_twin));
  ASSERT_EQ(exit_code(b, "n"), 0) << b.err;
  const auto got = inked_pixels_by_separation(dir / "hidden" / "nested.pdf", 72);
  const auto want = inked_pixels_by_separation(dir / "twin" / "nested.pdf", 72);
  EXPECT_NEAR(plate(got, "Black"), plate(want, "Black"), 10) << ::testing::PrintToString(got);
  ASSERT_EQ(exit_code(a, "hidden"), 0) << a.out << a.err;
  ASSERT_EQ(exit_code(b, "twin"), 0) << b.out << b.err;
  const auto made = inked_pixels_by_separation(out, 72);
  const auto made_twin = inked_pixels_by_separation(out_twin, 72);
  for (const char* p : {"Black", "Die", "Kiss"}) {
    SCOPED_TRACE(p);
    EXPECT_NEAR(plate(made, p), plate(made_twin, p), 10) << ::testing::PrintToString(made);
  }
  // A cut layer switched off in the design file is still the cut.
  const std::string off = "0123456789abcdef0123456789abc111";
  CustomerPage switched_off = page_of(kDie + kArt);
  switched_off.off = {"칼선"};
  make_job(hot, off, switched_off);
  const fs::path made_off = tmp.path() / "production_off.pdf";
  ToolRun c = nest(hot, "off", off, nullptr, production("off", made_off));
  ASSERT_EQ(exit_code(c, "off"), 0) << c.out << c.err;
  EXPECT_NEAR(plate(inked_pixels_by_separation(made_off, 72), "Die"), plate(made_twin, "Die"), 10);

  // Finishing cuts the die lines alone and prints no frame.
  ToolRun fin = nest(hot, "hidden_fin", job, finishing());
  ASSERT_EQ(exit_code(fin, "n"), 0) << fin.out << fin.err;
  EXPECT_EQ(cut_strokes(dir / "hidden_fin" / "nested_cut.pdf"), 2);
  ToolRun fin_twin = nest(hot, "twin_fin", art, finishing());
  ASSERT_EQ(exit_code(fin_twin, "n"), 0) << fin_twin.err;
  EXPECT_NEAR(plate(inked_pixels_by_separation(dir / "hidden_fin" / "nested.pdf", 72), "Black"),
              plate(inked_pixels_by_separation(dir / "twin_fin" / "nested.pdf", 72), "Black"), 10);
}

// Twelve forms, each of the first eleven drawing the next eight times, in
// the design layer: finishing answers (each form is walked once per state),
// and the production step on the plain sheet refuses it by its budget.
TEST(CutRuleE2E, FormsDrawingEachOtherManyTimesOverNeverHang) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  CustomerPage page = page_of(kDie + "/OC /MC1 BDC\nq 0.1 0.3 0.9 rg /F0 Do Q\nEMC\n");
  for (int i = 0; i < 12; ++i) {
    std::string content;
    if (i < 11) {
      for (int k = 0; k < 8; ++k) content += "q /F" + std::to_string(i + 1) + " Do Q\n";
    } else {
      content = "30 30 140 40 re f\n";
    }
    page.forms.push_back({"/F" + std::to_string(i), content, ""});
  }
  const std::string job = "0123456789abcdef0123456789abc106";
  make_job(hot, job, page);
  const fs::path sheet = hot / "processing" / "nesting" / "plain" / "nested.pdf";
  const fs::path out = tmp.path() / "production.pdf";
  ToolRun plain = nest(hot, "plain", job, nullptr,
                       convert_request("p", {{"type", "sticker_production_pdf"},
                                             {"input", sheet.string()},
                                             {"output", out.string()},
                                             {"die_name", "Die"},
                                             {"kiss_name", "Kiss"},
                                             {"srgb_profile_path", kSrgb}}));
  ASSERT_EQ(exit_code(plain, "n"), 0) << plain.err;
  EXPECT_EQ(exit_code(plain, "p"), 1) << plain.err;
  EXPECT_THAT(plain.out, HasSubstr("조각 분해 작업 한도 초과"));
  ToolRun fin = nest(hot, "fin", job, finishing());
  ASSERT_EQ(exit_code(fin, "n"), 0) << fin.out << fin.err;
  EXPECT_EQ(cut_strokes(hot / "processing" / "nesting" / "fin" / "nested_cut.pdf"), 2);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace quorvane::testing
