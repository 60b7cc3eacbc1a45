// add_spot_color through the daemon and its own command line, on a PDF whose
// layer "칼선" (a UTF-16BE name) is drawn on the page and inside a form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "tests/support/nested_sheet.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/separations.hpp"
#include "tests/support/sticker_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Outside the layer a red box; in the layer, on the page, a blue box and a
// black line; in a form (a single-line stream), a green box.
const std::string kPageContent =
    "q\n1 0 0 rg\n10 10 40 40 re\nf\nQ\n"
    "q\n/OC /MC0 BDC\n0 0 1 rg\n100 10 40 40 re\nf\n0 0 0 RG\n4 w\n110 70 m\n180 70 l\nS\nEMC\nQ\n"
    "/Fm0 Do\n";
const std::string kFormContent = "/OC /MC1 BDC 0 1 0 rg 60 60 20 20 re f EMC";

fs::path write_layer_pdf(const fs::path& path) {
  fs::create_directories(path.parent_path());
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle ocg = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG >>"));
  ocg.replaceKey("/Name", QPDFObjectHandle::newUnicodeString("칼선"));
  QPDFObjectHandle oc = QPDFObjectHandle::newDictionary();
  oc.replaceKey("/OCGs", QPDFObjectHandle::newArray({ocg}));
  QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
  d.replaceKey("/Order", QPDFObjectHandle::newArray({ocg}));
  oc.replaceKey("/D", d);
  pdf.getRoot().replaceKey("/OCProperties", oc);
  QPDFObjectHandle form = pdf.newStream(kFormContent);
  form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 200 100]"));
  QPDFObjectHandle form_resources = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle form_props = QPDFObjectHandle::newDictionary();
  form_props.replaceKey("/MC1", ocg);
  form_resources.replaceKey("/Properties", form_props);
  form.getDict().replaceKey("/Resources", form_resources);
  QPDFObjectHandle page = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 100] /Resources << >> >>"));
  QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
  props.replaceKey("/MC0", ocg);
  page.getKey("/Resources").replaceKey("/Properties", props);
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Fm0", form);
  page.getKey("/Resources").replaceKey("/XObject", xobjects);
  page.replaceKey("/Contents", pdf.newStream(kPageContent));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  const std::string name = path.string();
  QPDFWriter writer(pdf, name.c_str());
  writer.setCompressStreams(true);
  writer.write();
  return path;
}

std::string page_content(const fs::path& pdf) {
  QPDF doc;
  doc.processFile(pdf.string().c_str());
  QPDFObjectHandle first = doc.getAllPages().at(0);
  QPDFObjectHandle contents = first.getKey("/Contents");
  std::shared_ptr<Buffer> data = contents.getStreamData();
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// The first colour operator that stands inside a path object (after a path's
// first construction operator, before the operator that paints or ends it)
// in any content stream of `pdf`, pages and forms; empty when there is none.
std::string colour_inside_a_path(const fs::path& pdf) {
  QPDF doc;
  doc.processFile(pdf.string().c_str());
  std::vector<std::pair<std::string, std::string>> streams;  // (what, data)
  for (QPDFObjectHandle page : doc.getAllPages()) {
    std::string data;
    QPDFObjectHandle contents = page.getKey("/Contents");
    std::vector<QPDFObjectHandle> parts;
    if (contents.isArray()) {
      for (int i = 0; i < contents.getArrayNItems(); ++i) parts.push_back(contents.getArrayItem(i));
    } else if (contents.isStream()) {
      parts.push_back(contents);
    }
    for (QPDFObjectHandle part : parts) {
      std::shared_ptr<Buffer> b = part.getStreamData();
      data.append(reinterpret_cast<const char*>(b->getBuffer()), b->getSize()).push_back('\n');
    }
    streams.emplace_back("page", data);
  }
  for (QPDFObjectHandle o : doc.getAllObjects()) {
    if (!o.isStream() || !o.getDict().getKey("/Subtype").isNameAndEquals("/Form")) continue;
    std::shared_ptr<Buffer> b = o.getStreamData();
    streams.emplace_back("form " + o.unparse(), std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize()));
  }
  const std::set<std::string> colour = {"CS", "cs", "SC", "sc", "SCN", "scn", "RG", "rg", "G", "g", "K", "k"};
  const std::set<std::string> build = {"m", "l", "c", "v", "y", "h", "re", "W", "W*"};
  const std::set<std::string> end = {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "n"};
  for (const auto& [what, data] : streams) {
    bool in_path = false;
    for (const pdf::Instruction& ins : pdf::parse_content(data)) {
      if (build.contains(ins.op)) in_path = true;
      if (end.contains(ins.op)) in_path = false;
      if (in_path && colour.contains(ins.op)) return what + ": " + ins.op;
    }
  }
  return "";
}

std::string request(const std::string& id, const Json& args) { return convert_request(id, args); }

int closing_code(const ToolRun& run, const std::string& id) {
  for (const std::string& line : run.out_lines()) {
    if (!line.starts_with("PYMSG{")) continue;
    Json v = Json::parse(line.substr(5));
    if (v.value("req_id", "") == id && v.contains("_done")) return v["exit_code"].get<int>();
  }
  return -1;
}

fs::path standalone() { return tool_path().parent_path() / "add_spot_color"; }

// The artwork of the layer on the CutContour plate and nowhere else; the red
// box outside the layer on magenta and yellow only.
void expect_separations(const fs::path& pdf) {
  const std::map<std::string, long> plates = inked_pixels_by_separation(pdf, 72);
  ASSERT_TRUE(plates.contains("CutContour")) << ::testing::PrintToString(plates);
  const long cut = plates.at("CutContour");
  EXPECT_GT(cut, 1600 + 400);  // the blue box, the green box and the line
  EXPECT_LT(cut, 1600 + 400 + 600);
  EXPECT_EQ(plates.at("Cyan"), 0);
  EXPECT_EQ(plates.at("Black"), 0);
  EXPECT_NEAR(plates.at("Magenta"), 1600, 120);
  EXPECT_NEAR(plates.at("Yellow"), 1600, 120);
}

TEST(AddSpotColorE2E, DaemonRecoloursTheLayerOnPageAndForm) {
  TempDir dir;
  const fs::path in = write_layer_pdf(dir.path() / "in.pdf");
  const fs::path out = dir.path() / "out.pdf";
  ToolRun run = run_tool({"daemon"}, request("s1", {{"type", "add_spot_color"}, {"input", in.string()},
                                                    {"output", out.string()}, {"layer_name", "칼선"},
                                                    {"spot_name", "CutContour"}, {"cmyk_values", "0,1,0,0"}}));
  EXPECT_EQ(closing_code(run, "s1"), 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("[add_spot_color] page 1: spot color applied\n"));
  EXPECT_THAT(run.out, HasSubstr("[add_spot_color] done: " + out.string() + "\n"));
  EXPECT_TRUE(qpdf_check(out).ok()) << qpdf_check(out).output;
  const std::string content = page_content(out);
  // The colour lines inside the block, each before a path begins (never
  // inside one); the lines outside byte for byte.
  const std::string spot_run = "/SpotColor1 CS\n/SpotColor1 cs\n1.0000 SCN\n1.0000 scn\n";
  EXPECT_THAT(content, HasSubstr("q\n1 0 0 rg\n10 10 40 40 re\nf\nQ\n"));
  EXPECT_THAT(content, HasSubstr("/OC /MC0 BDC\n" + spot_run + "100 10 40 40 re\nf\n4 w\n" + spot_run +
                                 "110 70 m\n180 70 l\nS\nEMC\n"));
  expect_separations(out);
  EXPECT_EQ(colour_inside_a_path(out), "");

  // The layer name compares as production compares it: trimmed, any case.
  const fs::path loose = dir.path() / "loose.pdf";
  run = run_tool({"daemon"}, request("s2", {{"type", "add_spot_color"}, {"input", in.string()},
                                            {"output", loose.string()}, {"layer_name", " 칼선 "},
                                            {"spot_name", "CutContour"}, {"cmyk_values", "0,1,0,0"}}));
  EXPECT_EQ(closing_code(run, "s2"), 0) << run.out << run.err;
  expect_separations(loose);
}

