// Decomposition of nested sticker pages: units, the piece scanner, the
// explosion of placed forms, and the page parse on nest pages composed from
// real sticker PDFs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "quorvane_tool/production/sticker_production/nest_cuts.hpp"
#include "quorvane_tool/production/sticker_production/nest_page.hpp"
#include "quorvane_tool/production/sticker_production/nest_scan.hpp"
#include "tests/support/sticker_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::production::sticker_production {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using quorvane::testing::TempDir;

// Feeds small PDF content strings through the nest decomposition one stage at a time, then through
// whole pages. Text becomes an instruction list, which is cut into units, scanned for art and
// strokes in page coordinates, exploded into art and cut pieces, and finally sorted into one die
// cut and its kiss cuts. A NestContext carries the work budget, the parse counts and the added cut
// layer names, so most cases build a fresh one to keep results independent. Expected values are
// exact strings and numbers, so changes in rounding, piece order or operator layout show up here.
Ops parse(const std::string& text) { return pdf::parse_content(text); }

// Writes one instruction per line, each ended by a newline, so expected strings compare structure
// whatever the spacing of the source text.
std::string ops_text(const Ops& ops) { return pdf::unparse_content(ops); }

TEST(SplitUnits, Table) {
  struct Case {
    std::string content;
    std::vector<Unit> units;
  };
  // A unit is a half-open range of instruction indices, not bytes: q, cm, Do, Q gives {0, 4}.
  // State set ahead of a drawing joins its unit, while state left over at the end becomes a unit
  // of its own, as {5, 6} for the trailing rg. An unmatched Q stands alone, and a balanced Q ends
  // its unit even when a BDC inside is still open. An inline image counts as a single instruction.
  const std::vector<Case> cases = {
      {"", {}},
      {"q 1 0 0 1 10 20 cm /Fm0 Do Q", {{0, 4}}},
      {"1 0 0 RG 0.5 w 0 0 m 10 10 l S", {{0, 5}}},
      {"0 0 100 100 re W n", {{0, 3}}},
      // a text object is never cut: its font and BT/ET stay with its shows
      {"BT /F1 12 Tf (a) Tj (b) Tj ET", {{0, 5}}},
      {"BT (a) Tj ET 0 0 m 1 1 l S", {{0, 3}, {3, 6}}},
      {"/OC /oc0 BDC q /Im0 Do Q EMC", {{0, 5}}},
      {"q 0 0 m 10 0 l S Q 1 0 0 rg", {{0, 5}, {5, 6}}},
      {"Q 0 0 m 1 1 l f", {{0, 1}, {1, 4}}},
      {"q EMC /X BDC Q f EMC", {{0, 4}, {4, 5}, {5, 6}}},
      {"BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI 0 0 m 1 1 l S", {{0, 1}, {1, 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_units(parse(c.content)), c.units) << c.content;
}

TEST(StripOc, Table) {
  struct Case {
    std::string in, out;
  };
  // Only the /OC pair goes, so each EMC has to be matched to its own opener: in the nested case
  // the first EMC closes /Artifact and stays, the second closes /OC and is dropped. An EMC without
  // an opener is kept, an /OC block that is never closed loses just its BDC, and a BDC without
  // operands is not taken for a layer.
  const std::vector<Case> cases = {
      {"/OC /oc0 BDC q /Im0 Do Q EMC", "q\n/Im0 Do\nQ\n"},
      {"/OC /a BDC /Artifact BMC 0 0 m 1 1 l S EMC EMC", "/Artifact BMC\n0 0 m\n1 1 l\nS\nEMC\n"},
      {"/Span << /MCID 0 >> BDC (x) Tj EMC", "/Span << /MCID 0 >> BDC\n(x) Tj\nEMC\n"},
      {"/OC << /Type /OCMD >> BDC 0 0 m S EMC", "0 0 m\nS\n"},
      {"EMC", "EMC\n"},
      {"/OC /oc1 BDC 0 0 m 5 5 l S", "0 0 m\n5 5 l\nS\n"},
      {"BDC EMC", "BDC\nEMC\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ops_text(strip_oc(parse(c.in))), c.out) << c.in;
}

// A one-page document whose page draws `content` with the given XObjects.
struct Doc {
  QPDF pdf;
  QPDFObjectHandle page;
  // Object handles share the dictionary they point to, so an XObject added here also shows up in
  // resource dictionaries that were built earlier from this one.
  QPDFObjectHandle xobjs = QPDFObjectHandle::newDictionary();
  Doc() { pdf.emptyPDF(); }
  // The entries are copied onto the stream's own dictionary one by one, since a new stream already
  // has one. No /Resources is set: a form that draws other XObjects must be given them by the
  // caller.
  QPDFObjectHandle form(const std::string& content, const std::string& extra = "") {
    auto s = QPDFObjectHandle::newStream(&pdf, content);
    auto d = QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] " + extra + " >>");
    for (const auto& k : d.getKeys()) s.getDict().replaceKey(k, d.getKey(k));
    return s;
  }
  QPDFObjectHandle image() {
    auto s = QPDFObjectHandle::newStream(&pdf, std::string(1, '\x80'));
    auto d = QPDFObjectHandle::parse(
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>");
    for (const auto& k : d.getKeys()) s.getDict().replaceKey(k, d.getKey(k));
    return s;
  }
  QPDFObjectHandle resources() {
    auto r = QPDFObjectHandle::newDictionary();
    r.replaceKey("/XObject", xobjs);
    return r;
  }
  // The page is read back from the document after it is added, so the stored handle is the one the
  // page tree holds. XObjects can be registered before or after this call because the dictionary
  // is shared.
  QPDFObjectHandle make_page(const std::string& content) {
    auto p = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] >>");
    p.replaceKey("/Resources", resources());
    p.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    pdf.addPage(pdf.makeIndirectObject(p), false);
    page = pdf.getAllPages().back();
    return page;
  }
};

TEST(PieceScan, RectangleStrokeInPageCoordinates) {
  NestContext ctx;
  PieceScan scan(ctx);
  // The matrix doubles and then shifts by (10, 20), so corner (5, 5) lands on (20, 30) and the 0.5
  // pen becomes 1.0 pt. The rectangle is spelled out as four points and a closing h, which is why
  // four points go with five ops.
  scan.run(parse("0.5 w 0 0 5 5 re S"), QPDFObjectHandle::newNull(), Matrix{2, 0, 0, 2, 10, 20});
  EXPECT_TRUE(scan.stroke);
  EXPECT_FALSE(scan.art);
  ASSERT_EQ(scan.paths.size(), 1u);
  EXPECT_THAT(scan.paths[0].ops, ElementsAre("10 20 m", "20 20 l", "20 30 l", "10 30 l", "h"));
  EXPECT_EQ(scan.paths[0].width_pt, 1.0);
  EXPECT_EQ(scan.paths[0].points.size(), 4u);
}

TEST(PieceScan, LineStateTable) {
  struct Case {
    std::string content;
    std::vector<std::string> ops;
    double width;
    std::optional<Dash> dash;
  };
  // Widths and dashes are stored in page units: under a scale of 2, width 3 gives 6, dash [3 1]
  // gives {6, 2} and phase 2 gives 4. A matrix that flattens y keeps width 2 instead of shrinking
  // it to nothing. The last row mixes a seven-operand cm and a d without a phase, which leave the
  // path unmoved and undashed, with coordinates that print as 0.0001 and as 0 without a minus
  // sign.
  const std::vector<Case> cases = {
      {"0 0 m 10 0 l s", {"0 0 m", "10 0 l", "h"}, 1.0, std::nullopt},
      {"0 0 m 10 0 l S", {"0 0 m", "10 0 l"}, 1.0, std::nullopt},
      {"q 3 w Q 0 0 m 1 0 l S", {"0 0 m", "1 0 l"}, 1.0, std::nullopt},
      {"2 0 0 2 0 0 cm 3 w [3 1] 2 d 0 0 m 1 0 l S", {"0 0 m", "2 0 l"}, 6.0, Dash{{6.0, 2.0}, 4.0}},
      {"1 0 0 0 0 0 cm 2 w 0 0 m 1 0 l S", {"0 0 m", "1 0 l"}, 2.0, std::nullopt},
      {"1 0 0 1 0 0 0 cm [1] d 0.00015 -0.00001 m 1 1 l S", {"0.0001 0 m", "1 1 l"}, 1.0, std::nullopt},
  };
  for (const auto& c : cases) {
    NestContext ctx;
    PieceScan scan(ctx);
    scan.run(parse(c.content), QPDFObjectHandle::newNull(), IDENTITY);
    ASSERT_EQ(scan.paths.size(), 1u) << c.content;
    EXPECT_EQ(scan.paths[0].ops, c.ops) << c.content;
    EXPECT_EQ(scan.paths[0].width_pt, c.width) << c.content;
    EXPECT_EQ(scan.paths[0].dash, c.dash) << c.content;
  }
}

TEST(PieceScan, ArtAndNothing) {
  // A path that is filled and stroked at once (B) counts as art and does not raise the stroke
  // flag, so such a shape cannot pass for a cut line.
  Doc d;
  d.xobjs.replaceKey("/Im0", d.image());
  for (std::string art : {"0 0 5 5 re f", "0 0 5 5 re B", "BT (x) Tj ET", "/Sh0 sh", "/Im0 Do",
                                 "BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI"}) {
    NestContext ctx;
    PieceScan scan(ctx);
    scan.run(parse(art), d.resources(), IDENTITY);
    EXPECT_TRUE(scan.art) << art;
    EXPECT_FALSE(scan.stroke) << art;
  }
  // Nothing here leaves a mark: S without a path, a rectangle used just for clipping, a path that
  // is never painted, and a name absent from the resources, which is skipped without an error.
  for (std::string none : {"", "S", "0 0 10 10 re W n", "0 0 m 1 1 l", "/Missing Do"}) {
    NestContext ctx;
    PieceScan scan(ctx);
    scan.run(parse(none), d.resources(), IDENTITY);
    EXPECT_FALSE(scan.art || scan.stroke) << none;
  }
}

TEST(PieceScan, FormsInheritTheLineStateOfTheirDo) {
  Doc d;
  d.xobjs.replaceKey("/F", d.form("0 0 m 10 0 l S", "/Matrix [1 0 0 1 100 0]"));
  NestContext ctx;
  PieceScan scan(ctx);
  // The form's own matrix applies before the caller's: x = 10 moves to 110, then doubles to 220.
  // Pen width, dash and cap come from the instructions ahead of the Do, since the form sets none;
  // width 4 becomes 8 and dash [2 2] becomes {4, 4}.
  scan.run(parse("4 w [2 2] 0 d 1 J /F Do"), d.resources(), Matrix{2, 0, 0, 2, 0, 0});
  ASSERT_EQ(scan.paths.size(), 1u);
  EXPECT_THAT(scan.paths[0].ops, ElementsAre("200 0 m", "220 0 l"));
  EXPECT_EQ(scan.paths[0].width_pt, 8.0);
  EXPECT_EQ(scan.paths[0].J, 1.0);
  EXPECT_EQ(scan.paths[0].dash, (Dash{{4.0, 4.0}, 0.0}));
}

TEST(PieceScan, SelfInvokingFormIsFollowedOnce) {
  Doc d;
  QPDFObjectHandle f = d.form("0 0 m 10 0 l S /Self Do");
  d.xobjs.replaceKey("/Self", f);
  // The form's resources hold the same dictionary that lists the form, which closes the loop. The
  // stroke must be recorded once and the inner Do ignored, or the scan would not end.
  f.getDict().replaceKey("/Resources", d.resources());
  NestContext ctx;
  PieceScan scan(ctx);
  scan.run(parse("/Self Do"), d.resources(), IDENTITY);
  EXPECT_EQ(scan.paths.size(), 1u);
  EXPECT_EQ(ctx.parse_count(), 1u);
}

TEST(PieceScan, WorkBudgetEndsRunawayContent) {
  Doc d;
  // Each level draws the one below it 8 times: 8^6 visits of the bottom stroke.
  QPDFObjectHandle below = d.form("0 0 m 1 0 l S");
  // Each pass wraps the previous form under /B in a resource dictionary of its own, so the one
  // name means a different form at every level.
  for (int level = 0; level < 6; ++level) {
    auto r = QPDFObjectHandle::newDictionary();
    auto x = QPDFObjectHandle::newDictionary();
    x.replaceKey("/B", below);
    r.replaceKey("/XObject", x);
    below = d.form("/B Do /B Do /B Do /B Do /B Do /B Do /B Do /B Do", "");
    below.getDict().replaceKey("/Resources", r);
  }
  d.xobjs.replaceKey("/Top", below);
  // The bottom stroke would be visited 262,144 times, well over the 100,000 allowed here. Caching
  // parsed content does not help, as there are just seven small forms; the visits themselves have
  // to be counted. Going over the budget throws instead of returning a partial result.
  NestContext ctx(100'000);
  PieceScan scan(ctx);
  EXPECT_THROW(scan.run(parse("/Top Do"), d.resources(), IDENTITY), ValueError);
}

TEST(Explode, PrefixStateReachesTheCutPiece) {
  NestContext ctx;
  // The first four instructions paint nothing, yet the piece needs them to draw in the right place
  // and under the right clip, so they are copied into its ops. The source range still names just
  // the stroke, {4, 8}. Area is that of the bounding box in page units: x from 10 to 30 and y from
  // 10 to 15 give 20 * 5 = 100.
  auto pieces = explode(ctx, parse("1 0 0 1 10 10 cm 0 0 50 50 re W n 0 0 m 20 0 l 20 5 l S"), QPDFObjectHandle::newNull(),
                        IDENTITY, QPDFObjectHandle::newNull(), IDENTITY, QPDFObjectHandle::newNull());
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].kind, "cut");
  EXPECT_EQ(ops_text(pieces[0].ops), "1 0 0 1 10 10 cm\n0 0 50 50 re\nW\nn\n0 0 m\n20 0 l\n20 5 l\nS\n");
  EXPECT_THAT(pieces[0].cut_paths[0].ops, ElementsAre("10 10 m", "30 10 l", "30 15 l"));
  EXPECT_DOUBLE_EQ(pieces[0].area, 100.0);
  EXPECT_EQ(pieces[0].src_range, (Unit{4, 8}));
}

TEST(Explode, MixedWrapperSplitsIntoArtAndCut) {
  Doc d;
  d.xobjs.replaceKey("/Im0", d.image());
  NestContext ctx;
  // The image and the stroke share one q ... Q, so the wrapper has to be opened up; kept whole,
  // the stroke would be lost as a cut.
  auto pieces = explode(ctx, parse("q /Im0 Do 0 0 m 5 5 l S Q"), d.resources(), IDENTITY, QPDFObjectHandle::newNull(), IDENTITY,
                        QPDFObjectHandle::newNull());
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].kind, "art");
  EXPECT_EQ(pieces[1].kind, "cut");
  EXPECT_TRUE(pieces[1].src.isNull());
}

TEST(Explode, TextObjectStaysWholeInOnePiece) {
  NestContext ctx;
  // Td moves relative to the start of the previous line, so the second show would land elsewhere
  // if it were separated from the first.
  auto pieces = explode(ctx, parse("BT /F1 12 Tf (a) Tj 0 -14 Td (b) Tj ET 0 0 m 5 5 l S"), QPDFObjectHandle::newNull(),
                        IDENTITY, QPDFObjectHandle::newNull(), IDENTITY, QPDFObjectHandle::newNull());
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(ops_text(pieces[0].ops), "BT\n/F1 12 Tf\n(a) Tj\n0 -14 Td\n(b) Tj\nET\n");
  EXPECT_EQ(pieces[1].kind, "cut");
}

TEST(Explode, PlacedFormKeepsItsClipAndGraphicsState) {
  Doc d;
  d.xobjs.replaceKey("/Im0", d.image());
  QPDFObjectHandle inner = d.form("q 50 0 0 50 0 0 cm /Im0 Do Q 0 0 m 100 0 l S");
  inner.getDict().replaceKey("/Resources", d.resources());
  d.xobjs.replaceKey("/F", inner);
  NestContext ctx;
  // The unit: a clip and an ExtGState, the form, and a fill of its own.
  auto pieces = explode(ctx, parse("q 1 0 0 1 5 0 cm 0 0 40 40 re W n /GS0 gs /F Do 0 0 3 3 re f Q"), d.resources(),
                        IDENTITY, QPDFObjectHandle::newNull(), IDENTITY, QPDFObjectHandle::newNull());
  // Three pieces come out in drawing order: the form's image, the form's stroke, and the fill that
  // follows the form. The image piece redraws the placed content under the name /QVPiece, inside
  // the unit's clip and graphics state. The cut carries page coordinates and is not trimmed: it
  // runs to x = 105 although the clip ends at 45.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].kind, "art");
  ASSERT_TRUE(pieces[0].inner);
  EXPECT_EQ(ops_text(pieces[0].ops), "q\nq\n1 0 0 1 5 0 cm\n0 0 40 40 re\nW\nn\n/GS0 gs\n/QVPiece Do\nQ\nQ\n");
  EXPECT_EQ(pieces[0].inner->ctm, (Matrix{1, 0, 0, 1, 5, 0}));
  EXPECT_EQ(pieces[1].kind, "cut");
  EXPECT_THAT(pieces[1].cut_paths[0].ops, ElementsAre("5 0 m", "105 0 l"));
  EXPECT_EQ(pieces[2].kind, "art");  // the unit's own fill is kept
  EXPECT_THAT(ops_text(pieces[2].ops), HasSubstr("0 0 3 3 re\nf\n"));
}

TEST(ParseNestPage, UnitsThatAreNoPlacements) {
  Doc d;
  d.xobjs.replaceKey("/Im0", d.image());
  d.xobjs.replaceKey("/F1", d.form("0 0 m 1 0 l S"));
  // A placement is one q ... Q around a single form Do. The units before the last one fail that in
  // turn: an image, a plain fill, a form outside q, a width set ahead of the q, and two forms in
  // one q.
  auto page = d.make_page(
      "q 100 0 0 100 0 0 cm /Im0 Do Q 0 0 5 5 re f /F1 Do 2 w q /F1 Do Q q /F1 Do /F1 Do Q "
      "q 1 0 0 1 10 0 cm 2 0 0 2 0 0 cm 3 0 0 3 cm /F1 Do Q");
  NestPage out = parse_nest_page(page);
  EXPECT_THAT(out.warnings, ElementsAre("배치로 보지 않은 페이지 직속 Do: ['/Im0']", "배치로 보지 않은 페이지 직속 Do: ['/F1']",
                                        "배치로 보지 않은 페이지 직속 Do: ['/F1']",
                                        "배치로 보지 않은 페이지 직속 Do: ['/F1', '/F1']"));
  ASSERT_EQ(out.parts.size(), 1u);
  EXPECT_EQ(out.parts[0].index, 0);
  ASSERT_EQ(out.parts[0].pieces.size(), 1u);
  // The matrices combine so that scaling by 2 comes first and the shift by 10 second, taking x = 1
  // to 12. The third cm has four operands and leaves the matrix as it was.
  EXPECT_EQ(out.parts[0].pieces[0].ctm, (Matrix{2, 0, 0, 2, 10, 0}));
  // Rejected units stay on the page as loose instructions, counted here unit by unit for 15 in
  // all. The fill is loose too but gives no warning, because it holds no Do.
  EXPECT_EQ(out.loose.size(), 4u + 2u + 1u + 4u + 4u);
}

// Which stroke-only drawing is a cut: drawing in no layer or in a cut layer
// (the program's own cut layers, the names the run adds); strokes in any
// other layer stay artwork and are named in a warning.
TEST(ParseNestPage, StrokesAreCutsOnlyOutsideArtLayers) {
  struct Case {
    std::string what;
    std::string content;          // of the placed form; /d, /c, /k, /m name layers
    std::string form_oc;          // the placed layer form's own /OC group, if any
    std::vector<std::string> kinds;
    std::size_t warnings;
  };
  // The innermost layer decides: a design block inside a form tagged as cut stays art. A
  // membership group counts as cut when one of its groups does, even beside Design. Strokes kept
  // as art merge with neighbouring art, so the stroke-only design block yields one piece, not two.
  const std::vector<Case> cases = {
      {"no layer", "0 0 1 rg 0 0 40 40 re f 0 0 1 RG 1 1 38 38 re S", "", {"art", "cut"}, 0},
      {"design layer", "/OC /d BDC 0 0 1 rg 0 0 40 40 re f 0 0 1 RG 1 1 38 38 re S EMC", "", {"art"}, 1},
      {"stroke-only design block", "0 0 1 rg 0 0 40 40 re f /OC /d BDC 0 1 0 RG 5 2 m 35 2 l S EMC", "", {"art"}, 1},
      {"program cut layer", "0 0 40 40 re f /OC /c BDC 1 1 38 38 re S EMC", "", {"art", "cut"}, 0},
      {"run's kiss name, other case", "0 0 40 40 re f /OC /k BDC 5 5 30 30 re S EMC", "", {"art", "cut"}, 0},
      {"membership naming a cut layer", "0 0 40 40 re f /OC /m BDC 5 5 30 30 re S EMC", "", {"art", "cut"}, 0},
      {"form tagged design", "1 1 38 38 re S", "/d", {"art"}, 1},
      {"form tagged cut, design block inside", "1 1 38 38 re S /OC /d BDC 2 2 m 3 3 l S EMC", "/c", {"cut", "art"}, 1},
      {"cut and design strokes in one q", "q /OC /c BDC 1 1 38 38 re S EMC /OC /d BDC 2 2 m 9 2 l S EMC Q", "",
       {"cut", "art"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc d;
    // Groups are indirect objects so that /Properties, the membership list and a form's /OC entry
    // all refer to the same one.
    auto group = [&](const std::string& name) {
      auto g = d.pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG >>"));
      g.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(name));
      return g;
    };
    auto design = group("Design"), cut = group("CutLine"), kiss = group("Perf");
    auto props = QPDFObjectHandle::newDictionary();
    props.replaceKey("/d", design);
    props.replaceKey("/c", cut);
    props.replaceKey("/k", kiss);
    auto ocmd = QPDFObjectHandle::parse("<< /Type /OCMD >>");
    ocmd.replaceKey("/OCGs", QPDFObjectHandle::newArray({design, cut}));
    props.replaceKey("/m", ocmd);
    auto res = QPDFObjectHandle::newDictionary();
    res.replaceKey("/Properties", props);
    auto layer_form = d.form(c.content);
    layer_form.getDict().replaceKey("/Resources", res);
    if (!c.form_oc.empty()) layer_form.getDict().replaceKey("/OC", props.getKey(c.form_oc));
    // The sheet's wrapper: one q ... Q per layer form.
    auto wrapper = d.form("q /L0 Do Q\n");
    auto wres = QPDFObjectHandle::newDictionary();
    auto wx = QPDFObjectHandle::newDictionary();
    wx.replaceKey("/L0", layer_form);
    wres.replaceKey("/XObject", wx);
    wrapper.getDict().replaceKey("/Resources", wres);
    d.xobjs.replaceKey("/FmW_0", wrapper);
    auto page = d.make_page("q 1 0 0 1 10 10 cm /FmW_0 Do Q");
    NestContext ctx;
    // The layer in the document is called "Perf", so this name matches only if surrounding blanks
    // and letter case are ignored.
    ctx.add_cut_layer(" perf ");
    NestPage out = parse_nest_page(page, ctx);
    ASSERT_EQ(out.parts.size(), 1u);
    std::vector<std::string> kinds;
    for (const auto& p : out.parts[0].pieces) kinds.push_back(p.kind);
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(out.warnings.size(), c.warnings) << ::testing::PrintToString(out.warnings);
    if (c.warnings) {
      EXPECT_EQ(out.warnings[0], "칼선 레이어가 아닌 'Design' 레이어의 선은 그림으로 둠 (완칼·반칼 아님)");
    }
  }
}

// One cut piece holding a die line and the kiss lines inside it gives one
// die and one kiss piece per inner line; lines side by side stay one piece;
// an open line drawn with the die line (a perforation) is a kiss cut, and
// the die whatever its extent.
TEST(SeparateInnerCuts, InnerClosedPathsBecomeTheirOwnPieces) {
  struct Case {
    std::string content;
    std::vector<double> areas;  // of the cut pieces, in order
  };
  // Areas are those of bounding boxes, so the triangle counts 20 * 20 = 400, not 200. Subpaths of
  // a single S are separated just like separate strokes. Two 40 wide squares with a gap of 10 stay
  // together as 90 * 40 = 3600. In the last row the open line spans 40000, yet the closed square
  // of 2500 comes first and is the die.
  const std::vector<Case> cases = {
      {"q 0 0 100 100 re S 10 10 20 20 re S Q", {10000, 400}},
      {"q 0 0 100 100 re 10 10 20 20 re 60 60 m 80 60 l 80 80 l h S Q", {10000, 400, 400}},
      {"q 0 0 40 40 re S 50 0 40 40 re S Q", {3600}},
      {"q 0 0 100 100 re S 10 10 m 20 20 l S Q", {10000, 100}},
      {"q 10 10 50 50 re S 0 0 m 200 200 l S Q", {2500, 40000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Doc d;
    d.xobjs.replaceKey("/FmW_0", d.form(c.content));
    NestPage out = parse_nest_page(d.make_page("q /FmW_0 Do Q"));
    ASSERT_EQ(out.parts.size(), 1u);
    std::vector<double> areas;
    std::size_t paths = 0;
    for (const auto& p : out.parts[0].pieces) {
      EXPECT_EQ(p.kind, "cut");
      areas.push_back(p.area);
      for (const auto& path : p.cut_paths) paths += path.points.empty() ? 0 : 1;
    }
    EXPECT_EQ(areas, c.areas);
    const CutChoice choice = classify_cuts(out.parts[0]);
    ASSERT_NE(choice.die, nullptr);
    // The die piece is placed first in the part, and each remaining cut piece is a kiss cut, hence
    // one fewer than the areas.
    EXPECT_EQ(choice.die, &out.parts[0].pieces[0]);
    EXPECT_EQ(choice.die->area, c.areas[0]);
    EXPECT_EQ(choice.kiss.size(), c.areas.size() - 1);
    EXPECT_GE(paths, c.areas.size());
  }
}

// The sticker PDF is built once for the suite and shared, so tests must not change it. Each test
// writes its nest page into the same folder under its own file name, which keeps them from
// overwriting each other.
class NestFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    sticker_ = new fs::path(quorvane::testing::make_sticker_pdf(dir_->path(), "0123456789abcdef0123456789abc036"));
  }
  static void TearDownTestSuite() {
    delete sticker_;
    delete dir_;
  }
  static TempDir* dir_;
  static fs::path* sticker_;
};
TempDir* NestFixture::dir_ = nullptr;
fs::path* NestFixture::sticker_ = nullptr;

TEST_F(NestFixture, RealStickersDecomposeIntoArtAndTwoCuts) {
  const fs::path nest = quorvane::testing::write_nest_pdf(dir_->path() / "nest.pdf", *sticker_,
                                                {{20, 20}, {180, 20}, {20, 200, true}}, 400, 400);
  QPDF pdf;
  pdf.processFile(nest.string().c_str());
  NestContext ctx;
  NestPage out = parse_nest_page(pdf.getAllPages().at(0), ctx);
  EXPECT_TRUE(out.warnings.empty()) << ::testing::PrintToString(out.warnings);
  ASSERT_EQ(out.parts.size(), 3u);
  // Four fills on the page belong to no placed part and must be left in the loose instructions.
  EXPECT_EQ(std::count_if(out.loose.begin(), out.loose.end(), [](auto& i) { return i.op == "f"; }), 4);
  for (const PlacedPart& part : out.parts) {
    int art = 0, cut = 0;
    for (const auto& p : part.pieces) (p.kind == "art" ? art : cut)++;
    EXPECT_GE(art, 1);
    EXPECT_EQ(cut, 2);
    CutChoice c = classify_cuts(part);
    ASSERT_NE(c.die, nullptr);
    ASSERT_EQ(c.kiss.size(), 1u);
    EXPECT_GT(c.die->area, c.kiss[0]->area);
    // The die cut encloses the kiss cut, both in page coordinates.
    auto box = [](const Piece& p) {
      double minx = 1e9, maxx = -1e9;
      for (auto& path : p.cut_paths)
        for (auto& q : path.points) minx = std::min(minx, q.x), maxx = std::max(maxx, q.x);
      return std::pair{minx, maxx};
    };
    EXPECT_LT(box(*c.die).first, box(*c.kiss[0]).first);
    EXPECT_GT(box(*c.die).second, box(*c.kiss[0]).second);
  }
  // Parts keep the order in which they were placed, so index 1 is the placement at x = 180.
  EXPECT_NEAR(out.parts[1].pieces[0].ctm.e, 180, 1e-9);
  // Three placements of one form: its content is parsed once.
  int form_parses = 0;
  // The context counts parses per object; the highest count must be 1 even though three parts draw
  // the same form.
  for (auto& [id, n] : ctx.parses_per_object()) form_parses = std::max(form_parses, n);
  EXPECT_EQ(form_parses, 1);
}

TEST_F(NestFixture, ClippedPlacementsKeepTheirClipOnArt) {
  const fs::path nest =
      quorvane::testing::write_nest_pdf(dir_->path() / "nest_clip.pdf", *sticker_, {{30, 30}}, 300, 300, false, true);
  QPDF pdf;
  pdf.processFile(nest.string().c_str());
  NestPage out = parse_nest_page(pdf.getAllPages().at(0));
  ASSERT_EQ(out.parts.size(), 1u);
  int wrapped = 0;
  for (const auto& p : out.parts[0].pieces)
    if (p.kind == "art") {
      // A clipped placement cannot be flattened to bare art without showing what the clip hid, so
      // the art has to carry the inner form along with the re W n in front of it.
      ASSERT_TRUE(p.inner);
      EXPECT_THAT(ops_text(p.ops), HasSubstr("re\nW\nn\n"));
      ++wrapped;
    }
  EXPECT_GE(wrapped, 1);
  EXPECT_EQ(classify_cuts(out.parts[0]).kiss.size(), 1u);
}

TEST(InlineImage, PageRoundTripsAndRendersTheSame) {
  TempDir dir;
  std::string image = "BI /W 4 /H 2 /CS /RGB /BPC 8 ID ";
  // Four by two pixels of three bytes make the 24 bytes the image header calls for. The first is
  // zero and many are above 127, so the data survives only if it is handled by length and not as
  // text.
  for (int i = 0; i < 8; ++i) image += std::string{char(30 * i), char(255 - 20 * i), char(90)};
  image += "\nEI";
  const std::string content = "q 1 0 0 rg 0 0 50 50 re f Q q 120 0 0 60 40 40 cm " + image + " Q 0 0 1 RG 3 w 10 150 m 180 190 l S";
  auto write = [&](const fs::path& path, const std::string& bytes) {
    Doc d;
    d.make_page(bytes);
    QPDFWriter w(d.pdf, path.string().c_str());
    w.write();
  };
  write(dir.path() / "a.pdf", content);
  Ops ops = parse(content);
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](auto& i) { return i.is_inline_image(); }), 1);
  const std::string again = pdf::unparse_content(ops);
  // Instructions are compared rather than bytes, since writing them out again may change spacing.
  // The rendered pixels then confirm that a real renderer reads both versions alike.
  EXPECT_TRUE(pdf::same_instructions(ops, parse(again)));
  write(dir.path() / "b.pdf", again);
  auto render = [](const fs::path& p) { return pdf::PdfRenderDocument(p).page(0).render_rgb(1.0).pixels; };
  EXPECT_EQ(render(dir.path() / "a.pdf"), render(dir.path() / "b.pdf"));
}

TEST(Matrices, OperandsAndScale) {
  EXPECT_EQ(matrix_of(QPDFObjectHandle::newNull()), IDENTITY);
  EXPECT_EQ(matrix_of(parse("1 0 0 1 10.5 -3 cm")[0].operands), (Matrix{1, 0, 0, 1, 10.5, -3}));
  // Reading operands is strict: too few, or a name among the numbers, throws. A page with such a
  // cm still parses, so the caller has to deal with the error.
  EXPECT_THROW(matrix_of(parse("1 0 0 1 cm")[0].operands), ValueError);
  EXPECT_THROW(matrix_of(parse("1 0 0 1 /x 0 cm")[0].operands), ValueError);
  // A flattened matrix reports 1 instead of 0. The next one, a quarter turn enlarged three times,
  // shows that rotation does not hide the scale and that the shift plays no part.
  EXPECT_EQ(matrix_scale(Matrix{1, 0, 0, 0, 0, 0}), 1.0);
  EXPECT_EQ(matrix_scale(Matrix{0, 3, -3, 0, 5, 5}), 3.0);
  EXPECT_EQ(fmt4(0.00015), "0.0001");
  EXPECT_EQ(fmt4(-0.00001), "0");
  EXPECT_EQ(fmt4(2.5), "2.5");
}

