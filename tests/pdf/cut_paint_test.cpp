/*
 * Checks how names are recognised as cut names and which cuts printed_cuts reports for a page.
 * cuts_of builds a fresh one-page document around a piece of content, with spot colours, layers
 * and a form ready under fixed resource names, and returns the labels found. A cut can come from
 * the layer the art is drawn in or from the spot colour it is painted with, and both are followed
 * into forms.
 */
#include "quorvane_tool/pdf/cut_paint.hpp"

#include <gtest/gtest.h>

#include "quorvane_tool/pdf/document.hpp"

namespace quorvane::pdf {
namespace {

TEST(CutNames, KnownNamesTrimmedAndCaseFolded) {
  CutNames names;
  for (const char* n : {"CutContour", " cutcontour ", "PERFCUTCONTOUR", "Die Cut", "thru-cut", "재단선", "커팅", "칼선"})
    EXPECT_TRUE(names.contains(n)) << n;
  // The whole name has to match: "Cutter" and "Die" only resemble known names, and an empty or
  // blank name matches nothing.
  for (const char* n : {"", "  ", "Design", "Cutter", "Die"}) EXPECT_FALSE(names.contains(n)) << n;
  // An added name is trimmed and case-folded like the built-in ones, so " Messer " is found as
  // "MESSER".
  names.add(" Messer ");
  EXPECT_TRUE(names.contains("MESSER"));
  EXPECT_TRUE(same_layer_name(" 칼선 ", "칼선"));
}

// A page drawing `content` with /CS0 a Separation CutContour, /CS1 a
// Separation Gold, /CS2 a one-colourant DeviceN PerfCutContour, /L0 the
// layer "Cut", /L1 "Design" and /L2 a group the program marked.
std::vector<std::string> cuts_of(const std::string& content) {
  auto doc = new_document();
  auto group = [&](const char* d) { return doc->makeIndirectObject(QPDFObjectHandle::parse(d)); };
  QPDFObjectHandle marked = group("<< /Type /OCG /Name (Knife) >>");
  // Marked through the program's own function, so the /L2 case doesn't depend on how the mark is
  // stored.
  mark_cut_layer(marked);
  QPDFObjectHandle resources = QPDFObjectHandle::parse(
      "<< /ColorSpace << /CS0 [/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
      "/C1 [0 1 0 0] /N 1 >>] /CS1 [/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
      "/C1 [0 0 1 0] /N 1 >>] /CS2 [/DeviceN [/PerfCutContour] /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
      "/C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>] >> >>");
  QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
  props.replaceKey("/L0", group("<< /Type /OCG /Name (Cut) >>"));
  props.replaceKey("/L1", group("<< /Type /OCG /Name (Design) >>"));
  props.replaceKey("/L2", marked);
  resources.replaceKey("/Properties", props);
  // The form has no resources and sets no colour, so a cut can be found in it only through the
  // layer or colour in force at its Do.
  QPDFObjectHandle form = QPDFObjectHandle::newStream(doc.get(), "0 0 5 5 re S");
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 10 10]"));
  resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  resources.getKey("/XObject").replaceKey("/Fm0", form);
  QPDFObjectHandle page = doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 10 10] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(), content));
  // The result is plain strings, so nothing in it refers to the document, which goes away here.
  return printed_cuts(page, CutNames());
}

TEST(PrintedCuts, CutLayersAndCutSpotsWhereverDrawn) {
  struct Case {
    std::string content;
    std::vector<std::string> cuts;
  };
  // Art has to be drawn for a cut to count; choosing the colour is not enough. In the B case the
  // fill is white and the stroke alone brings the spot in. In the last case one form is drawn in
  // two layers, and only the drawing inside "Cut" is reported.
  const std::vector<Case> cases = {
      {"0 0 1 RG 0 0 5 5 re S 1 0 0 rg 0 0 5 5 re f", {}},
      {"/OC /L1 BDC 0 0 0 1 K 0 0 5 5 re S EMC", {}},
      {"/OC /L0 BDC 0 0 0 1 K 0 0 5 5 re S EMC", {"'Cut' 레이어"}},
      {"/OC /L0 BDC 1 1 1 rg 0 0 5 5 re f EMC", {"'Cut' 레이어"}},  // a fill of a cut layer is no art
      {"/OC /L2 BDC 0 0 5 5 re S EMC", {"'Knife' 레이어"}},
      {"/CS0 CS 1 SCN 0 0 5 5 re S", {"'CutContour' 별색"}},
      {"1 1 1 rg /CS0 CS 1 SCN 0 0 5 5 re B", {"'CutContour' 별색"}},
      {"/CS2 cs 1 scn 0 0 5 5 re f", {"'PerfCutContour' 별색"}},
      {"/CS1 CS 1 SCN 0 0 5 5 re S", {}},
      {"q /CS0 CS Q 0 0 5 5 re S", {}},                           // Q restores the colour
      {"/CS0 CS 0 0 0 1 K 0 0 5 5 re S", {}},                     // a process colour replaces the spot
      {"/CS0 CS 1 SCN /Fm0 Do", {"'CutContour' 별색"}},            // a form inherits the colour of its Do
      {"/OC /L0 BDC /Fm0 Do EMC /OC /L1 BDC /Fm0 Do EMC", {"'Cut' 레이어"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(cuts_of(c.content), c.cuts);
  }
}

}  // namespace
}  // namespace quorvane::pdf