// Two groups of one name (two files' layers after a merge): the first draws
// a blue box, the second a magenta line. Both are the layer.
fs::path write_two_layer_pdf(const fs::path& path) {
  fs::create_directories(path.parent_path());
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle first = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG >>"));
  first.replaceKey("/Name", QPDFObjectHandle::newUnicodeString("칼선"));
  QPDFObjectHandle second = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG >>"));
  second.replaceKey("/Name", QPDFObjectHandle::newUnicodeString("칼선"));
  QPDFObjectHandle oc = QPDFObjectHandle::newDictionary();
  oc.replaceKey("/OCGs", QPDFObjectHandle::newArray({first, second}));
  QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
  d.replaceKey("/Order", QPDFObjectHandle::newArray({first, second}));
  oc.replaceKey("/D", d);
  pdf.getRoot().replaceKey("/OCProperties", oc);
  QPDFObjectHandle page = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 100] /Resources << >> >>"));
  QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
  props.replaceKey("/MC0", first);
  props.replaceKey("/MC1", second);
  page.getKey("/Resources").replaceKey("/Properties", props);
  page.replaceKey("/Contents",
                  pdf.newStream("q\n1 0 0 rg\n10 10 40 40 re\nf\nQ\n"
                                "/OC /MC0 BDC\n0 0 1 rg\n100 10 40 40 re\nf\nEMC\n"
                                "/OC /MC1 BDC\n0 1 0 0 K\n4 w\n110 70 m\n180 70 l\nS\nEMC\n"));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  const std::string name = path.string();
  QPDFWriter writer(pdf, name.c_str());
  writer.write();
  return path;
}

TEST(AddSpotColorE2E, EveryLayerOfTheNameIsRecoloured) {
  TempDir dir;
  const fs::path in = write_two_layer_pdf(dir.path() / "in.pdf");
  const fs::path out = dir.path() / "out.pdf";
  ToolRun run = run_tool({"daemon"}, request("two", {{"type", "add_spot_color"}, {"input", in.string()},
                                                     {"output", out.string()}, {"layer_name", "칼선"}}));
  ASSERT_EQ(closing_code(run, "two"), 0) << run.out << run.err;
  const std::map<std::string, long> before = inked_pixels_by_separation(in, 72);
  const std::map<std::string, long> plates = inked_pixels_by_separation(out, 72);
  ASSERT_TRUE(plates.contains("CutContour")) << ::testing::PrintToString(plates);
  // The blue box and the line of the second group, both on the spot plate.
  EXPECT_GT(plates.at("CutContour"), 1600 + 200);
  // Magenta keeps the red box alone: the line left it.
  EXPECT_GT(before.at("Magenta"), 1600 + 200);
  EXPECT_NEAR(plates.at("Magenta"), 1600, 120);
  EXPECT_EQ(plates.at("Cyan"), 0);
  EXPECT_EQ(plates.at("Black"), 0);
}

// Names a spot cannot have: the process plates and the two names reserved
// for separations. Each fails before the input is read, with its reason.
TEST(AddSpotColorE2E, ReservedSpotNamesAreRefusedWithTheirReason) {
  TempDir dir;
  const fs::path in = write_layer_pdf(dir.path() / "in.pdf");
  const fs::path out = dir.path() / "out.pdf";
  std::string input;
  const std::vector<std::string> names = {"All", "None", "Black", "Cyan", "magenta", "YELLOW"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    input += request("r" + std::to_string(i), {{"type", "add_spot_color"}, {"input", in.string()},
                                               {"output", out.string()}, {"layer_name", "칼선"},
                                               {"spot_name", names[i]}});
  }
  ToolRun run = run_tool({"daemon"}, input);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string id = "r" + std::to_string(i);
    EXPECT_EQ(closing_code(run, id), 1);
    bool reason = false;
    for (const std::string& line : run.out_lines()) {
      if (!line.starts_with("PYMSG{")) continue;
      Json v = Json::parse(line.substr(5));
      if (v.value("req_id", "") != id || !v.contains("ok")) continue;
      EXPECT_EQ(v["ok"], false);
      EXPECT_THAT(v["error"].get<std::string>(), HasSubstr("스팟명으로 쓸 수 없는 이름입니다: " + names[i]));
      reason = true;
    }
    EXPECT_TRUE(reason) << run.out;
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST(AddSpotColorE2E, InPlaceMissingLayerAndBadColours) {
  TempDir dir;
  const fs::path in = write_layer_pdf(dir.path() / "in.pdf");
  // The output names the input through a link: written through a temporary
  // file and a rename, never over the file being read.
  fs::create_symlink(in, dir.path() / "alias.pdf");
  ToolRun run = run_tool({"daemon"}, request("a", {{"type", "add_spot_color"}, {"input", in.string()},
                                                   {"output", (dir.path() / "alias.pdf").string()},
                                                   {"layer_name", "칼선"}, {"spot_name", "CutContour"}}));
  EXPECT_EQ(closing_code(run, "a"), 0) << run.err;
  EXPECT_TRUE(qpdf_check(in).ok());
  expect_separations(in);
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_TRUE(e.path().filename() == "in.pdf" || e.path().filename() == "alias.pdf") << e.path();
  }

  const fs::path fresh = write_layer_pdf(dir.path() / "fresh.pdf");
  const std::string before = read_file(fresh);
  ToolRun missing = run_tool({"daemon"}, request("m", {{"type", "add_spot_color"}, {"input", fresh.string()},
                                                       {"output", fresh.string()}, {"layer_name", "없는층"}}));
  EXPECT_EQ(closing_code(missing, "m"), 1);
  EXPECT_THAT(missing.out, HasSubstr("[경고] 레이어 '없는층'(OCG)을 찾지 못했습니다. (루트 OCProperties 없음/이름 불일치 가능)"));
  EXPECT_EQ(read_file(fresh), before);

  for (const char* cmyk : {"0,x,0,0", "0,1,0", "nan,1,0,0"}) {
    ToolRun bad = run_tool({"daemon"}, request("b", {{"type", "add_spot_color"}, {"input", fresh.string()},
                                                     {"output", (dir.path() / "b.pdf").string()},
                                                     {"layer_name", "칼선"}, {"cmyk_values", cmyk}}));
    EXPECT_EQ(closing_code(bad, "b"), 1) << cmyk;
    EXPECT_FALSE(fs::exists(dir.path() / "b.pdf")) << cmyk;
  }
}

