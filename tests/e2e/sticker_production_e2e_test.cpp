// sticker_production_pdf through the daemon, on nest pages composed from the
// layered sticker PDFs that the cut-line road makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "tests/support/nested_sheet.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/qpdf_fixture.hpp"
#include "tests/support/separations.hpp"
#include "tests/support/sticker_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const char* kSrgb = "/usr/share/color/icc/colord/sRGB.icc";
const char* kCmyk = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using testing::stream_text;

// The daemon's answer to one request: its result line's object and the exit code.
using Answer = DaemonAnswer;
Answer ask(const Json& args) { return ask_daemon(args, "p1"); }

class StickerProductionE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    sticker_ = new fs::path(make_sticker_pdf(dir_->path(), "0123456789abcdef0123456789abc037"));
    const std::vector<NestPlacement> at = {{30, 30}, {200, 40}, {60, 220, true}};
    nest_ = new fs::path(write_nest_pdf(dir_->path() / "nest" / "nest.pdf", *sticker_, at, 420, 420));
    art_ = new fs::path(write_nest_pdf(dir_->path() / "nest" / "art.pdf", *sticker_, at, 420, 420, false, false, true));
  }
  static void TearDownTestSuite() {
    delete art_;
    delete nest_;
    delete sticker_;
    delete dir_;
  }
  Json args(const fs::path& out) {
    return {{"type", "sticker_production_pdf"}, {"input", nest_->string()}, {"output", out.string()},
            {"die_name", "Die"},                {"kiss_name", "Kiss"},       {"srgb_profile_path", kSrgb}};
  }
  static TempDir* dir_;
  static fs::path *sticker_, *nest_, *art_;
};
TempDir* StickerProductionE2E::dir_ = nullptr;
fs::path* StickerProductionE2E::sticker_ = nullptr;
fs::path* StickerProductionE2E::nest_ = nullptr;
fs::path* StickerProductionE2E::art_ = nullptr;

TEST_F(StickerProductionE2E, WritesTheFourLayers) {
  TempDir out_dir;
  const fs::path out = out_dir.path() / "made" / "sheet_01.pdf";
  Answer a = ask(args(out));
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.result()["ok"], true);
  EXPECT_EQ(a.result()["output"], out.string());
  EXPECT_EQ(a.result()["layers"], Json::parse(R"(["Image", "Kiss", "Die", "Register Mark"])"));
  EXPECT_EQ(a.result()["counts"], Json::parse(R"({"Image": 3, "Kiss": 3, "Die": 3, "Register Mark": "marks"})"));
  EXPECT_EQ(a.result()["output_profile"], "없음 — OutputIntent·PDF/X 선언 없이 출력");
  EXPECT_EQ(a.result()["pdfx4_issues"], nullptr);
  EXPECT_EQ(a.result()["req_id"], "p1");
  EXPECT_THAT(a.err, HasSubstr("[convert:sticker_production_pdf] start"));
  // Only the output is left in its folder: no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);

  EXPECT_TRUE(qpdf_check(out).ok()) << qpdf_check(out).output;
  EXPECT_TRUE(file_text(out).starts_with("%PDF-1.6"));
  QPDF pdf;
  pdf.processFile(out.string().c_str());
  QPDFObjectHandle page = pdf.getAllPages().at(0);
  EXPECT_EQ(stream_text(page.getKey("/Contents")),
            "/OC /QVOC0 BDC q /QVL0 Do Q EMC\n/OC /QVOC1 BDC q /QVL1 Do Q EMC\n"
            "/OC /QVOC2 BDC q /QVL2 Do Q EMC\n/OC /QVOC3 BDC q /QVL3 Do Q EMC\n");
  QPDFObjectHandle oc = pdf.getRoot().getKey("/OCProperties");
  std::vector<std::string> listed;
  for (auto& g : oc.getKey("/OCGs").getArrayAsVector()) listed.push_back(g.getKey("/Name").getUTF8Value());
  EXPECT_THAT(listed, ElementsAre("Register Mark", "Die", "Kiss", "Image"));
  EXPECT_EQ(oc.getKey("/D").getKey("/Name").getUTF8Value(), "Quorvane");
  EXPECT_EQ(oc.getKey("/D").getKey("/OFF").getArrayNItems(), 0);
  QPDFObjectHandle die = page.getKey("/Resources").getKey("/XObject").getKey("/QVL2");
  EXPECT_EQ(die.getDict().getKey("/QV_Layer").getUTF8Value(), "Die");
  EXPECT_TRUE(stream_text(die).starts_with("q\n/QVSep CS 1 SCN\n/QVGS gs\n")) << stream_text(die);
  QPDFObjectHandle sep = die.getDict().getKey("/Resources").getKey("/ColorSpace").getKey("/QVSep");
  EXPECT_EQ(sep.getArrayItem(1).getName(), "/Die");
  EXPECT_EQ(sep.getArrayItem(3).getKey("/C1").unparse(), "[ 1 0 0 0 ]");
  EXPECT_TRUE(die.getDict().getKey("/Resources").getKey("/ExtGState").getKey("/QVGS").getKey("/OP").getBoolValue());
  EXPECT_FALSE(pdf.getRoot().hasKey("/OutputIntents"));
  EXPECT_EQ(pdf.getTrailer().getKey("/Info").getKey("/Producer").getUTF8Value(), "Quorvane Bridge (pikepdf)");

  // The cut plates hold the cut lines: inked, and far less than the artwork.
  const auto plates = inked_pixels_by_separation(out, 72);
  ASSERT_TRUE(plates.contains("Die") && plates.contains("Kiss")) << ::testing::PrintToString(plates);
  EXPECT_GT(plates.at("Die"), 100);
  EXPECT_GT(plates.at("Kiss"), 100);
  EXPECT_LT(plates.at("Die") * 5, plates.at("Cyan"));
  const auto art_plates = inked_pixels_by_separation(*art_, 72);
  EXPECT_FALSE(art_plates.contains("Die"));
}

