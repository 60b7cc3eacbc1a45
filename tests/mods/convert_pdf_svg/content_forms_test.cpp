#include <gtest/gtest.h>

#include "path_extraction_fixtures.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_walk.hpp"

namespace quorvane::convert_pdf_svg {
namespace {

using testing::PdfFixture;
using Strings = std::vector<std::string>;

struct Walk {
  Strings paths;
  Extents bbox;
};

Walk walk_form(QPDFObjectHandle form, const Matrix& ctm_at_do = kIdentity, int depth = 0, bool clips = false,
               const ExtractionLimits& limits = {}) {
  WalkContext ctx(limits);
  PageFrame frame{0, 0, 612, 792};
  Walk w;
  w.paths = extract_xobject_paths(ctx, form, ctm_at_do, frame, depth, w.bbox, clips);
  return w;
}

TEST(FormWalk, AppliesTheFormMatrixBeforeTheCtmAtDo) {
  PdfFixture fx;
  QPDFObjectHandle form = fx.form("0 0 m 5 5 l S", std::vector<double>{2, 0, 0, 2, 10, 20});
  Walk plain = walk_form(form);
  EXPECT_EQ(plain.paths, Strings{"M 10.0000 772.0000 L 20.0000 762.0000"});
  EXPECT_EQ(plain.bbox.min_x, 10);
  EXPECT_EQ(plain.bbox.min_y, 20);
  EXPECT_EQ(plain.bbox.max_x, 20);
  EXPECT_EQ(plain.bbox.max_y, 30);

  Matrix shift{1, 0, 0, 1, 100, 0};
  EXPECT_EQ(walk_form(form, shift).paths, Strings{"M 110.0000 772.0000 L 120.0000 762.0000"});
  QPDFObjectHandle rect = fx.form("0 0 10 5 re f", std::vector<double>{2, 0, 0, 2, 10, 20});
  EXPECT_EQ(walk_form(rect, shift).paths,
            Strings{"M 110.0000 772.0000 L 130.0000 772.0000 L 130.0000 762.0000 L 110.0000 762.0000 Z"});

  QPDFObjectHandle five = fx.form("0 0 m S", std::vector<double>{2, 0, 0, 2, 10});
  EXPECT_EQ(walk_form(five, shift).paths, Strings{"M 100.0000 792.0000"});
}

TEST(FormWalk, FollowsNestedFormsThroughNineLevels) {
  PdfFixture fx;
  // A chain of eleven forms, each drawing one line and invoking the next.
  std::vector<QPDFObjectHandle> chain;
  for (int i = 0; i < 11; ++i) chain.push_back(fx.form(std::to_string(i) + " 0 m " + std::to_string(i) + " 1 l S /Next Do"));
  for (int i = 0; i + 1 < 11; ++i) {
    chain[i].getDict().replaceKey("/Resources", PdfFixture::resources({}, {{"/Next", chain[i + 1]}}));
  }
  Walk w = walk_form(chain[0]);
  ASSERT_EQ(w.paths.size(), 9u);
  EXPECT_EQ(w.paths.back(), "M 8.0000 792.0000 L 8.0000 791.0000");
  EXPECT_TRUE(walk_form(chain[0], kIdentity, 9).paths.empty());

  // A form that invokes itself returns its paths once per level.
  QPDFObjectHandle self = fx.form("0 0 m 1 1 l S /Me Do");
  self.getDict().replaceKey("/Resources", PdfFixture::resources({}, {{"/Me", self}}));
  EXPECT_EQ(walk_form(self).paths.size(), 9u);
}

TEST(FormWalk, WalkRules) {
  PdfFixture fx;
  QPDFObjectHandle child = fx.form("5 5 m 6 6 l S");
  QPDFObjectHandle res = PdfFixture::resources({}, {{"/Fm1", child}, {"/Im0", fx.image()}});
  struct Case {
    std::string name;
    std::string content;
    bool clips;
    Strings paths;
  };
  const std::vector<Case> cases = {
      {"marked content is ignored", "/OC /MC0 BDC 0 0 m S EMC", false, {"M 0.0000 792.0000"}},
      {"clip-only path left out", "0 0 100 100 re W n", false, {}},
      {"clip-only path kept on request", "0 0 10 10 re W n", true,
       {"M 0.0000 792.0000 L 10.0000 792.0000 L 10.0000 782.0000 L 0.0000 782.0000 Z"}},
      {"n without clip", "0 0 m 10 10 l n", false, {"M 0.0000 792.0000 L 10.0000 782.0000"}},
      {"pending path before a nested form", "0 0 m 10 0 l /Fm1 Do", false,
       {"M 0.0000 792.0000 L 10.0000 792.0000", "M 5.0000 787.0000 L 6.0000 786.0000"}},
      {"never painted", "1 1 m 2 2 l", false, {"M 1.0000 791.0000 L 2.0000 790.0000"}},
      {"extra Q never pops the start", "q Q Q Q 1 0 0 1 5 0 cm 0 0 m S", false, {"M 5.0000 792.0000"}},
      {"an operator forgets the name", "/Fm1 q Do", false, {}},
      {"lone h then f", "h f", false, {"Z"}},
      {"image adds nothing", "/Im0 Do", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPDFObjectHandle form = fx.form(c.content, std::nullopt, res);
    EXPECT_EQ(walk_form(form, kIdentity, 0, c.clips).paths, c.paths);
  }
  // The dropped clip still grew the extents.
  Walk clip = walk_form(fx.form("0 0 100 100 re W n"));
  EXPECT_EQ(clip.bbox.max_x, 100);
  EXPECT_TRUE(walk_form(fx.form("")).paths.empty());
}

TEST(FormWalk, FormsSeeOnlyTheirOwnResources) {
  PdfFixture fx;
  QPDFObjectHandle inner = fx.form("0 0 m 1 1 l S");
  QPDFObjectHandle outer = fx.form("/Fm1 Do 3 3 m S");  // no /Resources
  fx.add_page("/Fm0 Do", {0, 0, 10, 10}, PdfFixture::resources({}, {{"/Fm0", outer}, {"/Fm1", inner}}));
  auto got = testing::extract(fx.pdf(), 0);
  EXPECT_EQ(got.result.paths, Strings{"M 3.0000 7.0000"});
}

TEST(FormWalk, PageStateIsUntouchedByTheForm) {
  PdfFixture fx;
  QPDFObjectHandle unbalanced = fx.form("q q 1 0 0 1 50 50 cm 9 9 m");
  fx.add_page("1 0 0 1 10 0 cm /Fm0 Do 0 0 m S", {0, 0, 100, 100}, PdfFixture::resources({}, {{"/Fm0", unbalanced}}));
  auto got = testing::extract(fx.pdf(), 0);
  EXPECT_EQ(got.result.paths, (Strings{"M 69.0000 41.0000", "M 10.0000 100.0000"}));
}

TEST(FormWalk, MalformedMatrixFailsThePage) {
  PdfFixture fx;
  QPDFObjectHandle form = fx.form("0 0 m S", std::vector<double>{1, 0, 0, 1, 0, 0});
  form.getDict().getKey("/Matrix").setArrayItem(3, QPDFObjectHandle::newName("/X"));
  EXPECT_THROW(walk_form(form), ValueError);
  QPDFObjectHandle not_array = fx.form("0 0 m S");
  not_array.getDict().replaceKey("/Matrix", QPDFObjectHandle::newInteger(2));
  EXPECT_THROW(walk_form(not_array), ValueError);
  QPDFObjectHandle null_matrix = fx.form("0 0 m S");
  null_matrix.getDict().replaceKey("/Matrix", QPDFObjectHandle::newNull());
  EXPECT_EQ(walk_form(null_matrix).paths.size(), 1u);
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg
