// Malformed and hostile pages: bounded work, clear errors, no crash.

#include <gtest/gtest.h>

#include <random>

#include "path_extraction_fixtures.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/content_names.hpp"

namespace quorvane::convert_pdf_svg {
namespace {

using testing::PdfFixture;

// Runs the extraction and returns the message of the error it raised, or ""
// when it returned. Errors other than the program's own fail the test.
std::string run(QPDF& pdf, int page, const ExtractionLimits& limits = {}, bool clips = false) {
  try {
    testing::extract(pdf, page, {}, clips, limits);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(ExtractionBounds, SelfInvokingFormHitsTheInvocationBudget) {
  PdfFixture fx;
  // Ten invocations per level would be 10^9 walks through nine levels.
  QPDFObjectHandle self = fx.form("0 0 m 1 1 l S /Me Do /Me Do /Me Do /Me Do /Me Do /Me Do /Me Do /Me Do /Me Do /Me Do");
  self.getDict().replaceKey("/Resources", PdfFixture::resources({}, {{"/Me", self}}));
  fx.add_page("/Me Do", {0, 0, 10, 10}, PdfFixture::resources({}, {{"/Me", self}}));
  EXPECT_EQ(run(fx.pdf(), 0), "form XObjects invoked more than 10000 times on one page");
}

TEST(ExtractionBounds, FormTokenBudget) {
  PdfFixture fx;
  std::string big;
  for (int i = 0; i < 300; ++i) big += "1 1 m 2 2 l S ";  // 2100 tokens
  QPDFObjectHandle form = fx.form(big);
  fx.add_page("/Fm0 Do /Fm0 Do", {0, 0, 10, 10}, PdfFixture::resources({}, {{"/Fm0", form}}));
  ExtractionLimits limits;
  limits.max_form_tokens = 4000;
  EXPECT_EQ(run(fx.pdf(), 0, limits), "form XObjects hold more than 4000 tokens on one page");
  limits.max_form_tokens = 4200;
  EXPECT_EQ(run(fx.pdf(), 0, limits), "");
}

TEST(ExtractionBounds, CycleOfFormsEndsAtTheDepthLimit) {
  PdfFixture fx;
  QPDFObjectHandle a = fx.form("0 0 m S /B Do");
  QPDFObjectHandle b = fx.form("1 1 m S /A Do");
  a.getDict().replaceKey("/Resources", PdfFixture::resources({}, {{"/B", b}}));
  b.getDict().replaceKey("/Resources", PdfFixture::resources({}, {{"/A", a}}));
  fx.add_page("/A Do", {0, 0, 10, 10}, PdfFixture::resources({}, {{"/A", a}}));
  auto got = testing::extract(fx.pdf(), 0);
  EXPECT_EQ(got.result.paths.size(), 9u);
  EXPECT_EQ(got.lines[2], "      ✓ XObject /A 펼침 → path 9개 추출 (레이어 'None')");
}

TEST(ExtractionBounds, DecompressionBombFailsThePage) {
  PdfFixture fx;
  fx.add_page(std::string(4 << 20, ' ') + "0 0 m 1 1 l S", {0, 0, 10, 10});
  fx.round_trip();  // a few kilobytes of Flate data
  ExtractionLimits limits;
  limits.max_stream_bytes = 1 << 20;
  auto got = testing::extract(fx.pdf(), 0, {}, false, limits);
  EXPECT_FALSE(got.result.readable());
  EXPECT_EQ(got.lines.back(), "      [에러] 페이지 정보 읽기 실패: decoded content over the limit of 1048576 bytes");
  EXPECT_TRUE(testing::extract(fx.pdf(), 0).result.readable());
}

TEST(ExtractionBounds, JoinedContentIsBoundedToo) {
  PdfFixture fx;
  fx.add_page(std::vector<std::string>{std::string(600, ' '), std::string(600, ' '), "0 0 m S"}, {0, 0, 10, 10});
  ExtractionLimits limits;
  limits.max_stream_bytes = 1000;
  auto got = testing::extract(fx.pdf(), 0, {}, false, limits);
  EXPECT_FALSE(got.result.readable());
}

TEST(ExtractionBounds, FormDataBounds) {
  PdfFixture fx;
  QPDFObjectHandle form = fx.form(std::string(5000, ' ') + "0 0 m S");
  fx.add_page("/Fm0 Do", {0, 0, 10, 10}, PdfFixture::resources({}, {{"/Fm0", form}}));
  ExtractionLimits limits;
  limits.max_stream_bytes = 4096;
  std::string message = run(fx.pdf(), 0, limits);
  EXPECT_NE(message.find("over the limit of 4096 bytes"), std::string::npos) << message;
  limits = {};
  limits.max_decoded_bytes = 4096;
  EXPECT_EQ(run(fx.pdf(), 0, limits), "decoded data of the page and its forms over the limit of 4096 bytes");
}

TEST(ExtractionBounds, NestingAndOutputBounds) {
  ExtractionLimits limits;
  limits.max_nesting = 1000;
  struct Case {
    std::string name;
    std::string content;
    std::string error;
  };
  std::string q1000, q1001, bdc1001, paths, tiny;
  for (int i = 0; i < 1000; ++i) q1000 += "q ";
  q1001 = q1000 + "q ";
  for (int i = 0; i < 1001; ++i) bdc1001 += "/Tag BMC ";
  for (int i = 0; i < 200; ++i) paths += "0 0 m 1 1 l S ";
  // 60 paths of 16 bytes: under the bound in text, over it once each held
  // path's own bookkeeping counts.
  for (int i = 0; i < 60; ++i) tiny += "0 0 m S ";
  const std::vector<Case> cases = {
      {"q at the bound", q1000 + "0 0 m S", ""},
      {"q over the bound", q1001, "graphics state nested deeper than 1000 levels"},
      {"balanced q Q stays low", std::string(20000, ' ') + [] {
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "q Q ";
         return s;
       }(), ""},
      {"marked content over the bound", bdc1001, "marked content nested deeper than 1000 levels"},
      {"path data over the bound", paths, "path data over the limit of 2000 bytes"},
      {"many tiny paths over the bound", tiny, "path data over the limit of 2000 bytes"},
      {"a few tiny paths stay under it", tiny.substr(0, 8 * 20), ""},
  };
  limits.max_output_bytes = 2000;
  PdfFixture fx;
  for (const Case& c : cases) fx.add_page(c.content, {0, 0, 10, 10});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(run(fx.pdf(), static_cast<int>(i), limits), cases[i].error);
  }
}

// Random and mutated content: every outcome is a result or one of our errors.
TEST(ExtractionRobustness, MalformedStreamsNeverCrash) {
  const std::string seed =
      "q 1 0 0 1 10 20 cm /OC /MC0 BDC 0 0 m 10 0 l 10 10 5 5 0 0 c h f* Q BI /W 1 ID \xff EI "
      "(str \\) (n)) <4142> [1 2] << /K /V >> /Fm0 Do 1 2 3 4 re W n 5 6 v 7 8 y EMC EMC % c\n S";
  PdfFixture fx;
  QPDFObjectHandle form = fx.form("0 0 m 1 1 l S /Fm0 Do q 2 0 0 2 0 0 cm 1 1 m S");
  form.getDict().replaceKey("/Resources", PdfFixture::resources({}, {{"/Fm0", form}}));
  QPDFObjectHandle res = PdfFixture::resources({{"/MC0", fx.layer("Cut")}}, {{"/Fm0", form}});

  std::mt19937 rng(12345);
  std::vector<std::string> streams;
  for (std::size_t cut = 0; cut <= seed.size(); cut += 3) streams.push_back(seed.substr(0, cut));
  for (int i = 0; i < 300; ++i) {
    std::string s = seed;
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < flips; ++k) s[rng() % s.size()] = static_cast<char>(rng() % 256);
    streams.push_back(s);
  }
  const std::string alphabet = "0123456789.-+ eEmlcvyreWnfSBbsqQhDoBDCEMIB()<>[]{}/%\\#\n\r\t";
  for (int i = 0; i < 200; ++i) {
    std::string s;
    std::size_t len = rng() % 400;
    for (std::size_t k = 0; k < len; ++k) {
      s += (rng() % 4 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    }
    streams.push_back(s);
  }
  for (const std::string& s : streams) fx.add_page(s, {0, 0, 100, 100}, res);
  int pages = static_cast<int>(streams.size());
  for (int i = 0; i < pages; ++i) {
    SCOPED_TRACE(i);
    // Tokenizer alone, the page with and without clips, with a target.
    EXPECT_EQ(count_content_tokens(streams[i]), tokenize_content(streams[i]).size());
    std::string message = run(fx.pdf(), i, {}, i % 2 == 0);
    EXPECT_TRUE(message.empty() || message.find("Matrix") != std::string::npos) << message;
    EXPECT_NO_THROW(testing::extract(fx.pdf(), i, LayerSelection::named("Cut")));
  }
}

TEST(ExtractionRobustness, DamagedFileObjects) {
  PdfFixture fx;
  // A form entry that is a plain dictionary, an XObject map that is an
  // array, and a /Properties that is a number.
  QPDFObjectHandle fake = PdfFixture::dictionary({{"/Subtype", QPDFObjectHandle::newName("/Form")}});
  QPDFObjectHandle res = PdfFixture::resources({}, {{"/Fake", fake}});
  res.replaceKey("/Properties", QPDFObjectHandle::newInteger(4));
  fx.add_page("0 0 m 1 1 l /Fake Do 5 5 m S", {0, 0, 10, 10}, res);
  QPDFObjectHandle res2 = QPDFObjectHandle::newDictionary();
  res2.replaceKey("/XObject", QPDFObjectHandle::newArray());
  fx.add_page("/Fm0 Do 1 1 m S", {0, 0, 10, 10}, res2);
  auto fake_form = testing::extract(fx.pdf(), 0);
  // The pending path is still completed ahead of the (unreadable) form.
  EXPECT_EQ(fake_form.result.paths, (std::vector<std::string>{"M 0.0000 10.0000 L 1.0000 9.0000", "M 5.0000 5.0000"}));
  EXPECT_EQ(testing::extract(fx.pdf(), 1).result.paths.size(), 1u);
}

TEST(ExtractionRobustness, UndecodableContent) {
  PdfFixture fx;
  QPDFObjectHandle broken = fx.add_page("0 0 m S", {0, 0, 10, 10});
  broken.getKey("/Contents")
      .replaceStreamData("not flate data at all", QPDFObjectHandle::newName("/FlateDecode"),
                         QPDFObjectHandle::newNull());
  QPDFObjectHandle unknown = fx.add_page("0 0 m S", {0, 0, 10, 10});
  unknown.getKey("/Contents")
      .replaceStreamData("0 0 m S", QPDFObjectHandle::newName("/NoSuchDecode"), QPDFObjectHandle::newNull());
  auto damaged = testing::extract(fx.pdf(), 0);
  EXPECT_FALSE(damaged.result.readable());
  EXPECT_EQ(damaged.lines.back(), "      [경고] 페이지 컨텐츠가 비어있음");
  auto unsupported = testing::extract(fx.pdf(), 1);
  EXPECT_EQ(unsupported.lines, (std::vector<std::string>{
                                   "      [경고] Contents 읽기 실패: stream data cannot be decoded (unsupported filter)",
                                   "      [경고] 페이지 컨텐츠가 비어있음"}));
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg
