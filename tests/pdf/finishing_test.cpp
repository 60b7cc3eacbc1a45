// The finishing passes of print files: resource pruning, the default RGB
// colour space, PDF/X-4 identification, its checker and the separation audit,
// judged by qpdf --check, xmllint, pdffonts and pdfimages where they apply.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <lcms2.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/finishing.hpp"
#include "quorvane_tool/pdf/output_intent.hpp"
#include "quorvane_tool/pdf/pdfx.hpp"
#include "tests/support/command_output.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::pdf {
namespace {

// Both profiles are read from the system's colour folders, so the tests that use them need these
// files installed.
const char* kSrgb = "/usr/share/color/icc/colord/sRGB.icc";
const char* kCmyk = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";


// An empty resources string leaves /Resources out altogether, which is not the same as "<< >>":
// without the key a form draws with the resources of whoever invokes it, with an empty dictionary
// it has its own.
QPDFObjectHandle form(QPDF& doc, const std::string& content, const std::string& resources) {
  QPDFObjectHandle f = QPDFObjectHandle::newStream(&doc, content);
  f.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  f.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  f.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 100]"));
  if (!resources.empty()) f.getDict().replaceKey("/Resources", QPDFObjectHandle::parse(&doc, resources));
  return f;
}

// A one-page document whose page draws `content` with `resources`.
std::shared_ptr<QPDF> one_page(const std::string& content, QPDFObjectHandle resources) {
  auto doc = new_document();
  QPDFObjectHandle page = doc->makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 200 100] >>"));
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(), content));
  page.replaceKey("/Resources", resources);
  // false appends the page after the existing ones.
  doc->addPage(page, false);
  return doc;
}

QPDFObjectHandle first_page(QPDF& doc) { return doc.getAllPages().front(); }

TEST(PruneUnusedResources, WorkedExampleAndWhatItKeeps) {
  auto doc = new_document();
  // One RGB pixel at 8 bits per component is exactly 3 bytes.
  QPDFObjectHandle image = QPDFObjectHandle::newStream(doc.get(), std::string(3, '\x80'));
  image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(1));
  image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(1));
  image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  QPDFObjectHandle cut = form(*doc, "0 0 m 10 10 l S", "");
  // A resource-less form draws with its invoker's /GS1: that entry stays.
  QPDFObjectHandle plain = form(*doc, "/GS1 gs 0 0 10 10 re f", "");
  // Handles to the same dictionary are given to two forms below that use different parts of it.
  // Pruning it in place for one form would take entries the other still needs.
  QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
  xo.replaceKey("/Im0", image);
  xo.replaceKey("/Cut", cut);
  xo.replaceKey("/Plain", plain);
  res.replaceKey("/XObject", xo);
  // /DefaultRGB is never named by an operator, since it takes effect by being there. It has to
  // survive although the content doesn't mention it, while the unused /CS0 goes.
  res.replaceKey("/ColorSpace", QPDFObjectHandle::parse(
      "<< /CS0 [/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>] "
      "/DefaultRGB /DeviceRGB >>"));
  res.replaceKey("/ExtGState", QPDFObjectHandle::parse("<< /GS0 << /CA 1 >> /GS1 << /ca 1 >> /GS2 << /LW 2 >> >>"));
  // An array, not a dictionary of named entries, so there is nothing in it to prune.
  res.replaceKey("/ProcSet", QPDFObjectHandle::parse("[/PDF]"));
  QPDFObjectHandle design = form(*doc, "q /GS0 gs 100 0 0 100 0 0 cm /Im0 Do Q /Plain Do", "");
  design.getDict().replaceKey("/Resources", res);
  // A second form shares the same resource dictionary and uses only /Cut.
  QPDFObjectHandle other = form(*doc, "/Cut Do", "");
  other.getDict().replaceKey("/Resources", res);
  // The string never closes, so the content can't be parsed and its use of /F1 can't be known. Its
  // resources must then stay as they are.
  QPDFObjectHandle broken = form(*doc, "(unterminated Tj", "<< /Font << /F1 << /Type /Font >> >> >>");
  QPDFObjectHandle page_res = QPDFObjectHandle::parse(doc.get(),
      "<< /Font << /F9 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
  QPDFObjectHandle page_xo = QPDFObjectHandle::newDictionary();
  page_xo.replaceKey("/D", design);
  page_xo.replaceKey("/O", other);
  page_xo.replaceKey("/B", broken);
  page_res.replaceKey("/XObject", page_xo);
  QPDFObjectHandle page = doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 100] >>"));
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(), "/D Do /O Do /B Do"));
  page.replaceKey("/Resources", page_res);
  doc->addPage(page, false);

  testing::TempDir dir;
  // Kept for the comparison with pdffonts below, which needs the file from before the pruning.
  save_atomic(*doc, dir.path() / "before.pdf");
  Json summary = prune_unused_resources(*doc, page);
  save_atomic(*doc, dir.path() / "after.pdf");
  EXPECT_TRUE(testing::qpdf_check(dir.path() / "after.pdf").ok());

  // page: F9 gone; design: /Cut, /CS0, /GS2 gone (GS1 kept for /Plain);
  // other: /Im0, /Plain, /CS0, /GS0, /GS1, /GS2 gone; broken: skipped.
  EXPECT_EQ(summary["forms"], 3);
  EXPECT_EQ(summary["skipped_unparsable"], 1);
  // XObject is 1 from /D and 2 from /O, ColorSpace 1 from each, ExtGState 1 from /D and 3 from /O.
  EXPECT_EQ(summary["removed"]["XObject"], 3);
  EXPECT_EQ(summary["removed"]["ColorSpace"], 2);
  EXPECT_EQ(summary["removed"]["ExtGState"], 4);
  EXPECT_EQ(summary["removed"]["Font"], 1);
  // Fetched again from the form, because the pruned dictionary is a new one and res still holds
  // the full set.
  QPDFObjectHandle dres = design.getDict().getKey("/Resources");
  EXPECT_EQ(dres.getKey("/XObject").getKeys(), (std::set<std::string>{"/Im0", "/Plain"}));
  EXPECT_EQ(dres.getKey("/ExtGState").getKeys(), (std::set<std::string>{"/GS0", "/GS1"}));
  EXPECT_EQ(dres.getKey("/ColorSpace").getKeys(), (std::set<std::string>{"/DefaultRGB"}));
  EXPECT_TRUE(dres.hasKey("/ProcSet"));
  // The shared dictionary itself is unchanged.
  EXPECT_EQ(res.getKey("/XObject").getKeys().size(), 3u);
  EXPECT_EQ(broken.getDict().getKey("/Resources").getKey("/Font").getKeys().size(), 1u);

  // Independent judges: the unused font and the unused image leave the file.
  std::string fonts_before = testing::command_output("pdffonts '" + (dir.path() / "before.pdf").string() + "'");
  std::string fonts_after = testing::command_output("pdffonts '" + (dir.path() / "after.pdf").string() + "'");
  EXPECT_NE(fonts_before.find("Helvetica"), std::string::npos) << fonts_before;
  EXPECT_EQ(fonts_after.find("Helvetica"), std::string::npos) << fonts_after;
  // The image is still listed, since /D goes on drawing /Im0; only the entry in /O went.
  std::string images = testing::command_output("pdfimages -list '" + (dir.path() / "after.pdf").string() + "'");
  EXPECT_NE(images.find("image"), std::string::npos) << images;
}