TEST_F(StickerProductionE2E, ImageLayerRendersAsTheNestArtwork) {
  TempDir out_dir;
  const fs::path out = out_dir.path() / "p.pdf";
  ASSERT_EQ(ask(args(out)).exit_code, 0);
  // Turn every layer but the artwork off, then render both.
  QPDF pdf;
  pdf.processFile(out.string().c_str());
  QPDFObjectHandle d = pdf.getRoot().getKey("/OCProperties").getKey("/D");
  auto groups = pdf.getRoot().getKey("/OCProperties").getKey("/OCGs").getArrayAsVector();
  d.replaceKey("/ON", QPDFObjectHandle::newArray({groups.back()}));
  d.replaceKey("/OFF", QPDFObjectHandle::newArray({groups[0], groups[1], groups[2]}));
  const fs::path only_art = out_dir.path() / "only_art.pdf";
  QPDFWriter w(pdf, only_art.string().c_str());
  w.write();
  auto a = pdf::PdfRenderDocument(only_art).page(0).render_rgb(1.0);
  auto b = pdf::PdfRenderDocument(*art_).page(0).render_rgb(1.0);
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  long differ = 0, inked = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    differ += std::abs(int(a.pixels[i]) - int(b.pixels[i])) > 24;
    inked += b.pixels[i] < 200;
  }
  EXPECT_GT(inked, 10000);
  EXPECT_LT(differ, 50) << differ << " of " << a.pixels.size();
}

