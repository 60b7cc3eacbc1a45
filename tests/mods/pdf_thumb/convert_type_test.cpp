// The module's conversion handler, driven through `convert` over a stand-in
// step that records the request it was given and answers what the test says.

#include <gtest/gtest.h>

#include <functional>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/mods/pdf_thumb/registration.hpp"
#include "tests/support/convert_fixture.hpp"

namespace quorvane {
namespace {

using namespace testing;

using pdf_thumb::ThumbRequest;

using ConvertHandlers = ConvertFixture;

// The step's answer is the exit code as it is.
TEST_F(ConvertHandlers, PdfThumbHandsTheRequestOn) {
  for (const Json& result : {Json(0), Json(1), Json(nullptr)}) {
    SCOPED_TRACE(literal_form(result));
    auto s = stand_in("pdf_thumb", "pdf_thumb", pdf_thumb::pdf_thumb_handler,
                      [result](const ThumbRequest&) { return result; });
    Outcome o = convert(with_type("pdf_thumb", {{"input", "/in.pdf"}, {"n", 2}}));
    EXPECT_EQ(o.code, result);
    EXPECT_EQ(o.err, std::vector<std::string>{});
    ASSERT_EQ(s->calls.size(), 1u);
    EXPECT_FALSE(s->calls[0].jobs.has_value());
    EXPECT_EQ(s->calls[0].pdf_path, "");
    EXPECT_EQ(s->calls[0].output_path, "");
    EXPECT_EQ(s->calls[0].width, 200);
  }
}

TEST_F(ConvertHandlers, PdfThumbReadsItsKeys) {
  auto s = stand_in("pdf_thumb", "pdf_thumb", pdf_thumb::pdf_thumb_handler,
                    [](const ThumbRequest&) { return Json(0); });
  convert(with_type("pdf_thumb", {{"pdf_path", "/a.pdf"}, {"output_path", "/a.png"}, {"width", 64}}));
  convert(with_type("pdf_thumb", {{"jobs", nullptr}}));
  ASSERT_EQ(s->calls.size(), 2u);
  EXPECT_EQ(s->calls[0].pdf_path, "/a.pdf");
  EXPECT_EQ(s->calls[0].output_path, "/a.png");
  EXPECT_EQ(s->calls[0].width, 64);
  EXPECT_FALSE(s->calls[0].jobs.has_value());
  ASSERT_TRUE(s->calls[1].jobs.has_value());
  EXPECT_EQ(*s->calls[1].jobs, nullptr);
}

}  // namespace
}  // namespace quorvane