TEST(PruneUnusedResources, TheWorkedExampleExactly) {
  auto doc = new_document();
  QPDFObjectHandle image = QPDFObjectHandle::newStream(doc.get(), std::string(3, '\x80'));
  image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  // /Cut itself lists an unused graphics state: it must not be entered.
  QPDFObjectHandle cut = form(*doc, "0 0 m 10 10 l S", "<< /ExtGState << /Unused << /CA 1 >> >> >>");
  QPDFObjectHandle design = form(*doc, "q /GS0 gs /Im0 Do Q", "");
  QPDFObjectHandle res = QPDFObjectHandle::parse(
      "<< /ColorSpace << /CS0 [/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>] >> "
      "/ExtGState << /GS0 << /CA 1 >> /GS1 << /ca 1 >> >> >>");
  QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
  xo.replaceKey("/Im0", image);
  xo.replaceKey("/Cut", cut);
  res.replaceKey("/XObject", xo);
  design.getDict().replaceKey("/Resources", res);
  QPDFObjectHandle page = doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 100] >>"));
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(), "/L0 Do"));
  QPDFObjectHandle pres = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle px = QPDFObjectHandle::newDictionary();
  px.replaceKey("/L0", design);
  pres.replaceKey("/XObject", px);
  page.replaceKey("/Resources", pres);
  doc->addPage(page, false);
  Json summary = prune_unused_resources(*doc, page);
  // The whole summary is compared, so a category with nothing removed must still be listed with 0.
  // The 2 forms are the page and /L0.
  EXPECT_EQ(summary, Json::parse(R"({"forms": 2, "removed": {"XObject": 1, "ColorSpace": 1, "ExtGState": 1, "Pattern": 0,
      "Shading": 0, "Font": 0, "Properties": 0}, "skipped_unparsable": 0})"));
  QPDFObjectHandle dres = design.getDict().getKey("/Resources");
  // Once /CS0 is gone nothing is left under /ColorSpace, and the empty category is dropped with
  // it.
  EXPECT_EQ(dres.getKeys(), (std::set<std::string>{"/ExtGState", "/XObject"}));
  EXPECT_EQ(dres.getKey("/XObject").getKeys(), (std::set<std::string>{"/Im0"}));
  EXPECT_EQ(dres.getKey("/ExtGState").getKeys(), (std::set<std::string>{"/GS0"}));
  // /Cut is no longer drawn by anything after the pruning, so its own dictionary was not gone
  // through.
  EXPECT_TRUE(cut.getDict().getKey("/Resources").getKey("/ExtGState").hasKey("/Unused"));
}

TEST(PruneUnusedResources, Type3GlyphsWithoutResourcesKeepWhatTheyUse) {
  auto doc = new_document();
  // The glyph names /GSg, but the font has no /Resources, so the name is looked up in the page's
  // dictionary.
  QPDFObjectHandle glyph = QPDFObjectHandle::newStream(doc.get(), "0 0 d0 /GSg gs 0 0 1 1 re f");
  QPDFObjectHandle font = QPDFObjectHandle::parse(doc.get(),
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /Encoding << /Differences [65 /a] >> "
      "/FirstChar 65 /LastChar 65 /Widths [1] >>");
  QPDFObjectHandle procs = QPDFObjectHandle::newDictionary();
  procs.replaceKey("/a", glyph);
  font.replaceKey("/CharProcs", procs);
  QPDFObjectHandle res = QPDFObjectHandle::parse("<< /ExtGState << /GSg << /ca 1 >> /GSx << /ca 1 >> >> >>");
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/T3", font);
  res.replaceKey("/Font", fonts);
  QPDFObjectHandle page = doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 100] >>"));
  // The page content itself names only /T3. The use of /GSg is found by following the font into
  // its glyph procedures; without that step the entry would be removed and the glyph would lose
  // its graphics state.
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(), "BT /T3 12 Tf (A) Tj ET"));
  page.replaceKey("/Resources", res);
  doc->addPage(page, false);
  Json summary = prune_unused_resources(*doc, page);
  EXPECT_EQ(page.getKey("/Resources").getKey("/ExtGState").getKeys(), (std::set<std::string>{"/GSg"}));
  // /GSx is named neither by the page nor by the glyph, so it is the one that goes.
  EXPECT_EQ(summary["removed"]["ExtGState"], 1);
}

