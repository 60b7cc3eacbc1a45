#pragma once
// PDFs for the path-extraction tests, made with QPDF in memory.

#include <sstream>
#include <string>
#include <vector>

#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction.hpp"
#include "tests/support/qpdf_fixture.hpp"

namespace quorvane::testing {

// The result of one extraction and the lines it printed.
struct CapturedExtraction {
  convert_pdf_svg::PageExtraction result;
  std::vector<std::string> lines;
};

template <class F>
std::vector<std::string> capture_lines(F&& f) {
  CaptureStream cap;
  {
    StdoutRedirect redirect(cap);
    f();
  }
  std::vector<std::string> lines;
  std::istringstream in(cap.text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline CapturedExtraction extract(QPDF& pdf, int page_idx, const convert_pdf_svg::LayerSelection& target = {},
                                  bool include_clip_paths = false, const convert_pdf_svg::ExtractionLimits& limits = {}) {
  CapturedExtraction out;
  out.lines = capture_lines(
      [&] { out.result = convert_pdf_svg::extract_paths_with_debug(pdf, page_idx, target, include_clip_paths, limits); });
  return out;
}

}  // namespace quorvane::testing
