// The laser cut PDF, its checks, the cut preview and the finalization driver,
// reached as other modules reach them: through the module registry.
#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "quorvane_tool/mods/finalize_nest_pdf/registration.hpp"
#include "quorvane_tool/pdf/cut_paint.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/lent_documents.hpp"
#include "quorvane_tool/production/finishing/cut_pdf.hpp"
#include "quorvane_tool/production/finishing/cut_preview.hpp"
#include "quorvane_tool/production/finishing/driver.hpp"
#include "quorvane_tool/production/finishing/print_marks.hpp"
#include "quorvane_tool/production/finishing/print_page_build.hpp"
#include "tests/support/command_output.hpp"
#include "tests/support/keyring_sheet.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/separations.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::production::finishing {
namespace {

namespace fs = std::filesystem;

// Both profiles are read from the system, so the tests need them installed at these paths;
// `settings` also hashes the second.
const char* kSrgb = "/usr/share/color/icc/colord/sRGB.icc";
const char* kCmyk = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";


// With no argument the settings carry the true digest of the CMYK profile. A test that wants the
// digest check to fail passes another one.
Json settings(const std::string& sha = "") {
  Json s = Json::parse(R"J({"layers": [{"name": "CutContour", "fixed": true}, {"name": "Design"}],
                           "whiteUnderEnabled": true})J");
  s["srgbProfilePath"] = kSrgb;
  s["outputProfile"] = {{"path", kCmyk}, {"sha256", sha.empty() ? sha256_hex(read_file(kCmyk)) : sha},
                        {"description", "Coated FOGRA39 (ISO 12647-2:2004)"}};
  return s;
}

const EntryFn& entry(const char* name) {
  // Built on first use and shared by the tests of this program. It is never deleted, so the
  // references handed out stay valid until the program ends.
  static ModuleRegistry* registry = [] {
    auto* r = new ModuleRegistry;
    finalize_nest_pdf::register_finalize_nest_pdf(*r);
    return r;
  }();
  return registry->entry(finalize_nest_pdf::kModuleName, name);
}

// The resources are parsed anew on each call, so a form gets a dictionary of its own and a test
// can add XObjects to it without touching another form.
QPDFObjectHandle cut_form(QPDF& doc, const std::string& content, const std::string& resources = "<< >>") {
  QPDFObjectHandle f = QPDFObjectHandle::newStream(&doc, content);
  f.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  f.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 100]"));
  f.getDict().replaceKey("/Resources", QPDFObjectHandle::parse(&doc, resources));
  return f;
}

TEST(CollectCutPaths, RectanglesClipsAndInheritedWidth) {
  auto doc = pdf::new_document();
  // Sets no line width, so its path shows which width was in force when the form was drawn.
  QPDFObjectHandle inner = cut_form(*doc, "0 0 m 10 0 l S");
  // Four cases in a row: a rectangle stroked under a scale of 2, a rectangle that only clips (`W
  // n`) and must yield no path, one that clips and is filled and so does count, then a nested form
  // and an image. `Q` takes the 0.5 width back before the nested form is drawn.
  QPDFObjectHandle outer = cut_form(*doc, "q 2 0 0 2 0 0 cm 0.5 w 0 0 10 10 re S Q 1 1 5 5 re W n 0 0 4 4 re W f /In Do /Img Do");
  QPDFObjectHandle img = QPDFObjectHandle::newStream(doc.get(), "x");
  img.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
  xo.replaceKey("/In", inner);
  xo.replaceKey("/Img", img);
  // QPDF handles share the object they refer to, so this changes the form itself and not a copy of
  // its resources.
  outer.getDict().getKey("/Resources").replaceKey("/XObject", xo);
  // The width in force at Do reaches the nested form, as PDF draws it.
  QPDFObjectHandle wrapper = cut_form(*doc, "3 w /Out Do");
  QPDFObjectHandle wx = QPDFObjectHandle::newDictionary();
  wx.replaceKey("/Out", outer);
  wrapper.getDict().getKey("/Resources").replaceKey("/XObject", wx);

  std::vector<CutPath> sink;
  SkipCounts skipped = Json::object();
  // The matrix moves everything 100 to the right and applies after the form's own scale: the
  // corner (10, 10) becomes (20, 20) and then (120, 20).
  collect_cut_paths(wrapper, Matrix{1, 0, 0, 1, 100, 0}, sink, skipped);
  ASSERT_EQ(sink.size(), 3u);
  EXPECT_EQ(sink[0].ops, (std::vector<std::string>{"100 0 m", "120 0 l", "120 20 l", "100 20 l", "h"}));
  // The rectangle already ends in its own `h`, and `S` adds no closing of its own; the filled path
  // below is marked as closed.
  EXPECT_FALSE(sink[0].close);
  EXPECT_TRUE(sink[0].stroked);
  EXPECT_DOUBLE_EQ(sink[0].width_pt, 1.0);  // 0.5 under a scale of 2
  EXPECT_TRUE(sink[1].close);
  EXPECT_FALSE(sink[1].stroked);
  // 3 comes from the wrapper two levels up, through a form that sets 0.5 merely between `q` and
  // `Q`.
  EXPECT_DOUBLE_EQ(sink[2].width_pt, 3.0);  // the nested form's path, at the invoker's width
  // The image yields no path, but it is counted, so a cut layer with a picture in it does not lose
  // it silently.
  EXPECT_EQ(skipped, Json::parse(R"J({"image": 1})J"));
}