TEST(AddSpotColorE2E, StandAloneCommandLine) {
  TempDir dir;
  const fs::path in = write_layer_pdf(dir.path() / "in.pdf");
  const fs::path out = dir.path() / "cli.pdf";
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out_part, err_part;
  } cases[] = {
      {{in.string(), out.string(), "--cmyk", "0,1,0,0", "--tint=1"}, 0, "[add_spot_color] done: " + out.string(), ""},
      {{}, 2, "", "the following arguments are required: input"},
      {{in.string(), "--cmyk", "0,1,0"}, 2, "", "CMYK는 'C,M,Y,K' 형태여야 합니다. 예: 0,1,0,0"},
      {{in.string(), "--cmyk", "0,100,0,0"}, 2, "", "CMYK 값은 0~1 사이여야 합니다."},
      {{in.string(), "--cmyk", "2,x,0,0"}, 2, "", "argument --cmyk: invalid"},
      {{in.string(), "--tint", "many"}, 2, "", "argument --tint: invalid float value"},
      {{in.string(), "a.pdf", "b.pdf"}, 2, "", "unrecognized arguments"},
      {{(dir.path() / "none.pdf").string()}, 1, "오류: 파일 없음: " + (dir.path() / "none.pdf").string(), ""},
      {{"-h"}, 0, "OCG(예: '칼선') 블록을 스팟컬러(Separation)로 강제 적용", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ToolRun run = [&] {
      // The stand-alone program is run the same way as the main one.
      std::vector<std::string> words = c.words;
      return run_program(standalone(), words, "", dir.path());
    }();
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.out_part));
    EXPECT_THAT(run.err, HasSubstr(c.err_part));
  }
  expect_separations(out);
  // With only the input, the output lands in the current folder.
  ToolRun bare = run_program(standalone(), {in.string()}, "", dir.path());
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_TRUE(fs::exists(dir.path() / "output_with_spot.pdf"));
}

