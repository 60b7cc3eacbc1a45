/*
 * Checks how nested sheets are built, from the arithmetic up to the written PDF. The first tests
 * cover unit conversion, rotated boxes and the transform text of one part; the next cover
 * splitting a page by its layers, finding a source in the queue and naming bin files. The layer
 * tests build sources in memory and feed them to one bin, whose numbering depends on the order in
 * which they are prepared. The last test runs the whole path: it queues a source, nests it and
 * reads the sheet back.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/mods/nest_pdf/nest_pdf.hpp"
#include "quorvane_tool/mods/nest_pdf/placement_math.hpp"
#include "quorvane_tool/mods/nest_pdf/source_layers.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "tests/support/stdout_capture.hpp"
#include "tests/support/temp_dir.hpp"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace quorvane::nest_pdf {
namespace {

namespace fs = std::filesystem;

TEST(NestPdfUnits, MillimetresAndPoints) {
  EXPECT_DOUBLE_EQ(mm_to_points(1.0), 2.83465);
  EXPECT_DOUBLE_EQ(mm_to_points(100.0), 283.465);
  EXPECT_DOUBLE_EQ(mm_to_points(-5.0), -14.17325);
  EXPECT_DOUBLE_EQ(pt_to_mm(72.0), 25.4);
  // Compared exactly, not within a tolerance, so a change in the order of the arithmetic that
  // moves the last digit is noticed.
  EXPECT_EQ(pt_to_mm(1.0), 0.35277777777777775);
  // The round trip is not exact: one way uses the rounded factor 2.83465, the other 25.4 / 72, and
  // 2.83465 * 25.4 / 72 is slightly above 1.
  EXPECT_EQ(pt_to_mm(mm_to_points(1.0)), 1.0000015277777776);
}

TEST(NestPdfUnits, RotatedBoxAndAnchorShift) {
  struct Case {
    double deg, w, h;
  };
  for (const Case& c : {Case{0, 10, 20}, Case{90, 10, 20}, Case{30, 10, 20}, Case{-30, 10, 20},
                        Case{150, 10, 20}, Case{45, 10, 20}, Case{200, 7, 3}}) {
    SCOPED_TRACE(c.deg);
    auto [rw, rh] = rotated_aabb_wh_mm(c.w, c.h, c.deg);
    auto tl = bbox_lock_delta(c.w, c.h, c.deg);
    auto bl = bbox_lock_delta(c.w, c.h, c.deg, "bottom-left");
    auto ce = bbox_lock_delta(c.w, c.h, c.deg, "center");
    // Switching the anchor from top-left to bottom-left moves the part by the height of the turned
    // box, not by the height of the part itself, and leaves x alone.
    EXPECT_NEAR(bl.first - tl.first, 0, 1e-9);
    EXPECT_NEAR(bl.second - tl.second, rh, 1e-9);
    EXPECT_NEAR(ce.first, tl.first - rw / 2, 1e-9);
    // Anchor names are matched without regard to case, and an underscore counts as a hyphen.
    EXPECT_EQ(bbox_lock_delta(c.w, c.h, c.deg, "Top_Left"), tl);
  }
  // Width is 10 cos 30 + 20 sin 30 = 8.66 + 10, height is 10 sin 30 + 20 cos 30 = 5 + 17.32.
  auto [w30, h30] = rotated_aabb_wh_mm(10, 20, 30);
  EXPECT_DOUBLE_EQ(w30, 18.660254037844386);
  EXPECT_DOUBLE_EQ(h30, 22.320508075688775);
  EXPECT_EQ(bbox_lock_delta(10, 20, 0, "center").first, -5.0);
}

TEST(NestPdfUnits, PartTransformText) {
  // A 50 x 30 box turned 90 degrees, top-left corner at (10 mm, 20 mm) on a
  // sheet 400 mm high.
  PartPlacement p = place_part(0, 0, 50, 30, 90, mm_to_points(10), mm_to_points(20), mm_to_points(400), true);
  // The turned box is 30 wide and 50 high. Its centre lies at x = 28.3465 + 15 = 43.346 and, with
  // y counted down from the sheet's top, at 1133.86 - 56.693 - 25 = 1052.167. The last matrix runs
  // first on the content: it moves the part's own centre to the origin, so that the rotation turns
  // it in place.
  EXPECT_EQ(transform_open(p, 0, 0, 50, 30),
            "q\n1 0 0 1 43.346 1052.167 cm\n0.000000 1.000000 -1.000000 0.000000 0 0 cm\n"
            "1 0 0 1 -25.000 -15.000 cm\n");
  // With the last argument false y counts up from the bottom edge, so the sheet height of 100 does
  // not enter and the centre is simply (25, 15). The "-0.000000" is the negated sine of zero and
  // is part of the expected text.
  PartPlacement upright = place_part(0, 0, 50, 30, 0, 0, 0, 100, false);
  EXPECT_EQ(transform_open(upright, 0, 0, 50, 30),
            "q\n1 0 0 1 25.000 15.000 cm\n1.000000 0.000000 -0.000000 1.000000 0 0 cm\n"
            "1 0 0 1 -25.000 -15.000 cm\n");
}

// The cases of the split itself are the PDF layer's; here only the bin's
// own rules: a block that draws nothing is left out, every open q level gets
// its own q.
TEST(NestPdfSplit, TheBinsOwnRules) {
  // Setting a colour paints nothing, so the block yields no piece and the page counts as having no
  // layers.
  const PageSplit blank = split_content_by_ocg(pdf::parse_content("/OC /A BDC 1 g EMC"));
  EXPECT_FALSE(blank.has_ocg);
  EXPECT_TRUE(blank.pieces.empty());
  const PageSplit nested = split_content_by_ocg(pdf::parse_content("q /OC /A BDC 0 0 1 1 re f EMC Q"));
  ASSERT_EQ(nested.pieces.size(), 1u);
  // The q opened outside the marked block is repeated inside the piece and closed again, so the
  // piece is balanced when it is drawn alone.
  EXPECT_EQ(pdf::unparse_content(nested.pieces[0].ops), "q\n0 0 1 1 re\nf\nQ\n");
}

TEST(NestPdfSource, LookupStaysInsideTheQueue) {
  testing::TempDir tmp;
  fs::path hot = tmp.path();
  const std::string id = "0123456789abcdef0123456789abcdef";
  // Nothing has been created yet, not even the queue folder; that is an empty answer and no error.
  EXPECT_EQ(find_source_pdf(id, hot), std::nullopt);
  fs::create_directories(hot / "queued" / id);
  std::ofstream(hot / (id + ".pdf")) << "%PDF";  // outside the queue: never found
  EXPECT_EQ(find_source_pdf(id, hot), std::nullopt);
  // The candidates are added from the weakest to the strongest, and each new one must win over
  // those already there: `<id>.pdf` in the queue, then `<id>/<id>.pdf`, then `<id>/original.pdf`.
  std::ofstream(hot / "queued" / (id + ".pdf")) << "%PDF";
  EXPECT_EQ(find_source_pdf(id, hot), hot / "queued" / (id + ".pdf"));
  std::ofstream(hot / "queued" / id / (id + ".pdf")) << "%PDF";
  EXPECT_EQ(find_source_pdf(id, hot), hot / "queued" / id / (id + ".pdf"));
  std::ofstream(hot / "queued" / id / "original.pdf") << "%PDF";
  EXPECT_EQ(find_source_pdf(id, hot), hot / "queued" / id / "original.pdf");
  // An id that is empty, is a parent step or holds a separator throws instead of answering "not
  // found", although files do exist in the queue by now.
  for (const char* bad : {"../x", "..", "a/b", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(find_source_pdf(bad, hot), ValueError);
  }
}

TEST(NestPdfSource, BinKeysBecomeOneFileNamePart) {
  EXPECT_EQ(bin_file_part("0"), "0");
  EXPECT_EQ(bin_file_part("A b"), "A b");
  // Only the separators are replaced; the dots stay, since without a slash they are ordinary
  // characters of one name.
  EXPECT_EQ(bin_file_part("../../etc/x"), ".._.._etc_x");
  // The length 7 is needed because the text holds a NUL, at which construction from a plain
  // literal would stop. Backslash, newline and NUL each become one underscore.
  EXPECT_EQ(bin_file_part(std::string("a\\b\nc\0d", 7)), "a_b_c_d");
}

// A one-page source in memory: `layers` maps property keys to group names.
std::shared_ptr<QPDF> source_doc(const std::string& content,
                                 const std::vector<std::pair<std::string, std::string>>& layers,
                                 const std::string& extra = "") {
  auto doc = pdf::new_document();
  QPDFObjectHandle page = doc->makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 50] " + extra + " /Resources << >> >>"));
  QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
  for (const auto& [key, name] : layers) {
    QPDFObjectHandle g = QPDFObjectHandle::parse("<< /Type /OCG >>");
    g.replaceKey("/Name", pdf::text(name));
    // The group is made an indirect object, so it has an identity of its own that references can
    // share.
    props.replaceKey(key, doc->makeIndirectObject(g));
  }
  page.getKey("/Resources").replaceKey("/Properties", props);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(), content));
  QPDFPageDocumentHelper(*doc).addPage(QPDFPageObjectHelper(page), false);
  return doc;
}

// Members are initialised in the order they are declared, so `out` and `resources` must stay above
// `layers`, which is built from them.
struct Bin {
  std::shared_ptr<QPDF> out = pdf::new_document();
  QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
  BinLayers layers{*out, resources};
};

std::vector<std::string> keys_of(const LayerInfo& info) {
  std::vector<std::string> keys;
  for (const PieceForm& f : info.forms) keys.push_back(f.layer_key + " " + f.xobj_name);
  return keys;
}

TEST(NestPdfLayers, GroupsMergeByNameAndTakenKeysAreRenamed) {
  auto a = source_doc("/OC /MC0 BDC 0 0 1 1 re f EMC /OC /MC1 BDC 0 0 2 2 re f EMC",
                      {{"/MC0", "Print"}, {"/MC1", "Cut"}});
  auto b = source_doc("/OC /MC0 BDC 0 0 1 1 re f EMC /OC /MC1 BDC 0 0 2 2 re f EMC",
                      {{"/MC0", "White"}, {"/MC1", "Print"}});
  auto plain = source_doc("0 0 5 5 re f", {});
  // The bin numbers sources in the order they are prepared, and the unlayered one uses up a number
  // too: a is 0, plain is 1, b is 2. This shows in the names below, /S0L0, /Src1 and /S2L0.
  Bin bin;
  const LayerInfo& pa = bin.layers.prepare(*a, a->getAllPages().front(), "a.pdf");
  const LayerInfo& pp = bin.layers.prepare(*plain, plain->getAllPages().front(), "p.pdf");
  const LayerInfo& pb = bin.layers.prepare(*b, b->getAllPages().front(), "b.pdf");
  // `pa` is read after two more sources were prepared, so the references handed out must survive
  // later additions.
  EXPECT_THAT(keys_of(pa), ::testing::ElementsAre("/MC0 /S0L0", "/MC1 /S0L1"));
  EXPECT_FALSE(pp.has_ocg);
  EXPECT_EQ(pp.xobj_name, "/Src1");
  // White takes a fresh key; b's Print joins a's Print.
  EXPECT_THAT(keys_of(pb), ::testing::ElementsAre("/MC0_1 /S2L0", "/MC0 /S2L1"));
  std::vector<std::string> names;
  for (QPDFObjectHandle g : bin.layers.groups()) names.push_back(g.getKey("/Name").getUTF8Value());
  EXPECT_THAT(names, ::testing::ElementsAre("Print", "White", "Cut"));  // by key: /MC0, /MC0_1, /MC1
  // b's forms resolve its own keys to the bin's groups.
  QPDFObjectHandle b_form = bin.resources.getKey("/XObject").getKey("/S2L0");
  QPDFObjectHandle b_props = b_form.getDict().getKey("/Resources").getKey("/Properties");
  // Compares object identity, not content: a copy of the Print group with the same name would fail
  // here.
  EXPECT_EQ(b_props.getKey("/MC1").getObjGen(), bin.resources.getKey("/Properties").getKey("/MC0").getObjGen());
  // A source already prepared comes back as it was, registering nothing.
  std::size_t objects = bin.out->getAllObjects().size();
  // The addresses are compared, so an equal but newly built record would not pass.
  EXPECT_EQ(&bin.layers.prepare(*a, a->getAllPages().front(), "a.pdf"), &pa);
  EXPECT_EQ(bin.out->getAllObjects().size(), objects);
  EXPECT_EQ(bin.layers.size(), 3u);
}

TEST(NestPdfLayers, FormsAreClippedToTheCropBoxAndPlacedByTheMediaBox) {
  // /Rotate is left alone like the cut line and the nesting leave it, for
  // layered and unlayered pages alike.
  auto doc = source_doc("/OC /MC0 BDC 0 0 1 1 re f EMC", {{"/MC0", "Print"}},
                        "/CropBox [10 5 90 200] /Rotate 90");
  auto plain = source_doc("0 0 5 5 re f", {}, "/CropBox [10 5 90 200] /Rotate -90");
  Bin bin;
  const LayerInfo& layered = bin.layers.prepare(*doc, doc->getAllPages().front(), "d.pdf");
  const LayerInfo& whole = bin.layers.prepare(*plain, plain->getAllPages().front(), "p.pdf");
  for (const LayerInfo* info : {&layered, &whole}) {
    // The box used for placing stays the full 100 x 50 page, although the crop box starts at (10,
    // 5) and reaches up to 200.
    EXPECT_EQ(info->bbox, (geometry::Box{0, 0, 100, 50}));
  }
  for (const char* name : {"/S0L0", "/Src1"}) {
    SCOPED_TRACE(name);
    QPDFObjectHandle dict = bin.resources.getKey("/XObject").getKey(name).getDict();
    EXPECT_EQ(dict.getKey("/BBox").unparse(), "[ 10 5 90 50 ]");  // the crop box within the media box
    EXPECT_FALSE(dict.hasKey("/Matrix"));
  }
}

// The page box and content of bin "0" written from `doc` (one placement of
// a 100 x 50 source at x 10, y 20 added to it).
struct BinPage {
  std::string media_box, content, line;
};
// Takes the document by value because it adds the bin to it. The result holds the last line
// printed and, if a sheet was written, its page box and content.
BinPage bin_page(Json doc) {
  testing::TempDir tmp;
  const std::string id = "0123456789abcdef0123456789abcdef";
  auto src = source_doc("0 0 1 rg 0 0 100 50 re f", {});
  fs::create_directories(tmp.path() / "queued" / id);
  // This is the place `find_source_pdf` looks at first for the job id named in the placement
  // below.
  pdf::save_atomic(*src, tmp.path() / "queued" / id / "original.pdf");
  doc["bins"] = {{"0", {{{"x", 10}, {"y", 20}, {"sourceMetadata", {{"job_id", id}}}}}}};
  BinPage out;
  std::vector<std::string> lines =
      testing::stdout_lines([&] { create_nested_pdf_v2(doc, tmp.path() / "out", tmp.path(), "t"); });
  if (!lines.empty()) out.line = lines.back();
  fs::path file = tmp.path() / "out" / "t_bin_0.pdf";
  // Without a sheet the box and content stay empty, which is how a caller recognises a refused
  // size.
  if (!fs::exists(file)) return out;
  auto pdf_doc = pdf::open_document(file);
  QPDFObjectHandle page = pdf_doc->getAllPages().front();
  out.media_box = page.getKey("/MediaBox").unparse();
  out.content = pdf::owner_content_bytes(page);
  return out;
}

TEST(NestPdfSheet, SizeUnitsAndOffsets) {
  struct Case {
    const char* what;
    Json doc;
    std::string media_box, centre;  // centre: the first cm line of the part
  };
  // At 2.83465 points per mm the default sheet is 1700.79 x 1133.86 points. The part's centre is
  // then x = 28.3465 + 50 = 78.346 and y = 1133.86 - 56.693 - 25 = 1052.167. With 6000 units
  // across 600 mm, x 10 is 1 mm and the centre moves to 52.835. With 100 units across, x 10 is 60
  // mm, giving 220.079. Bottom-left with offsets gives (10 + 5) mm + 50 = 92.520 and (20 + 5) mm +
  // 25 = 95.866.
  const Case cases[] = {
      {"defaults: 600 x 400 mm, millimetres", Json::object(), "[ 0 0 1700.79 1133.86 ]",
       "1 0 0 1 78.346 1052.167 cm"},
      {"sheet_mm beyond 2000 is units", {{"sheet_mm", {{"w", 6000}, {"h", 4000}}}}, "[ 0 0 1700.79 1133.86 ]",
       "1 0 0 1 52.835 1103.191 cm"},
      {"a small sheet_mm is the board", {{"sheet_mm", {{"w", 500}, {"h", 300}}}, {"board_mm", {{"w", 1}, {"h", 1}}}},
       "[ 0 0 1417.325 850.395 ]", "1 0 0 1 78.346 768.702 cm"},
      {"sheet_u when sheet_units is empty",
       {{"sheet_units", Json::object()}, {"sheet_u", {{"w", 100}, {"h", 50}}}},
       "[ 0 0 1700.79 1133.86 ]", "1 0 0 1 220.079 655.316 cm"},
      {"bottom-left with offsets", {{"anchor", "bottom-left"}, {"board_offset_mm", {{"x", 5}, {"y", 5}}}},
       "[ 0 0 1700.79 1133.86 ]", "1 0 0 1 92.520 95.866 cm"},
      {"TOP-LEFT in capitals", {{"anchor", "TOP-LEFT"}}, "[ 0 0 1700.79 1133.86 ]",
       "1 0 0 1 78.346 1052.167 cm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BinPage p = bin_page(c.doc);
    EXPECT_EQ(p.media_box, c.media_box);
    // The leading "q" ties the match to the first matrix of the part, the one that sets its
    // centre.
    EXPECT_THAT(p.content, ::testing::HasSubstr("q\n" + c.centre + "\n")) << p.content;
    EXPECT_THAT(p.line, ::testing::StartsWith("{\"success\": true"));
  }
  // 6000 mm is 17007.9 points, above the limit of 14400, so no file is written and the printed
  // line carries the error.
  BinPage wide = bin_page({{"board_mm", {{"w", 6000}, {"h", 400}}}});
  EXPECT_EQ(wide.media_box, "");
  EXPECT_THAT(wide.line, ::testing::HasSubstr("Page size must be between 3 and 14400 PDF units"));
}

}  // namespace
}  // namespace quorvane::nest_pdf
