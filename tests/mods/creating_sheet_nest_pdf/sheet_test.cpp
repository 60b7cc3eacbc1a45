// Board sheet pieces: the register marks and the page form built by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/creating_sheet_nest_pdf/sheet_compose.hpp"
#include "quorvane_tool/mods/creating_sheet_nest_pdf/sheet_marks.hpp"

namespace quorvane::sheet_nest {
namespace {

using ::testing::ElementsAre;

const double W = 300 * MM_TO_POINTS, H = 200 * MM_TO_POINTS;

TEST(SheetMarks, CirclesAndLShapesAsPinned) {
  std::vector<std::string> out;
  draw_register_marks(out, W, H, Json{{"enabled", true}});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0],
            "q 0 0 0 1 K 0 0 0 1 k 21.259843 552.755906 m 21.259843 556.669734 18.087057 559.84252 14.173228 "
            "559.84252 c 10.259399 559.84252 7.086614 556.669734 7.086614 552.755906 c 7.086614 548.842077 "
            "10.259399 545.669291 14.173228 545.669291 c 18.087057 545.669291 21.259843 548.842077 21.259843 "
            "552.755906 c f Q\n");
  EXPECT_TRUE(out[3].starts_with("q 0 0 0 1 K 0 0 0 1 k 843.307087 14.173228 m 843.307087 18.087057 840.134301 "
                                 "21.259843 836.220472 21.259843 c "));  // centred at (836.220472, 14.173228)
  out.clear();
  draw_register_marks(out, W, H, Json{{"enabled", true}, {"type", "L"}});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0],
            "q 0 0 0 1 K 0 0 0 1 k 41.102362 522.992126 m 41.102362 525.826772 l 99.212598 525.826772 l 99.212598 "
            "522.992126 l 43.937008 522.992126 l 43.937008 467.716535 l 41.102362 467.716535 l h f Q\n");
  EXPECT_TRUE(out[3].starts_with("q 0 0 0 1 K 0 0 0 1 k 809.291339 43.937008 m "));
  out.clear();
  draw_register_marks(out, W, H, Json{{"enabled", true}, {"positions", {{"tc", true}, {"tl", false}, {"xx", 1}}}});
  EXPECT_EQ(out.size(), 1u);
  out.clear();
  for (const Json& off : {Json(), Json::object(), Json{{"enabled", 0}}, Json{{"diameter", 3}}})
    draw_register_marks(out, W, H, off);
  EXPECT_TRUE(out.empty());
  EXPECT_THROW(draw_register_marks(out, W, H, Json{{"enabled", true}, {"diameter", "5"}}), TypeError);
  EXPECT_THROW(draw_register_marks(out, W, H, Json{{"enabled", true}, {"positions", Json::array()}}), TypeError);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(fmt6(559.8425196850394), "559.84252");
  EXPECT_EQ(fmt6(-0.0000004), "-0");
  EXPECT_EQ(fmt6(100.0), "100");
}

TEST(ManualForm, VisibleBoxInheritedResourcesAndJoinedContent) {
  QPDF src, target;
  src.emptyPDF();
  target.emptyPDF();
  auto page = QPDFObjectHandle::parse("<< /Type /Page /CropBox [300 400 10 10] /Rotate 90 >>");
  page.replaceKey("/Contents", QPDFObjectHandle::newArray({QPDFObjectHandle::newStream(&src, "q"),
                                                           QPDFObjectHandle::newStream(&src, "Q")}));
  src.addPage(src.makeIndirectObject(page), false);
  // Attributes the page inherits from the page tree.
  QPDFObjectHandle pages = src.getRoot().getKey("/Pages");
  pages.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 612 792]"));
  pages.replaceKey("/Resources", QPDFObjectHandle::parse("<< /ExtGState << /G0 << /CA 1 >> >> >>"));
  QPDFObjectHandle form = create_form_xobject_manual(target, src, src.getAllPages().at(0));
  EXPECT_EQ(form.getDict().getKey("/BBox").unparse(), "[ 10 10 300 400 ]");
  EXPECT_FALSE(form.getDict().hasKey("/Matrix"));
  EXPECT_TRUE(form.getDict().getKey("/Resources").getKey("/ExtGState").hasKey("/G0"));
  auto data = form.getStreamData();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), "q\nQ");
  EXPECT_EQ(form.getOwningQPDF(), &target);
}

TEST(SheetCompose, SheetSizeLimits) {
  SheetRequest req;
  req.sheet_w_mm = 14400 * 25.4 / 72;
  req.sheet_h_mm = 100;
  req.out_pdf_path = "/nonexistent/never.pdf";
  EXPECT_THROW(create_sheet_nest_pdf(req), ValueError);
  req.sheet_w_mm = "100";
  EXPECT_THROW(create_sheet_nest_pdf(req), TypeError);
}

}  // namespace
}  // namespace quorvane::sheet_nest
