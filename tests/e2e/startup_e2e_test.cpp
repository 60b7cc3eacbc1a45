// The daemon maps the heavy libraries (image codecs and the hundred format
// libraries under them, the model runtime, Poppler and cairo, libcurl) only
// once a request needs them: page sizes and thumbnails leave them unloaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

std::string maps_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool answered(const std::vector<std::string>& lines, const std::string& id) {
  for (const auto& line : lines) {
    if (line.find("\"req_id\": \"" + id + "\"") != std::string::npos && line.find("\"_done\"") != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(StartupE2E, HeavyLibrariesLoadOnlyWhenARequestNeedsThem) {
  TempDir hot;
  fs::create_directories(hot.path() / "in");
  write_pdf(hot.path() / "in" / "a.pdf");
  RunningTool daemon;
  daemon.send(convert_request("dims", Json{{"type", "extract_pdf_dims"}, {"folder", (hot.path() / "in").string()}}));
  ASSERT_TRUE(daemon.wait_out([](const auto& lines) { return answered(lines, "dims"); })) << daemon.err();

  auto expect_light = [&](const std::string& after) {
    const std::string maps = maps_of(daemon.pid());
    ASSERT_FALSE(maps.empty());
    for (const char* lib :
         {"libopencv_imgcodecs", "libgdal", "libopencv_dnn", "libpoppler", "libcairo", "libcurl", "libqv_"}) {
      EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " is mapped after " << after;
    }
  };
  expect_light("a page-size request");

  // A thumbnail renders in the render worker (which loads the renderer
  // plugin from beside the executable) and its PNG is written with libpng:
  // the daemon itself still maps none of them.
  const fs::path png = hot.path() / "thumb.png";
  daemon.send(convert_request(
      "thumb", Json{{"type", "pdf_thumb"}, {"pdf_path", (hot.path() / "in" / "a.pdf").string()},
                    {"output_path", png.string()}, {"width", 40}}));
  ASSERT_TRUE(daemon.wait_out([](const auto& lines) { return answered(lines, "thumb"); })) << daemon.err();
  const std::string thumb = read_file(png);
  EXPECT_EQ(thumb.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  expect_light("a thumbnail");
}

}  // namespace
}  // namespace quorvane::testing