// Forms of a cut layer that draw each other eight times over, eight deep
// (16.7 million placements of the innermost line): the collection stops at
// its budget with the budget's message instead of running on.
TEST(CollectCutPaths, FormsDrawingEachOtherManyTimesOverStopAtTheBudget) {
  auto doc = pdf::new_document();
  QPDFObjectHandle inner = cut_form(*doc, "0 0 m 10 0 l S");
  // Each pass wraps the form so far in one that draws it eight times: 8 lines after the first
  // pass, 64 after the second, 8^8 = 16,777,216 after the last, from a document of just nine
  // forms.
  for (int level = 0; level < 8; ++level) {
    std::string content;
    for (int k = 0; k < 8; ++k) content += "q /N Do Q\n";
    QPDFObjectHandle outer = cut_form(*doc, content);
    QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
    xo.replaceKey("/N", inner);
    outer.getDict().getKey("/Resources").replaceKey("/XObject", xo);
    inner = outer;
  }
  std::vector<CutPath> sink;
  SkipCounts skipped = Json::object();
  try {
    collect_cut_paths(inner, Matrix{}, sink, skipped);
    // Reached if the walk returns normally, which would mean that no budget stopped it.
    FAIL() << "collected " << sink.size() << " paths";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), pdf::kCutWalkBudgetMessage);
  }
}

TEST(CheckCutPdf, LayerStackStaysBalancedAndDeviceSpacesByName) {
  auto doc = pdf::new_document();
  QPDFObjectHandle page = doc->makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 100 100] /Resources << /Properties << /QVOCcut << /Type /OCG /Name (CutContour) >> >> >> >>"));
  // Two marked sections that are no layers open and close inside the layer. Were their EMCs to end
  // the layer, the stroke would no longer belong to CutContour. The colour space is given by its
  // device name directly, which is the issue expected below.
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(),
      "/OC /QVOCcut BDC /Span BMC EMC /Tag << /A 1 >> BDC EMC /DeviceRGB CS 1 0 0 SCN 0.028346 w 0 0 m 1 1 l S EMC"));
  doc->addPage(page, false);
  FinalizeOptions o = FinalizeOptions::from_settings(Json::object());
  auto [issues, summary] = check_cut_pdf(*doc, o);
  EXPECT_EQ(issues, (std::vector<std::string>{"장치 색공간 /DeviceRGB (CS) 사용 (RGB ICC 전용이어야 함)"}));
  // The key joins layer, colour and width in millimetres: 0.028346 pt * 25.4 / 72 = 0.01 mm.
  EXPECT_EQ(summary["strokes"], Json::parse(R"J({"('CutContour', (1.0, 0.0, 0.0), 0.01)": 1})J"));
}

TEST(CutPdf, GeometryChecksAndPreview) {
  testing::TempDir dir;
  testing::KeyringSheetSpec spec;
  spec.parts = {{40, 40, 0, true}, {150, 60, 90, true}};
  auto sheet = testing::make_keyring_sheet(spec);
  QPDFObjectHandle page = sheet->getAllPages().front();
  FinalizeOptions o = FinalizeOptions::from_settings(settings());
  PlacedPage placed = parse_placed_page(page);
  // The cut items come out of building the print page, so this has to run before the cut PDF can
  // be made. The placed page is parsed first and supplies the register marks used for both.
  auto [report, cut_items] = build_print_page(*sheet, page, placed, o);
  ASSERT_EQ(cut_items.size(), 2u);
  // The size of the sheet's page. The cut PDF has to take the same box, or the geometry comparison
  // further down would fail.
  std::vector<double> media{0, 0, 400, 300};
  auto [cut, summary] = build_cut_pdf(cut_items, placed.marks, media, media, o);
  EXPECT_EQ(summary, Json::parse(R"J({"cut_paths": 2, "fill_only_as_outline": 0, "skipped": {}, "cut_rgb": [255, 0, 0],
      "width": "hairline 0.0100mm", "register_marks": "RGB 0,0,0 (인쇄 PDF 와 같은 좌표)"})J"));
  const fs::path cut_path = dir.path() / "nested_cut.pdf";
  pdf::save_atomic(*cut, cut_path, pdf::SaveOptions{"1.6", false});
  EXPECT_TRUE(testing::qpdf_check(cut_path).ok());
  // Opened again from disk, so the checks see what was written and not the document still in
  // memory.
  auto back = pdf::open_document(cut_path);
  auto [issues, cut_summary] = check_cut_pdf(*back, o);
  EXPECT_EQ(issues, std::vector<std::string>{});
  // One stroke for each of the two parts, and eight fills for the register marks, kept apart under
  // a layer and colour of their own.
  EXPECT_EQ(cut_summary, Json::parse(R"J({"strokes": {"('CutContour', (1.0, 0.0, 0.0), 0.01)": 2},
                                         "fills": {"('RegisterMark', (0.0, 0.0, 0.0))": 8}})J"));

  // Boxes as pdfinfo reads them equal the print page's.
  const fs::path print_path = dir.path() / "print.pdf";
  // The comparison includes the trim box, and a box that just one of the two pages has counts as a
  // difference.
  page.replaceKey("/TrimBox", QPDFObjectHandle::parse("[0 0 400 300]"));
  pdf::save_atomic(*sheet, print_path);
  auto boxes = [&](const fs::path& p) {
    std::string out = testing::command_output("pdfinfo -box '" + p.string() + "'");
    std::string keep;
    std::regex line("(MediaBox|CropBox|TrimBox|BleedBox|ArtBox):.*");
    // Keeps the box lines alone; other lines of the output, such as the file size, differ between
    // the two PDFs anyway.
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) keep += it->str() + "\n";
    return keep;
  };
  // Guards the comparison after it: two empty outputs would be equal as well.
  EXPECT_FALSE(boxes(cut_path).empty());
  EXPECT_EQ(boxes(cut_path), boxes(print_path));
  auto print_back = pdf::open_document(print_path);
  EXPECT_EQ(check_same_geometry(*print_back, *back), std::vector<std::string>{});

  // The preview: well-formed, and its outline on the cut rectangles.
  const fs::path svg = dir.path() / kNestedCutPreviewSvg;
  Json preview = write_cut_preview_svg(cut_path, svg);
  EXPECT_EQ(preview["paths"], 2);
  EXPECT_EQ(preview["box"], Json::parse("[0.0, 0.0, 400.0, 300.0]"));
  EXPECT_NE(testing::command_output("xmllint --noout '" + svg.string() + "'").find("rc=0"), std::string::npos);
  const std::string text = testing::read_file(svg);
  // Part 0's cut rectangle: 2 2 56 36 re in a form placed at (40, 40 from the top).
  const double x0 = 40 + 2, top = 40 + (40 - 2 - 36), x1 = 40 + 58, bottom = 40 + 38;
  // Four corners with two numbers each, closed by `Z`; the eight groups are compared in turn with
  // `want`.
  std::regex first("M([-0-9.]+) ([-0-9.]+)L([-0-9.]+) ([-0-9.]+)L([-0-9.]+) ([-0-9.]+)L([-0-9.]+) ([-0-9.]+)Z");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, first)) << text;
  // A hundredth of a millimetre in points, about 0.028, leaves room for rounding in the SVG's
  // numbers.
  const double tol = 0.01 * kPointsPerMm;
  // Starts at the bottom left because a PDF rectangle begins at its lower corner; the flip keeps
  // the order of the corners.
  const double want[8] = {x0, bottom, x1, bottom, x1, top, x0, top};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(std::stod(m[i + 1].str()), want[i], tol) << i;

  // Another cut colour than the marks' black, or marks off.
  FinalizeOptions black = o;
  // The marks are black too, so in the cut PDF they could not be told from cut lines by colour.
  // They are left out, and the summary and one log line say so.
  black.cut_rgb = {0, 0, 0};
  LogCapture capture;
  EXPECT_EQ(build_cut_pdf(cut_items, placed.marks, media, media, black).second["register_marks"],
            "생략 — cutRgb 가 돔보 색(0,0,0)과 같아 레이저가 돔보를 자를 수 있음");
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(SaveQvOutputs, WritesThreeFilesThroughTheRegistry) {
  testing::TempDir dir;
  testing::KeyringSheetSpec spec;
  // The last part differs in its final flag: the report below counts three parts but two cut
  // strokes.
  spec.parts = {{40, 40, 0, true}, {150, 60, 90, true}, {40, 160, 0, false}};
  auto sheet = testing::make_keyring_sheet(spec);
  const fs::path print_path = dir.path() / "run" / "nested.pdf";
  const fs::path cut_path = dir.path() / "run" / "nested_cut.pdf";
  fs::create_directories(cut_path.parent_path());
  // Finishing outputs of an earlier run.
  testing::write_pdf(cut_path);
  dir.write("run/nested_cut_preview.svg", "<svg/>");
  dir.write("run/nested.layers.json", "{}");
  const std::string old_cut = testing::read_file(cut_path);

  // The entries take JSON arguments, which cannot hold an open document, so the sheet goes in as a
  // token. `lent` stays in scope for both calls below.
  pdf::LentDocument lent(sheet);
  LogCapture capture;
  // A wrong profile digest: failure, and the earlier outputs stay whole.
  EXPECT_THROW(entry("save_qv_outputs")(Call{Json::array({lent.token(), 0, settings(std::string(64, 'a')),
                                                          print_path.string(), cut_path.string()})}),
               ValueError);
  // There was no print PDF before, so none may appear: the failure has to come before the first
  // output is put in place.
  EXPECT_FALSE(fs::exists(print_path));
  EXPECT_EQ(testing::read_file(cut_path), old_cut);
  EXPECT_EQ(testing::read_file(dir.path() / "run/nested_cut_preview.svg"), "<svg/>");

  // The same lent sheet as in the failed call, which therefore must not have spoiled it.
  Json report = entry("save_qv_outputs")(
      Call{Json::array({lent.token(), 0, settings(), print_path.string(), cut_path.string()})});
  EXPECT_EQ(report["parts"], 3);
  EXPECT_EQ(report["pdfx4_issues"], Json::array());
  EXPECT_EQ(report["print_cut_separations"], Json::array());
  EXPECT_EQ(report["cut_pdf_issues"], Json::array());
  EXPECT_EQ(report["cut_pdf"]["summary"]["strokes"], Json::parse(R"J({"('CutContour', (1.0, 0.0, 0.0), 0.01)": 2})J"));
  // The settings give no identifier, just the description `Coated FOGRA39 (ISO 12647-2:2004)`; the
  // report has the bare name.
  EXPECT_EQ(report["output_intent"]["identifier"], "FOGRA39");
  EXPECT_EQ(report["output_intent"]["sha256"], sha256_hex(read_file(kCmyk)));
  EXPECT_EQ(report["pruned"]["removed"]["ColorSpace"], 2);  // the cut spot left in both design layer forms
  EXPECT_EQ(report["cut_preview"]["path"], (dir.path() / "run" / kNestedCutPreviewSvg).string());
  for (const fs::path& p : {print_path, cut_path}) EXPECT_TRUE(testing::qpdf_check(p).ok()) << p;
  // The finished print inks the design and the white spot, never the cut spot.
  std::map<std::string, long> plates = testing::inked_pixels_by_separation(print_path, 72);
  EXPECT_GT(plates["Cyan"], 0);
  EXPECT_GT(plates["Spot1"], 0);
  // A plate that is absent and a plate without ink both pass.
  EXPECT_EQ(plates.count("CutContour") ? plates["CutContour"] : 0, 0);
  EXPECT_NE(testing::read_file(dir.path() / "run/nested_cut_preview.svg"), "<svg/>");
  // Nothing but the three outputs (and the old layer summary, the caller's) is left.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(print_path.parent_path())) names.push_back(e.path().filename().string());
  // Directory listings come in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"nested.layers.json", "nested.pdf", "nested_cut.pdf", "nested_cut_preview.svg"}));

  // The reopened print PDF as the other entries see it.
  EXPECT_EQ(entry("check_pdfx4")(Call{Json::array({print_path.string()})}), Json::array());
  EXPECT_EQ(entry("find_named_separations")(Call{Json::array({print_path.string(), Json::array({"cutcontour"})})}),
            Json::array());

  // A plain re-run leaves no finishing output of this run behind.
  EXPECT_EQ(entry("remove_finishing_outputs")(Call{Json::array({print_path.string()})}),
            Json::parse(R"J(["nested.layers.json", "nested_cut.pdf", "nested_cut_preview.svg"])J"));
  EXPECT_FALSE(fs::exists(cut_path));
}