TEST_F(StickerProductionE2E, ProfileAnswers) {
  TempDir out_dir;
  const fs::path out = out_dir.path() / "x.pdf";
  // Without an sRGB profile nothing is written.
  Json no_srgb = args(out);
  no_srgb.erase("srgb_profile_path");
  Answer a = ask(no_srgb);
  EXPECT_EQ(a.exit_code, 1);
  EXPECT_EQ(a.result(), Json::parse(R"({"ok": false, "error": "sRGB 프로파일 파일 없음: -", "req_id": "p1"})"));
  EXPECT_FALSE(fs::exists(out));

  // A selected profile that fails its check fails the run with the reason.
  Json bad = args(out);
  bad["output_profile"] = {{"path", kCmyk}, {"sha256", "00"}, {"description", "Coated FOGRA39 (ISO 12647-2:2004)"}};
  a = ask(bad);
  EXPECT_EQ(a.exit_code, 1);
  EXPECT_EQ(a.result()["ok"], false);
  EXPECT_THAT(a.result()["error"].get<std::string>(), HasSubstr("출력 프로파일 sha256 불일치: "));
  EXPECT_FALSE(fs::exists(out));

  // A selection in a form that cannot be used (a bare path) is refused.
  Json bare = args(out);
  bare["output_profile"] = kCmyk;
  a = ask(bare);
  EXPECT_EQ(a.exit_code, 1);
  EXPECT_EQ(a.result()["error"], std::string("output_profile 은 {\"path\", \"sha256\", \"description\"} 객체여야 합니다: \"") +
                                     kCmyk + "\"");
  EXPECT_FALSE(fs::exists(out));

  // A checked profile: the output intent and the PDF/X-4 identification.
  Json good = bad;
  good["output_profile"]["sha256"] = sha256_hex(file_text(kCmyk));
  a = ask(good);
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.result()["output_profile"], "Coated FOGRA39 (ISO 12647-2:2004)");
  EXPECT_EQ(a.result()["pdfx4_issues"], Json::array()) << a.result().dump();  // passes the PDF/X-4 check
  QPDF pdf;
  pdf.processFile(out.string().c_str());
  EXPECT_EQ(pdf.getRoot().getKey("/OutputIntents").getArrayNItems(), 1);
  EXPECT_EQ(pdf.getTrailer().getKey("/Info").getKey("/GTS_PDFXVersion").getUTF8Value(), "PDF/X-4");
  EXPECT_THAT(stream_text(pdf.getRoot().getKey("/Metadata")), HasSubstr("<pdfxid:GTS_PDFXVersion>PDF/X-4<"));
}

// A customer's vector sticker, 170 x 120 pt: in its Design layer a filled
// plate with a blue stroked frame, a green underline and a 2 pt border
// outside the cut line; in its cut layer the 0.5 pt die line and the kiss
// line inside it, drawn in one q ... Q.
LayeredPage customer_sticker() {
  return {"/OC /MC0 BDC\n"
          "q 1 0.85 0.2 rg 20 20 130 80 re f Q\n"
          "q 0 0 1 RG 1.5 w 25 25 120 70 re S Q\n"
          "q 0 0.6 0 RG 2 w 35 40 m 135 40 l S Q\n"
          "q 0.8 0 0 RG 2 w 4 4 162 112 re S Q\n"
          "EMC\n"
          "/OC /MC1 BDC\n"
          "q 0 0 0 1 K 0.5 w 10 10 150 100 re S 16 16 138 88 re S Q\n"
          "EMC\n",
          {{"MC0", "Design"}, {"MC1", "칼선"}},
          "[0 0 170 120]"};
}