TEST(PruneUnusedResources, DeepAndCyclicFormsDoNotExhaustTheStack) {
  auto doc = new_document();
  QPDFObjectHandle top = form(*doc, "/N Do", "");
  QPDFObjectHandle cur = top;
  // Each round gives the current form a dictionary with the next form under two names, one drawn
  // and one not, and then steps down to it. After 20000 rounds there are 20001 forms nested in one
  // another, too deep for a walk that recurses once per level to be relied on.
  for (int i = 0; i < 20000; ++i) {
    QPDFObjectHandle next = form(*doc, "/N Do", "");
    QPDFObjectHandle r = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle x = QPDFObjectHandle::newDictionary();
    x.replaceKey("/N", next);
    x.replaceKey("/Unused", next);
    r.replaceKey("/XObject", x);
    cur.getDict().replaceKey("/Resources", r);
    cur = next;
  }
  // The last one draws the first again.
  QPDFObjectHandle r = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle x = QPDFObjectHandle::newDictionary();
  // Closes the ring, so a walk that doesn't remember the forms it has seen would not end.
  x.replaceKey("/N", top);
  r.replaceKey("/XObject", x);
  cur.getDict().replaceKey("/Resources", r);
  QPDFObjectHandle pres = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle px = QPDFObjectHandle::newDictionary();
  px.replaceKey("/N", top);
  pres.replaceKey("/XObject", px);
  QPDFObjectHandle page = doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 1 1] >>"));
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(), "/N Do"));
  page.replaceKey("/Resources", pres);
  doc->addPage(page, false);
  Json summary = prune_unused_resources(*doc, page);
  // The page plus 20001 forms, each gone through once.
  EXPECT_EQ(summary["forms"], 20002);
  // One /Unused for each round of the loop; the last form and the page list only /N.
  EXPECT_EQ(summary["removed"]["XObject"], 20000);
  Json rgb = apply_default_rgb(*doc, page, kSrgb);
  EXPECT_EQ(rgb["resources"], 20002);
  // No spot colour is there to be found. What counts is that this walk, too, comes to an end on
  // the ring.
  EXPECT_EQ(find_named_separations(*doc, {"CutContour"}).size(), 0u);
}

TEST(DefaultRgb, OneIccSpaceEverywhereAndMalformedArraysAreFindings) {
  // /CS0 has DeviceRGB as its alternate and /Idx has it as its base, so both can be changed. /Bad
  // has only 2 elements where a Separation needs 4, so there is no alternate to look at.
  QPDFObjectHandle res = QPDFObjectHandle::parse(
      "<< /ColorSpace << /CS0 [/Separation /Spot1 /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>] "
      "/Bad [/Separation /Broken] /Idx [/Indexed /DeviceRGB 1 <000000FFFFFF>] >> >>");
  auto doc = one_page("/CS0 cs 1 scn 0 0 10 10 re f", res);
  QPDFObjectHandle page = first_page(*doc);
  page.replaceKey("/Group", QPDFObjectHandle::parse("<< /Type /Group /S /Transparency /CS /DeviceRGB >>"));
  // The form has a resource dictionary of its own, even if empty, so it gets its own /DefaultRGB
  // entry.
  QPDFObjectHandle inner = form(*doc, "0 0 1 rg 0 0 5 5 re f", "<< >>");
  inner.getDict().replaceKey("/Group", QPDFObjectHandle::parse("<< /S /Transparency /CS /DeviceRGB >>"));
  QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
  xo.replaceKey("/Fm0", inner);
  page.getKey("/Resources").replaceKey("/XObject", xo);

  Json r = apply_default_rgb(*doc, page, kSrgb);
  // The page and /Fm0 for the dictionaries, their two transparency groups for group_cs, and /CS0
  // with /Idx for alternate_or_base.
  EXPECT_EQ(r["resources"], 2);
  EXPECT_EQ(r["group_cs"], 2);
  EXPECT_EQ(r["alternate_or_base"], 2);
  ASSERT_TRUE(r.contains("malformed"));
  // A malformed array is reported with its place and its element count and doesn't stop the pass;
  // the counts above are complete in spite of it.
  EXPECT_EQ(r["malformed"], Json::array({"page/ColorSpace/Bad: Separation 색공간 배열이 잘못됨 (원소 2개)"}));
  QPDFObjectHandle srgb = page.getKey("/Resources").getKey("/ColorSpace").getKey("/DefaultRGB");
  ASSERT_TRUE(srgb.isIndirect());
  // Equal object numbers mean that the page, the form and the group point at one profile object,
  // so the profile is embedded once however many places use it.
  EXPECT_EQ(srgb.getObjGen(), inner.getDict().getKey("/Resources").getKey("/ColorSpace").getKey("/DefaultRGB").getObjGen());
  EXPECT_EQ(srgb.getObjGen(), page.getKey("/Group").getKey("/CS").getObjGen());
  // An ICC colour space is an array of its type name and the profile stream, whose /N gives the
  // number of components, 3 for RGB.
  EXPECT_EQ(srgb.getArrayItem(1).getDict().getKey("/N").getIntValue(), 3);
  // A second pass changes nothing.
  Json again = apply_default_rgb(*doc, page, kSrgb);
  // The replaced spaces are no longer DeviceRGB and /DefaultRGB is already there, so the pass can
  // be run again without harm.
  EXPECT_EQ(again["resources"], 0);
  EXPECT_EQ(again["group_cs"], 0);
  EXPECT_EQ(again["alternate_or_base"], 0);
}