// Reads the id from the file on disk. A document without one gives an empty string, which cannot
// equal a run's 32-character id.
std::string run_id_of(const fs::path& pdf_path) {
  auto doc = pdf::open_document(pdf_path);
  QPDFObjectHandle id = doc->getTrailer().getKey("/Info").getKey(RUN_ID_KEY);
  return id.isString() ? id.getUTF8Value() : "";
}

// The set of one run carries one id in each file; a disk that fills while
// any of them is written leaves the older set whole and no temporary.
TEST(SaveQvOutputs, OneRunIdInEachFileAndAFullDiskKeepsTheOlderSet) {
  testing::TempDir dir;
  testing::KeyringSheetSpec spec;
  spec.parts = {{40, 40, 0, true}, {150, 60, 90, true}};
  auto sheet = testing::make_keyring_sheet(spec);
  const fs::path print_path = dir.path() / "nested.pdf";
  const fs::path cut_path = dir.path() / "nested_cut.pdf";
  const fs::path preview_path = dir.path() / kNestedCutPreviewSvg;
  LogCapture quiet;
  const FinalizeOptions opts = FinalizeOptions::from_settings(settings());
  const Json first = save_qv_outputs(*sheet, sheet->getAllPages().front(), opts, print_path, cut_path);
  const std::string id = first["run_id"].get<std::string>();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(run_id_of(print_path), id);
  EXPECT_EQ(run_id_of(cut_path), id);
  // The quote and the path that follow directly show that the attribute sits on the element around
  // the outline and that the outline is not empty.
  EXPECT_NE(testing::read_file(preview_path).find(" data-run-id=\"" + id + "\"><path d=\""), std::string::npos);
  EXPECT_NE(testing::command_output("xmllint --noout '" + preview_path.string() + "'").find("rc=0"), std::string::npos);

  // Whole contents, not sizes or times, so a file that was rewritten in part would be noticed.
  const std::string older[3] = {testing::read_file(print_path), testing::read_file(cut_path),
                                testing::read_file(preview_path)};
  // The print PDF is large, the cut PDF and the preview small: failures in
  // the first file, in the second, and in the preview.
  const long long print_size = static_cast<long long>(older[0].size());
  // The bytes are counted across the files in the order print, cut, preview. With a print PDF of
  // 50,000 bytes and a cut PDF of 4,000 the disk would fill at 0, 25,000, 50,100 and 54,010. This
  // relies on a new run's files being about as large as the older ones.
  for (long long at : {0LL, print_size / 2, print_size + 100, print_size + static_cast<long long>(older[1].size()) + 10}) {
    SCOPED_TRACE(at);
    // A fresh sheet for each attempt, so nothing that a failed run did to its document reaches the
    // next one.
    auto again = testing::make_keyring_sheet(spec);
    testing_hooks::fail_writes_after(at, ENOSPC);
    EXPECT_THROW(save_qv_outputs(*again, again->getAllPages().front(), opts, print_path, cut_path), OSError);
    // Switches the failure off again before anything else writes. EXPECT_THROW does not leave the
    // test when it fails, so this line is reached in that case too.
    testing_hooks::fail_writes_after(-1, 0);
    EXPECT_EQ(testing::read_file(print_path), older[0]);
    EXPECT_EQ(testing::read_file(cut_path), older[1]);
    EXPECT_EQ(testing::read_file(preview_path), older[2]);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    // The older print PDF, cut PDF and preview; a fourth file would be a temporary left behind.
    EXPECT_EQ(files, 3u);
  }
  auto later = testing::make_keyring_sheet(spec);
  const std::string next = save_qv_outputs(*later, later->getAllPages().front(), opts, print_path, cut_path)["run_id"];
  // The same input gives a new id on each run, so files of two runs can be told apart even when
  // their drawings are equal.
  EXPECT_NE(next, id);
  EXPECT_EQ(run_id_of(print_path), next);
  EXPECT_EQ(run_id_of(cut_path), next);
}