// The rewrite of `layer` of `in` through the daemon onto the plate "RD_Cut":
// exit 0, the new plate inked, and every other plate as before but for
// the ink the layer's lines had (`moved_from`, the plate that loses them).
void expect_moved_to_spot(const fs::path& in, const std::string& layer, const std::string& moved_from) {
  const fs::path out = in.parent_path() / (in.stem().string() + "_spot.pdf");
  ToolRun run = run_tool({"daemon"}, request("s", {{"type", "add_spot_color"}, {"input", in.string()},
                                                   {"output", out.string()}, {"layer_name", layer},
                                                   {"spot_name", "RD_Cut"}, {"cmyk_values", "0,1,0,0"}}));
  ASSERT_EQ(closing_code(run, "s"), 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("[add_spot_color] page 1: spot color applied\n"));
  EXPECT_TRUE(qpdf_check(out).ok()) << qpdf_check(out).output;
  // A strict RIP or preflight refuses colour operators inside a path.
  EXPECT_EQ(colour_inside_a_path(out), "");
  const auto before = inked_pixels_by_separation(in, 72);
  const auto after = inked_pixels_by_separation(out, 72);
  ASSERT_TRUE(after.contains("RD_Cut")) << ::testing::PrintToString(after);
  ASSERT_TRUE(before.contains(moved_from)) << ::testing::PrintToString(before);
  EXPECT_GT(after.at("RD_Cut"), 200);
  // The lines left their plate: what it lost is about what RD_Cut gained.
  const long lost = before.at(moved_from) - (after.contains(moved_from) ? after.at(moved_from) : 0);
  EXPECT_GT(lost, after.at("RD_Cut") / 2);
  for (const auto& [plate, n] : before) {
    if (plate == moved_from) continue;
    EXPECT_EQ(after.contains(plate) ? after.at(plate) : 0, n) << plate;
  }
}

// The program's own sticker PDF draws its cut line in a form inside the
// layer's block, its nested sheet in layer forms tagged /OC inside each
// part's wrapper form; a customer's sheet the same with its own layers.
TEST(AddSpotColorE2E, ProgramsOwnStickerItsNestedSheetAndACustomerSheet) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const std::string sticker_job = "0123456789abcdef0123456789abd048";
  const fs::path sticker = make_sticker_pdf(hot, sticker_job, 30);
  expect_moved_to_spot(sticker, "CutLine", "CutContour");

  const fs::path nested = compose_nested_sheet(hot, "spot48", {{sticker_job, 2, 2}, {sticker_job, 14, 2}}, 28, 14);
  expect_moved_to_spot(nested, "CutLine", "CutContour");

  const std::string customer_job = "0123456789abcdef0123456789abe048";
  make_pdf_job(hot, customer_job,
               {"/OC /MC0 BDC q 0 0 1 rg 20 20 130 80 re f Q EMC\n"
                "/OC /MC1 BDC q 0 0 0 1 K 0.5 w 10 10 150 100 re S Q EMC\n",
                {{"MC0", "Design"}, {"MC1", "칼선"}},
                "[0 0 170 120]"});
  fs::remove_all(hot / "processing");
  const fs::path customer = compose_nested_sheet(hot, "spot48c", {{customer_job, 2, 2}}, 20, 14);
  expect_moved_to_spot(customer, "칼선", "Black");
}

// A layer that is there but whose rewrite changes nothing (an image alone)
// fails like a missing one, on the daemon and on the command line, and
// leaves an earlier file at the output path as it was.
TEST(AddSpotColorE2E, NothingRewrittenFailsAndWritesNothing) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const fs::path sticker = make_sticker_pdf(hot, "0123456789abcdef0123456789abf048", 30);
  const fs::path out = tmp.path() / "out.pdf";
  std::ofstream(out) << "earlier";
  ToolRun run = run_tool({"daemon"}, request("n", {{"type", "add_spot_color"}, {"input", sticker.string()},
                                                   {"output", out.string()}, {"layer_name", "Image"},
                                                   {"spot_name", "RD_Cut"}}));
  EXPECT_EQ(closing_code(run, "n"), 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("[add_spot_color] page 1: no change\n"));
  EXPECT_THAT(run.out, HasSubstr("[경고] 레이어 'Image'(OCG)에서 스팟컬러로 바꾼 그림이 없습니다. 출력 파일을 쓰지 않았습니다: " +
                                 out.string()));
  EXPECT_TRUE(read_file(out) == "earlier");
  for (const std::string layer : {"Image", "NoSuch"}) {
    ToolRun cli = run_program(standalone(), {sticker.string(), out.string(), "--layer-name", layer}, "", tmp.path());
    EXPECT_EQ(cli.status, 1) << layer << cli.out << cli.err;
    EXPECT_TRUE(read_file(out) == "earlier") << layer;
  }
  const fs::path fresh = tmp.path() / "fresh.pdf";
  ToolRun missing = run_program(standalone(), {sticker.string(), fresh.string(), "--layer-name", "NoSuch"}, "",
                                tmp.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.out, HasSubstr("[경고] 레이어 'NoSuch'(OCG)을 찾지 못했습니다."));
  EXPECT_FALSE(fs::exists(fresh));
}

}  // namespace
}  // namespace quorvane::testing
