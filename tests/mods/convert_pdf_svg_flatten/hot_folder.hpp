#pragma once
// Small hot folders for the flattening tests: job folders with cut-line SVGs.

#include <string>

#include "tests/support/temp_dir.hpp"

namespace quorvane::testing {

// A cut-line SVG with one square path of side `side` at the origin.
inline std::string square_svg(int side = 10) {
  const std::string s = std::to_string(side);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + s + "\" height=\"" + s + "\">\n"
         "  <metadata><pdf width=\"" + s + "\" height=\"" + s + "\"/></metadata>\n"
         "  <path id=\"cut\" d=\"M 0 0 L " + s + " 0 L " + s + " " + s + " L 0 " + s + " Z\" fill=\"none\"/>\n"
         "</svg>\n";
}

// Writes queued/<job>/derived/svg/<file> under `hot` and returns its path.
inline std::filesystem::path write_job_file(const TempDir& hot, const std::string& job,
                                            const std::string& file, const std::string& content) {
  return hot.write(std::filesystem::path("queued") / job / "derived" / "svg" / file, content);
}

}  // namespace quorvane::testing