// A staged set renames nothing until its caller commits it; discarded, or
// let go with neither, it leaves the older set and no temporary. Callers by
// name reach the same through the entries' tokens.
TEST(SaveQvOutputs, AStagedSetWaitsForItsCommit) {
  testing::TempDir dir;
  testing::KeyringSheetSpec spec;
  spec.parts = {{40, 40, 0, true}};
  const fs::path print_path = dir.path() / "nested.pdf";
  const fs::path cut_path = dir.path() / "nested_cut.pdf";
  LogCapture quiet;
  const FinalizeOptions opts = FinalizeOptions::from_settings(settings());
  auto sheet = testing::make_keyring_sheet(spec);
  // From here on `id` is the run whose files should be on disk. It moves on after a commit alone,
  // so each round checks against the last set that was committed.
  std::string id = save_qv_outputs(*sheet, sheet->getAllPages().front(), opts, print_path, cut_path)["run_id"];
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> set = files();
  ASSERT_EQ(set.size(), 3u);

  enum class End { commit, discard, let_go, moved_then_commit };
  for (const End end : {End::discard, End::let_go, End::commit, End::moved_then_commit}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto again = testing::make_keyring_sheet(spec);
    // Held in an optional so that the test can destroy the staged set by `reset()` while it is
    // still running.
    std::optional<StagedOutputs> staged =
        stage_qv_outputs(*again, again->getAllPages().front(), opts, print_path, cut_path);
    const std::string next = staged->report["run_id"];
    // The token belongs to callers by name; here the `set` object itself is the hold on the staged
    // files.
    EXPECT_FALSE(staged->report.contains("commit_token"));
    ASSERT_TRUE(staged->set);
    EXPECT_EQ(run_id_of(print_path), id) << "renamed before its commit";
    EXPECT_EQ(files().size(), set.size() + 3) << "the three staged files wait beside the set";
    switch (end) {
      case End::discard:
        staged->set.discard();
        // A set is false once it holds nothing more to commit, whether by a discard, a commit or a
        // move.
        EXPECT_FALSE(staged->set);
        break;
      case End::let_go:
        staged.reset();
        break;
      case End::commit:
        staged->set.commit();
        id = next;
        break;
      case End::moved_then_commit: {
        // The staged files change owner here. If the emptied source still removed them when it is
        // destroyed, the commit that follows would have nothing to rename.
        FinishedSet taken = std::move(staged->set);
        EXPECT_FALSE(staged->set);
        staged.reset();  // the moved-from set removes nothing
        EXPECT_EQ(files().size(), set.size() + 3);
        taken.commit();
        EXPECT_FALSE(taken);
        // A set can be committed once; the second call is an error and not a silent repeat.
        EXPECT_THROW(taken.commit(), ValueError);
        id = next;
        break;
      }
    }
    EXPECT_EQ(run_id_of(print_path), id);
    EXPECT_EQ(run_id_of(cut_path), id);
    EXPECT_EQ(files(), set);
    // Empty after `let_go` and `moved_then_commit`, which reset it. The other two ends leave a
    // spent set, and committing it has to throw.
    if (staged) {
      EXPECT_THROW(staged->set.commit(), ValueError);
    }
  }

  // Through the entries: the report's token names the waiting set.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    auto again = testing::make_keyring_sheet(spec);
    pdf::LentDocument lent(again);
    // Goes in as a keyword argument beside the positional ones; without it the entry puts the
    // files in place at once, as the earlier test shows.
    Json kwargs = {{"defer_commit", true}};
    const Json report = entry("save_qv_outputs")(
        Call{Json::array({lent.token(), 0, settings(), print_path.string(), cut_path.string()}), kwargs});
    // A missing token reads as an empty string, so it fails at the comparison with the run id and
    // not by an exception.
    const std::string token = report.value("commit_token", "");
    EXPECT_EQ(token, report["run_id"]);
    EXPECT_EQ(run_id_of(print_path), id) << "renamed before its commit";
    EXPECT_EQ(files().size(), set.size() + 3);
    entry(commit ? "commit_finished_set" : "discard_finished_set")(Call{Json::array({token})});
    if (commit) id = token;
    EXPECT_EQ(run_id_of(print_path), id);
    EXPECT_EQ(run_id_of(cut_path), id);
    EXPECT_EQ(files(), set);
    // Either entry uses the token up: after a discard as well as after a commit it names no set
    // any more.
    EXPECT_THROW(entry("commit_finished_set")(Call{Json::array({token})}), ValueError);
  }
}