TEST(SrgbProfile, ChecksAndMessages) {
  EXPECT_EQ(check_srgb_profile(kSrgb), kSrgb);
  testing::TempDir dir;
  // The full message is compared, and a call that returns without throwing is reported as a
  // failure with its path.
  auto expect_error = [](const std::string& path, const std::string& message) {
    try {
      check_srgb_profile(path);
      ADD_FAILURE() << "no error for " << path;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  // An empty path would leave nothing to read after the colon, so the message shows "-" for it.
  // The next case gives a folder, which counts as a missing file.
  expect_error("", "sRGB 프로파일 파일 없음: -");
  expect_error(dir.path().string(), "sRGB 프로파일 파일 없음: " + dir.path().string());
  expect_error(dir.write("short.icc", std::string(131, 'a')).string(), "ICC 프로파일이 아님('acsp' 없음)");
  // A real ICC profile of the wrong kind: the message names its class and colour space, prtr and
  // CMYK, as found in the file.
  expect_error(kCmyk, std::string("sRGB 프로파일이 RGB 가 아님: ") + kCmyk + " (prtr/CMYK)");
}

TEST(Pdfx4, IdentificationPassesTheCheckerAndTheJudges) {
  testing::TempDir dir;
  auto doc = one_page("0 0 1 rg 0 0 10 10 re f", QPDFObjectHandle::newDictionary());
  QPDFObjectHandle page = first_page(*doc);
  // The expected digest is computed from the same file, so the test doesn't depend on which
  // edition of the profile is installed.
  const std::string profile = load_cmyk_profile(kCmyk, sha256_hex(read_file(kCmyk)));
  // The page paints with rg, and the checker reports DeviceRGB content without a /DefaultRGB, so
  // this has to be done for the findings to be empty.
  apply_default_rgb(*doc, page, kSrgb);
  // The title mixes characters that XML must escape, two control characters that XML 1.0 doesn't
  // allow, and Korean text. The Info dictionary and the XMP packet have to treat it differently.
  const std::string title = std::string("A & <b> \"q\" 'x' \x01\x02 끝");
  // The last field is the offset from UTC in seconds: 9 * 3600 gives +09:00.
  DateTime now{2026, 9, 29, 14, 30, 5, 9 * 3600};
  Json oi = make_pdfx4(*doc, page, title, profile, "Coated FOGRA39 (ISO 12647-2:2004)", now);
  // The short identifier is taken out of the longer condition text passed in.
  EXPECT_EQ(oi["identifier"], "FOGRA39");
  EXPECT_EQ(oi["sha256"], sha256_hex(profile));
  const auto path = dir.path() / "print.pdf";
  // The checker asks for version 1.6 or later, so the minimum version is part of passing it.
  save_atomic(*doc, path, SaveOptions{"1.6", false});
  EXPECT_TRUE(testing::qpdf_check(path).ok());

  // Read back from disk, so the checks below judge the saved file and not the document in memory.
  auto back = open_document(path);
  EXPECT_EQ(check_pdfx4(*back), std::vector<std::string>{});
  QPDFObjectHandle root = back->getRoot();
  QPDFObjectHandle intents = root.getKey("/OutputIntents");
  ASSERT_EQ(intents.getArrayNItems(), 1);
  QPDFObjectHandle embedded = intents.getArrayItem(0).getKey("/DestOutputProfile");
  std::shared_ptr<Buffer> bytes = embedded.getStreamData();
  const std::string embedded_bytes(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
  // The profile must come out of the file byte for byte as it went in.
  EXPECT_EQ(sha256_hex(embedded_bytes), sha256_hex(profile));
  // lcms2 reads the embedded profile as a CMYK output profile.
  cmsHPROFILE h = cmsOpenProfileFromMem(embedded_bytes.data(), static_cast<cmsUInt32Number>(embedded_bytes.size()));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(cmsGetColorSpace(h), cmsSigCmykData);
  cmsCloseProfile(h);
  QPDFObjectHandle bpage = back->getAllPages().front();
  // one_page sets no /TrimBox, so it was added on the way here, equal to the media box.
  EXPECT_EQ(own_page_box(bpage, "/TrimBox"), own_page_box(bpage, "/MediaBox"));
  QPDFObjectHandle info = back->getTrailer().getKey("/Info");
  // The Info title keeps the two control characters as they are; the XMP packet below can't.
  EXPECT_EQ(info.getKey("/Title").getUTF8Value(), title);
  EXPECT_EQ(info.getKey("/CreationDate").getUTF8Value(), "D:20260929143005+09'00'");
  EXPECT_EQ(info.getKey("/GTS_PDFXVersion").getUTF8Value(), "PDF/X-4");

  std::shared_ptr<Buffer> xmp = root.getKey("/Metadata").getStreamData();
  const std::string packet(reinterpret_cast<const char*>(xmp->getBuffer()), xmp->getSize());
  EXPECT_NE(packet.find("<xmp:CreateDate>2026-09-29T14:30:05+09:00</xmp:CreateDate>"), std::string::npos);
  // Markup characters are escaped, the apostrophes stay, and each control character becomes
  // U+FFFD, the three bytes EF BF BD. Written as they are, they would make the packet invalid XML
  // and xmllint would refuse it.
  EXPECT_NE(packet.find("A &amp; &lt;b&gt; &quot;q&quot; 'x' \xEF\xBF\xBD\xEF\xBF\xBD 끝"), std::string::npos);
  const auto xmp_path = dir.write("packet.xmp", packet);
  std::string lint = testing::command_output("xmllint --noout '" + xmp_path.string() + "'");
  EXPECT_NE(lint.find("rc=0"), std::string::npos) << lint;
}

TEST(Pdfx4, CheckerFindingsOnADirtySheet) {
  testing::TempDir dir;
  // Arrays with too few elements, a device colour space as an alternate, transfer functions and
  // two fonts that are not embedded. Only /F1 is set by the content, so /F2 must not appear among
  // the font findings.
  QPDFObjectHandle res = QPDFObjectHandle::parse(
      "<< /ColorSpace << /CS0 [/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>] "
      "/CS1 [/DeviceN] /CS2 [/Separation /Two] >> "
      "/ExtGState << /G0 << /TR /Identity >> /G1 << /TR2 /Default >> >> "
      "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> /F2 << /Type /Font /Subtype /Type1 /BaseFont /Unused >> >> >>");
  auto doc = one_page("1 0 0 rg BT /F1 12 Tf (x) Tj ET", res);
  QPDFObjectHandle page = first_page(*doc);
  // The box is wider than the page by 0.0002, which is still reported: the tolerance, if there is
  // one, is smaller than that.
  page.replaceKey("/TrimBox", QPDFObjectHandle::parse("[0 0 200.0002 100]"));
  // The array never closes. The form is reported as unreadable, and the check goes on with the
  // findings that come after it.
  QPDFObjectHandle broken = form(*doc, "[ unterminated", "<< /ProcSet [/PDF] >>");
  QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
  xo.replaceKey("/Fm0", broken);
  page.getKey("/Resources").replaceKey("/XObject", xo);
  doc->getRoot().replaceKey("/OCProperties", QPDFObjectHandle::parse("<< /OCGs [] /D << /AS [] >> >>"));
  const auto path = dir.path() / "dirty.pdf";
  save_atomic(*doc, path, SaveOptions{"1.4", false});
  auto back = open_document(path);
  // The order is compared as well: first what holds for the whole file, then page boxes and
  // layers, then the resources by context, and last the totals. The DeviceRGB count is 1, for the
  // rg of the page.
  std::vector<std::string> expected = {
      "PDF 버전 1.4 < 1.6",
      "GTS_PDFX 출력 인텐트 0개 (1개여야 함)",
      "XMP 에 pdfxid:GTS_PDFXVersion>PDF/X-4< 없음",
      "XMP 에 pdf:Trapped 없음",
      "XMP 에 xmpMM:DocumentID 없음",
      "XMP 에 xmpMM:VersionID 없음",
      "XMP 에 xmpMM:RenditionClass 없음",
      "XMP 에 xmp:CreateDate 없음",
      "XMP 에 xmp:ModifyDate 없음",
      "XMP 에 dc:title 없음",
      "Info /Trapped 가 True/False 가 아님",
      "p1 TrimBox 가 MediaBox 밖",
      "OC 구성에 /Name 없음",
      "OC 구성에 /AS 있음",
      "page1: Separation 대체 공간 DeviceRGB (/CS0)",
      "page1: DeviceN 색공간 배열이 잘못됨 (/CS1)",
      "page1: Separation 색공간 배열이 잘못됨 (/CS2)",
      "page1: ExtGState 전달 함수(TR/TR2)",
      "page1/Fm0: 콘텐츠를 해석할 수 없음",
      "DefaultRGB 없이 DeviceRGB 를 쓰는 콘텐츠 1곳",
      "임베드 안 된 글꼴: ['/Helvetica']",
  };
  EXPECT_EQ(check_pdfx4(*back), expected);
}

TEST(SeparationAudit, ListsLeftoverCutSpots) {
  auto doc = new_document();
  // The spot name is in capitals and the names searched for are not, so the match has to ignore
  // case.
  QPDFObjectHandle cut = form(*doc, "/CS0 CS 1 SCN 0 0 m 1 1 l S",
                              "<< /ColorSpace << /CS0 [/Separation /CUTCONTOUR /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>] >> >>");
  // Two of the three colourants are cut names. The finding lists just those and leaves out Cyan.
  QPDFObjectHandle res = QPDFObjectHandle::parse(
      "<< /ColorSpace << /CS0 [/DeviceN [/Cyan /CutContour /Kiss] /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>] >> >>");
  QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
  xo.replaceKey("/Fm1", cut);
  res.replaceKey("/XObject", xo);
  for (int i = 0; i < 2; ++i) {
    QPDFObjectHandle page = doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 100] >>"));
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(), "/Fm1 Do"));
    // Unparsing and parsing again gives each page a dictionary of its own, so both are searched.
    // The next line puts the same /XObject dictionary back, which makes the form one shared
    // object.
    page.replaceKey("/Resources", QPDFObjectHandle::parse(doc.get(), res.unparse()));
    page.getKey("/Resources").replaceKey("/XObject", xo);
    doc->addPage(page, false);
  }
  // Names are trimmed, case-folded and freed of a leading slash before the comparison, so the
  // first and the third mean the same. The empty one must match nothing.
  std::vector<std::string> found = find_named_separations(*doc, {" cutcontour ", "kiss", "/CutContour", ""});
  // The names in the result are written as they stand in the file. The form is listed under p1
  // only, because a shared form is looked at once, at the first page that reaches it.
  std::vector<std::string> expected = {
      "p1/ColorSpace/CS0: DeviceN ['CutContour', 'Kiss']",
      "p1/Fm1/ColorSpace/CS0: Separation CUTCONTOUR",
      "p2/ColorSpace/CS0: DeviceN ['CutContour', 'Kiss']",
  };
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(find_named_separations(*doc, {}).empty());
}

TEST(ResourceUse, TableOfOperators) {
  // Names that need no resource don't count: /DeviceRGB and /Pattern after cs, the inline
  // dictionary of the second BDC, and the tag of BMC. scn counts only when a name ends its
  // operands, so "0.5 /P0 scn" gives /P0 and "1 scn" gives nothing. A Do without an operand is
  // passed over, and the /CS of an inline image counts like cs.
  auto use = resource_use(parse_content(
      "/DeviceRGB cs 1 0 0 sc /CS0 cs /Pattern cs 0.5 /P0 scn 1 scn /QV gs /Sh sh /F1 12 Tf "
      "/OC /QVOC0 BDC EMC /OC << /A 1 >> BDC EMC /X BMC EMC Do /Im0 Do BI /W 1 /H 1 /CS /CS1 /BPC 8 ID \x01 EI"));
  EXPECT_EQ(use.in("/ColorSpace"), (std::set<std::string>{"/CS0", "/CS1"}));
  EXPECT_EQ(use.in("/Pattern"), (std::set<std::string>{"/P0"}));
  EXPECT_EQ(use.in("/Properties"), (std::set<std::string>{"/QVOC0"}));
  EXPECT_EQ(use.in("/XObject"), (std::set<std::string>{"/Im0"}));
  EXPECT_EQ(use.in("/ExtGState"), (std::set<std::string>{"/QV"}));
  EXPECT_EQ(use.in("/Shading"), (std::set<std::string>{"/Sh"}));
  EXPECT_EQ(use.in("/Font"), (std::set<std::string>{"/F1"}));
}

