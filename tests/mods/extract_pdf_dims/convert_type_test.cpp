// The module's conversion handler, driven through `convert` over a stand-in
// step that records the request it was given and answers what the test says.

#include <gtest/gtest.h>

#include <functional>

#include "quorvane_tool/mods/extract_pdf_dims/extract_pdf_dims.hpp"
#include "quorvane_tool/mods/extract_pdf_dims/registration.hpp"
#include "tests/support/convert_fixture.hpp"

namespace quorvane {
namespace {

using namespace testing;

using extract_pdf_dims::BatchRequest;

using ConvertHandlers = ConvertFixture;

TEST_F(ConvertHandlers, ExtractPdfDimsHandsTheRequestOn) {
  // The recorder `s` takes the place of the real step, so no PDF is opened and `/in.pdf` need not
  // exist.
  auto s = stand_in("extract_pdf_dims", "extract_pdf_dims", extract_pdf_dims::extract_pdf_dims_handler,
                    [](const BatchRequest&) { return 1; });
  // Neither `files` nor `folder` is among the arguments, so the handler has to fill them in with
  // an empty array and an empty string instead of failing.
  Json args = with_type("extract_pdf_dims", {{"input", "/in.pdf"}, {"n", 2}});
  Outcome o = convert(args);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, std::vector<std::string>{"[convert:extract_pdf_dims] start"});
  ASSERT_EQ(s->calls.size(), 1u);
  EXPECT_EQ(s->calls[0].files, Json::array());
  EXPECT_EQ(s->calls[0].folder, "");
}

TEST_F(ConvertHandlers, ExtractPdfDimsReadsFilesAndFolder) {
  auto s = stand_in("extract_pdf_dims", "extract_pdf_dims", extract_pdf_dims::extract_pdf_dims_handler,
                    [](const BatchRequest&) { return 0; });
  // The 3 is no path, yet it reaches the step untouched: the handler does not check the elements'
  // types.
  Outcome o = convert(with_type("extract_pdf_dims", {{"files", {"/a.pdf", 3}}, {"folder", "/in"}}));
  EXPECT_EQ(o.code, 0);
  ASSERT_EQ(s->calls.size(), 1u);
  EXPECT_EQ(s->calls[0].files, Json::array({"/a.pdf", 3}));
  EXPECT_EQ(s->calls[0].folder, "/in");
}

}  // namespace
}  // namespace quorvane