TEST(CheckSameGeometry, IssueTextsAndTheDriverStopsBeforeSaving) {
  auto page_doc = [](const std::string& page) {
    auto doc = pdf::new_document();
    doc->addPage(doc->makeIndirectObject(QPDFObjectHandle::parse(page)), false);
    return doc;
  };
  // The widths differ from the other page's by 0.00001 pt, which is tolerated: no issue about the
  // MediaBox size is expected, just the missing trim box and the shared origin.
  auto a = page_doc("<< /Type /Page /MediaBox [10 0 595.27559 841.8898] /TrimBox [10 0 595.2756 841.8898] >>");
  auto b = page_doc("<< /Type /Page /MediaBox [10 0 595.2756 841.8898] >>");
  EXPECT_EQ(check_same_geometry(*a, *b), (std::vector<std::string>{
                                             "p1 /TrimBox 다름: [10.0, 0.0, 595.2756, 841.8898] ≠ None",
                                             "p1 MediaBox 원점이 (0,0) 이 아님: [10.0, 0.0]"}));

  testing::TempDir dir;
  testing::KeyringSheetSpec spec;
  spec.parts = {{40, 40, 0, true}};
  auto sheet = testing::make_keyring_sheet(spec);
  QPDFObjectHandle page = sheet->getAllPages().front();
  // Shifted by 10 with the width still 400, so it is the origin and not the size that must stop
  // the run.
  page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[10 0 410 300]"));
  LogCapture quiet;
  try {
    save_qv_outputs(*sheet, page, FinalizeOptions::from_settings(settings()), dir.path() / "nested.pdf",
                    dir.path() / "nested_cut.pdf");
    ADD_FAILURE() << "no geometry failure";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "인쇄/칼선 PDF 크기·원점 불일치(저장 전): p1 MediaBox 원점이 (0,0) 이 아님: [10.0, 0.0]");
  }
  // The check comes before the first write: not even a temporary is left in the folder.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace quorvane::production::finishing