TEST(ClassifyCuts, FirstOfEqualLargestIsTheDie) {
  PlacedPart part;
  // Area is set by hand and is independent of the points, so ties can be made at will. Whether the
  // path is closed rests on the final h op.
  auto cut = [](double area, bool closed = true) {
    Piece p;
    p.kind = "cut";
    p.area = area;
    CutPath path;
    path.ops = {"0 0 m", "1 0 l", "1 1 l"};
    path.points = {{0, 0}, {1, 0}, {1, 1}};
    if (closed) path.ops.push_back("h");
    p.cut_paths = {path};
    return p;
  };
  // The open piece has the largest area, 9, but cannot be the die; of the two closed pieces of 5
  // the earlier wins. The other cuts become kiss cuts in their original order, even the one of
  // area 0, and the default piece is left out because it is not a cut.
  part.pieces = {cut(0), Piece{}, cut(5), cut(5), cut(1), cut(9, false)};
  // The result points into part.pieces, so it must be read before that list is replaced further
  // down.
  CutChoice c = classify_cuts(part);
  EXPECT_EQ(c.die, &part.pieces[2]);
  EXPECT_THAT(c.kiss, ElementsAre(&part.pieces[0], &part.pieces[3], &part.pieces[4], &part.pieces[5]));
  EXPECT_EQ(classify_cuts(PlacedPart{}).die, nullptr);
  // Open lines alone give no die.
  part.pieces = {cut(9, false)};
  EXPECT_EQ(classify_cuts(part).die, nullptr);
}

}  // namespace
}  // namespace quorvane::production::sticker_production
