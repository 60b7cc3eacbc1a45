// The drawing canvas: number texts, the page it writes, colours, overprint,
// and the page handed on as a form of another document.

#include "quorvane_tool/pdf/canvas.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "tests/support/qpdf_fixture.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace quorvane::pdf {
namespace {

// One value and the exact text expected for it; the number of decimals is chosen by the test that
// uses it.
struct NumberCase {
  double value;
  std::string text;
};

TEST(PdfCanvasNumbers, ShortestTextWithoutExponent) {
  // PDF has no exponent notation, so 1e-7 and 1e20 are spelt out in full. Negative zero loses its
  // sign, and 0.1 + 0.2 needs seventeen digits because fewer would read back as another double.
  const std::vector<NumberCase> cases = {
      {289.0, "289"},
      {0.5, "0.5"},
      {-0.0, "0"},
      {-23.5, "-23.5"},
      {282.46456692913387, "282.46456692913387"},
      {1e-7, "0.0000001"},
      {1e20, "100000000000000000000"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_number(c.value), c.text);
    // Short text must not cost precision: reading it back gives the same double. Negative zero
    // passes because it compares equal to 0.
    EXPECT_EQ(std::stod(format_number(c.value)), c.value);
  }
  // NaN and infinity cannot be written as a PDF number, so they are refused rather than put into
  // the page.
  EXPECT_ANY_THROW(format_number(std::nan("")));
  EXPECT_ANY_THROW(format_number(HUGE_VAL));
}

TEST(PdfCanvasNumbers, FixedDecimalsLikePrintf) {
  // Unlike format_number, a tiny negative value keeps its sign here and gives "-0.0000". 0.00025
  // goes up to 0.0003 because its stored double is slightly above the tie; an exact tie would go
  // to the even 0.0002.
  const std::vector<NumberCase> cases = {
      {12.5, "12.5000"},    {-3.2, "-3.2000"},        {-8.503937007874017, "-8.5039"},
      {-0.00001, "-0.0000"}, {0.00015, "0.0001"},     // 0.00015 is just below the tie
      {0.00025, "0.0003"},   {170.07874015748033, "170.0787"}, {1e21, "1000000000000000000000.0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_fixed(c.value, 4), c.text);
  }
  EXPECT_EQ(format_fixed(2.5, 0), "2");  // ties to even
  EXPECT_EQ(format_fixed(15.0, 6), "15.000000");
}

// The first page of a written canvas.
struct OpenedPage {
  explicit OpenedPage(const std::string& bytes) : page(bytes, "canvas") {}
  // The handle points into the document held by page, so it may be used only while this OpenedPage
  // is alive. The tests keep opened in a local for that reason.
  QPDFObjectHandle dict() {
    return QPDFPageDocumentHelper(page.document()).getAllPages().front().getObjectHandle();
  }
  DrawnPage page;
};

using testing::stream_text;

// Tint transform of type 4 evaluated for the programs the canvas writes:
// "{ dup C mul exch dup M mul exch dup Y mul exch K mul }".
std::vector<double> run_tint_program(const std::string& code, double t) {
  // The tint is the only input. With C = 0.25 and t = 0.5 the stack goes from [0.5] through dup to
  // [0.5 0.5], through mul to [0.5 0.125] and through exch to [0.125 0.5]. The tint thus stays on
  // top until the last mul consumes it, leaving C, M, Y, K in order.
  std::vector<double> st{t};
  std::size_t pos = 0;
  while (pos < code.size()) {
    std::size_t end = code.find(' ', pos);
    // The last token may have no space after it. It then runs to the end of the text, and pos
    // moves past the end and stops the loop.
    if (end == std::string::npos) end = code.size();
    std::string tok = code.substr(pos, end - pos);
    pos = end + 1;
    if (tok.empty() || tok == "{" || tok == "}") continue;
    if (tok == "dup") {
      st.push_back(st.back());
    } else if (tok == "exch") {
      std::swap(st[st.size() - 1], st[st.size() - 2]);
    } else if (tok == "mul") {
      double b = st.back();
      st.pop_back();
      st.back() *= b;
    } else {
      // Everything else is taken as a number. stod throws on a word such as "add", so a program
      // using another operator fails the test instead of being evaluated wrongly.
      st.push_back(std::stod(tok));
    }
  }
  return st;
}

TEST(PdfCanvas, SpotStrokeWithOverprint) {
  Canvas canvas(289, 169);
  canvas.set_stroke_color({"CutContour", {0, 1, 0, 0}, TintTransform::kPostScript});
  canvas.set_line_width(1.0);
  canvas.set_stroke_overprint(true);
  canvas.move_to({0.5, 168.5});
  canvas.line_to({288.5, 0.5});
  canvas.curve_to({1, 2}, {3, 4}, {5.25, 6});
  canvas.close_path();
  canvas.stroke();

  OpenedPage opened(canvas.finish());
  auto page = opened.dict();
  auto box = page.getKey("/MediaBox").getArrayAsVector();
  ASSERT_EQ(box.size(), 4u);
  EXPECT_EQ(box[2].getNumericValue(), 289);
  EXPECT_EQ(box[3].getNumericValue(), 169);
  EXPECT_FALSE(page.hasKey("/CropBox"));
  EXPECT_FALSE(page.hasKey("/Rotate"));

  // A spot colour is chosen by its resource name and then set to full tint with "1 SCN". Its CMYK
  // values do not appear in the content, only in the tint transform checked below. Operators
  // follow the order of the calls.
  EXPECT_EQ(stream_text(page.getKey("/Contents")),
            "/CS0 CS\n1 SCN\n1 w\n/GS0 gs\n0.5 168.5 m\n288.5 0.5 l\n1 2 3 4 5.25 6 c\nh\nS");

  auto res = page.getKey("/Resources");
  // A Separation space is an array of four: the family name, the colorant, the alternate space and
  // the function that maps a tint to that space.
  auto cs = res.getKey("/ColorSpace").getKey("/CS0").getArrayAsVector();
  ASSERT_EQ(cs.size(), 4u);
  EXPECT_EQ(cs[0].getName(), "/Separation");
  EXPECT_EQ(cs[1].getName(), "/CutContour");
  EXPECT_EQ(cs[2].getName(), "/DeviceCMYK");
  // A type 4 function carries its program as stream data, so it cannot be a plain dictionary as
  // the exponential kind can.
  ASSERT_TRUE(cs[3].isStream());
  auto fn = cs[3].getDict();
  EXPECT_EQ(fn.getKey("/FunctionType").getIntValue(), 4);
  EXPECT_EQ(fn.getKey("/Domain").unparse(), "[ 0 1 ]");
  EXPECT_EQ(fn.getKey("/Range").unparse(), "[ 0 1 0 1 0 1 0 1 ]");
  EXPECT_EQ(run_tint_program(stream_text(cs[3]), 1.0), (std::vector<double>{0, 1, 0, 0}));
  EXPECT_EQ(run_tint_program(stream_text(cs[3]), 0.5), (std::vector<double>{0, 0.5, 0, 0}));

  auto gs = res.getKey("/ExtGState").getKey("/GS0");
  EXPECT_EQ(gs.getKey("/Type").getName(), "/ExtGState");
  EXPECT_TRUE(gs.getKey("/OP").getBoolValue());
}

TEST(PdfCanvas, SpotNamesReadBackAsGiven) {
  // '#', space, '/' and non-ASCII bytes need #xx escapes in a PDF name. "Cut#FF" is the trap:
  // written unescaped, it would read back as "Cut" and the single byte 0xFF.
  for (const std::string name : {"CutContour", "Cut#FF", "PANTONE #12 C", "Kiss/Cut", "키스컷"}) {
    SCOPED_TRACE(name);
    Canvas canvas(10, 10);
    canvas.set_stroke_color({name, {0, 1, 0, 0}, TintTransform::kPostScript});
    canvas.rect(1, 1, 5, 5);
    canvas.stroke();
    OpenedPage opened(canvas.finish());
    auto cs = opened.dict().getKey("/Resources").getKey("/ColorSpace").getKey("/CS0").getArrayAsVector();
    ASSERT_EQ(cs.size(), 4u);
    EXPECT_EQ(cs[1].getName(), "/" + name);
  }
}

TEST(PdfCanvas, TintTransformsMapTintToAlternate) {
  auto doc = QPDF::create();
  doc->emptyPDF();
  Cmyk alt{0.25, 0, 0.5, 1};
  auto ps = make_tint_transform(*doc, alt, TintTransform::kPostScript);
  EXPECT_EQ(run_tint_program(stream_text(ps), 0.5), (std::vector<double>{0.125, 0, 0.25, 0.5}));
  // Type 2 interpolates as C0 + t^N * (C1 - C0). With C0 all zero and N = 1 it is linear, so a
  // tint of 0.5 gives 0.125 0 0.25 0.5, the same as the program above.
  auto ex = make_tint_transform(*doc, alt, TintTransform::kExponential);
  EXPECT_EQ(ex.getKey("/FunctionType").getIntValue(), 2);
  EXPECT_EQ(ex.getKey("/C0").unparse(), "[ 0 0 0 0 ]");
  EXPECT_EQ(ex.getKey("/C1").unparse(), "[ 0.25 0 0.5 1 ]");
  EXPECT_EQ(ex.getKey("/N").getIntValue(), 1);
  auto sep = make_separation(*doc, "Perf Cut", alt, TintTransform::kExponential);
  EXPECT_EQ(sep.getArrayItem(1).getName(), "/Perf Cut");
}

TEST(PdfCanvas, ProcessColourRectangleAndLineStyle) {
  Canvas canvas(283.46456692913387, 141.73228346456693);
  // An empty name selects a process colour. It is written directly as "1 0 0 0 K", and the page
  // gets no ColorSpace resource.
  canvas.set_stroke_color({"", {1, 0, 0, 0}});
  canvas.set_line_width(1);
  canvas.set_line_cap(0);
  canvas.set_line_join(0);
  canvas.set_stroke_overprint(true);
  canvas.set_stroke_overprint(true);  // the same state is not added twice
  // Inset by half the line width on each side: 0.5 + 282.46456692913387 + 0.5 is the page width,
  // so the outer edge of the stroke meets the page edge.
  canvas.rect(0.5, 0.5, 282.46456692913387, 140.73228346456693);
  canvas.stroke();

  OpenedPage opened(canvas.finish());
  EXPECT_EQ(stream_text(opened.dict().getKey("/Contents")),
            "1 0 0 0 K\n1 w\n0 J\n0 j\n/GS0 gs\n/GS0 gs\n"
            "0.5 0.5 282.46456692913387 140.73228346456693 re\nS");
  auto res = opened.dict().getKey("/Resources");
  EXPECT_FALSE(res.hasKey("/ColorSpace"));
  // The content names GS0 twice, once for each call, but both refer to this one resource.
  EXPECT_EQ(res.getKey("/ExtGState").getKeys().size(), 1u);
  EXPECT_EQ(opened.dict().getKey("/MediaBox").getArrayItem(2).getNumericValue(),
            283.46456692913387);
}

TEST(PdfCanvas, DrawnPageBecomesFormOfAnotherDocument) {
  Canvas canvas(100, 50);
  canvas.set_stroke_color({"CutContour", {0, 1, 0, 0}});
  canvas.set_stroke_overprint(true);
  canvas.move_to({1, 1});
  canvas.line_to({99, 49});
  canvas.stroke();
  // Kept in scope until dest is written, because qpdf may fetch the data of a copied stream from
  // its source document only at that time.
  DrawnPage drawn(canvas.finish());

  auto dest = QPDF::create();
  dest->emptyPDF();
  auto form = drawn.copy_form_into(*dest);
  ASSERT_TRUE(form.isStream());
  EXPECT_EQ(form.getOwningQPDF(), dest.get());
  auto d = form.getDict();
  EXPECT_EQ(d.getKey("/Subtype").getName(), "/Form");
  EXPECT_EQ(d.getKey("/BBox").unparse(), "[ 0 0 100 50 ]");
  // Without a Matrix the identity applies, so form coordinates equal the page's coordinates.
  EXPECT_FALSE(d.hasKey("/Matrix"));
  EXPECT_EQ(stream_text(form), canvas.content());
  auto cs = d.getKey("/Resources").getKey("/ColorSpace").getKey("/CS0");
  // The tint transform lies deep inside the resources. It has to belong to dest as well, since
  // qpdf refuses to write objects owned by another document.
  EXPECT_EQ(cs.getArrayItem(3).getOwningQPDF(), dest.get());

  // The copy survives being written out with the source still alive.
  QPDFWriter w(*dest);
  w.setOutputMemory();
  EXPECT_NO_THROW(w.write());
}

TEST(PdfCanvas, DrawnPageRefusesBytesThatAreNoPdf) {
  EXPECT_ANY_THROW(DrawnPage("not a pdf at all"));
}

}  // namespace
}  // namespace quorvane::pdf