TEST(WalkContexts, DeliveryOrder) {
  auto doc = new_document();
  // The forms have no content or only a Do, as the order is all that is tested. /Fm1 lies inside
  // the form that page 1 calls /Fm0.
  QPDFObjectHandle b = form(*doc, "", "<< >>");
  QPDFObjectHandle a = form(*doc, "/Fm1 Do", "");
  QPDFObjectHandle ar = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle ax = QPDFObjectHandle::newDictionary();
  ax.replaceKey("/Fm1", b);
  ar.replaceKey("/XObject", ax);
  a.getDict().replaceKey("/Resources", ar);
  QPDFObjectHandle c = form(*doc, "", "");
  QPDFObjectHandle d = form(*doc, "", "");
  QPDFObjectHandle img = QPDFObjectHandle::newStream(doc.get(), "x");
  img.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  auto add_page = [&](std::vector<std::pair<std::string, QPDFObjectHandle>> xs) {
    QPDFObjectHandle page = doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 1 1] >>"));
    QPDFObjectHandle r = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle x = QPDFObjectHandle::newDictionary();
    for (auto& [k, v] : xs) x.replaceKey(k, v);
    r.replaceKey("/XObject", x);
    page.replaceKey("/Resources", r);
    doc->addPage(page, false);
  };
  add_page({{"/Fm0", a}});
  // The image sits beside the forms to show that it is not delivered: only pages and forms have
  // content of their own to walk.
  add_page({{"/Fm0", c}, {"/Fm2", d}, {"/Im0", img}});
  std::vector<std::string> labels;
  for (const ContentContext& ctx : walk_contexts(*doc)) labels.push_back(ctx.label);
  // The order is that of a stack: the last page comes first, and of its forms the last name comes
  // first. A page or form still comes before the forms inside it. Code that depends on the order
  // of its findings would notice a change here.
  EXPECT_EQ(labels, (std::vector<std::string>{"page2", "page2/Fm2", "page2/Fm0", "page1", "page1/Fm0", "page1/Fm0/Fm1"}));
}

TEST(PdfDates, FormatsAndOffsets) {
  // An offset west of UTC: 3 hours and 30 minutes are 12600 seconds, and the sign is written once,
  // before the hours.
  EXPECT_EQ(pdf_date({2026, 9, 29, 14, 30, 5, -(3 * 3600 + 1800)}), "D:20260929143005-03'30'");
  EXPECT_EQ(xmp_date({2026, 9, 29, 14, 30, 5, -(3 * 3600 + 1800)}), "2026-09-29T14:30:05-03:30");
  // With no offset known, the PDF date says +00'00' while the XMP date leaves the zone out. A
  // known offset of 0, below, is written as +00:00, so XMP keeps the two cases apart.
  EXPECT_EQ(pdf_date({2026, 9, 29, 14, 30, 5, std::nullopt}), "D:20260929143005+00'00'");
  EXPECT_EQ(xmp_date({2026, 9, 29, 14, 30, 5, std::nullopt}), "2026-09-29T14:30:05");
  EXPECT_EQ(xmp_date({2026, 9, 29, 14, 30, 5, 0}), "2026-09-29T14:30:05+00:00");
  const std::string id = new_document_id();
  // 5 characters for "uuid:" and 36 for the UUID with its hyphens.
  EXPECT_EQ(id.size(), 41u);
  EXPECT_EQ(id.substr(0, 5), "uuid:");
  // Index 19 is 5 for the prefix plus 14, the place of the version digit in a UUID; 4 stands for a
  // random one.
  EXPECT_EQ(id[19], '4');
}

}  // namespace
}  // namespace quorvane::pdf