// The customer's PDF through the PDF job road and the nested sheet's
// composition, then the production step: the Design layer's strokes stay
// on the print plates, the die is the cut line (not the art border), the
// kiss line drawn with it in one piece is the kiss cut.
TEST(StickerProductionRoadE2E, CustomerArtStaysArtAndOnlyTheCutLayerIsCut) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const std::string job = "0123456789abcdef0123456789abc048";
  make_pdf_job(hot, job, customer_sticker());
  const fs::path nested = compose_nested_sheet(hot, "run48", {{job, 2, 2}, {job, 22, 2}}, 42, 18);
  ASSERT_TRUE(fs::exists(nested));

  const fs::path out = tmp.path() / "production.pdf";
  Answer a = ask({{"type", "sticker_production_pdf"}, {"input", nested.string()}, {"output", out.string()},
                  {"die_name", "Die"}, {"kiss_name", "Kiss"}, {"srgb_profile_path", kSrgb}});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.result()["layers"], Json::parse(R"(["Image", "Kiss", "Die", "Register Mark"])"));
  EXPECT_EQ(a.result()["counts"], Json::parse(R"({"Image": 2, "Kiss": 2, "Die": 2, "Register Mark": "marks"})"));
  EXPECT_EQ(a.result()["warnings"],
            Json::array({"칼선 레이어가 아닌 'Design' 레이어의 선은 그림으로 둠 (완칼·반칼 아님)"}));
  EXPECT_TRUE(qpdf_check(out).ok()) << qpdf_check(out).output;

  // The die is the 150 x 100 cut line of each sticker, the kiss the 138 x 88 line inside it.
  for (const auto& [layer, w, h] : {std::tuple{"Die", 150.0, 100.0}, {"Kiss", 138.0, 88.0}}) {
    SCOPED_TRACE(layer);
    const auto boxes = stroked_boxes(out, layer);
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& [bw, bh] : boxes) {
      EXPECT_NEAR(bw, w, 0.01);
      EXPECT_NEAR(bh, h, 0.01);
    }
  }
  // Print plates as on the nest sheet (its black cut lines aside); the cut
  // plates hold the cut lines alone.
  const auto before = inked_pixels_by_separation(nested, 72);
  const auto after = inked_pixels_by_separation(out, 72);
  for (const char* plate : {"Cyan", "Magenta", "Yellow"}) {
    SCOPED_TRACE(plate);
    ASSERT_GT(before.at(plate), 1000);
    EXPECT_NEAR(after.at(plate), before.at(plate), before.at(plate) / 100);
  }
  ASSERT_TRUE(after.contains("Die") && after.contains("Kiss")) << ::testing::PrintToString(after);
  EXPECT_NEAR(after.at("Die"), 2 * 2 * (150 + 100), 200);
  EXPECT_NEAR(after.at("Kiss"), 2 * 2 * (138 + 88), 200);
  EXPECT_LT(after.at("Black"), before.at("Black"));

  // The pre-cut road rewrites the cut layer into its spot colour first: the
  // same layers come out of the rewritten sheet.
  const fs::path spot = tmp.path() / "nested_spot.pdf";
  ToolRun rewrite = run_tool({"convert", "-j", Json{{"type", "add_spot_color"}, {"input", nested.string()},
                                                    {"output", spot.string()}, {"layer_name", "칼선"},
                                                    {"spot_name", "CutContour"}, {"cmyk_values", "0,1,0,0"}}
                                                   .dump()});
  ASSERT_EQ(rewrite.status, 0) << rewrite.out << rewrite.err;
  const fs::path from_spot = tmp.path() / "production_spot.pdf";
  a = ask({{"type", "sticker_production_pdf"}, {"input", spot.string()}, {"output", from_spot.string()},
           {"die_name", "Die"}, {"kiss_name", "Kiss"}, {"srgb_profile_path", kSrgb}});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.result()["counts"], Json::parse(R"({"Image": 2, "Kiss": 2, "Die": 2, "Register Mark": "marks"})"));
  EXPECT_EQ(stroked_boxes(from_spot, "Die"), stroked_boxes(out, "Die"));

  // A finished file has nothing placed: refused, nothing written.
  const fs::path again = tmp.path() / "again.pdf";
  a = ask({{"type", "sticker_production_pdf"}, {"input", out.string()}, {"output", again.string()},
           {"die_name", "Die"}, {"kiss_name", "Kiss"}, {"srgb_profile_path", kSrgb}});
  EXPECT_EQ(a.exit_code, 1);
  EXPECT_EQ(a.result()["ok"], false);
  EXPECT_EQ(a.result()["error"],
            "배치된 스티커가 없습니다: 첫 페이지에 폼으로 배치된 조각이 없음 (마감 전의 nested.pdf가 필요합니다)");
  EXPECT_FALSE(fs::exists(again));
}

TEST_F(StickerProductionE2E, RefusedNamesWriteNothingAndLeaveOthersFiles) {
  TempDir out_dir;
  const fs::path out = out_dir.path() / "sub" / "x.pdf";
  fs::create_directories(out.parent_path());
  const fs::path foreign = out.parent_path() / "x.tmp.pdf";  // someone else's file
  std::ofstream(foreign) << "keep";
  struct Case {
    Json change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"die_name", ""}}, "완칼 이름이 비어 있습니다."},
      {{{"kiss_name", "Die"}}, "완칼과 반칼 이름이 같습니다: Die"},
      {{{"die_name", "Black"}}, "완칼 스팟명으로 쓸 수 없는 이름입니다: Black (All, None, Cyan, Magenta, Yellow, Black)"},
      {{{"layer_names", {{"image", "Marks"}, {"register", "Marks"}}}}, "이미지 레이어와 돔보 레이어 이름이 같습니다: Marks"},
      // A spot name is written into the file as a PDF name, which readers take up to 127 bytes.
      {{{"kiss_name", std::string(1 << 20, 'K')}}, "spot colour name must hold 1 to 127 bytes, not 1048576"},
  };
  for (const auto& c : cases) {
    Json req = args(out);
    req.update(c.change);
    Answer a = ask(req);
    EXPECT_EQ(a.exit_code, 1);
    EXPECT_EQ(a.result()["error"], c.error);
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(file_text(foreign), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quorvane::testing
