#include "tests/support/separations.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>

#include "tests/support/temp_dir.hpp"

namespace quorvane::testing {

namespace fs = std::filesystem;

std::map<std::string, cv::Mat> separation_plates(const fs::path& pdf, int dpi, int page) {
  TempDir out;
  const std::string command = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffsep -r" + std::to_string(dpi) +
                              " -dFirstPage=" + std::to_string(page) + " -dLastPage=" + std::to_string(page) +
                              " -sOutputFile='" + (out.path() / "sep.tif").string() + "' '" + pdf.string() +
                              "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  std::map<std::string, cv::Mat> plates;
  for (const auto& entry : fs::directory_iterator(out.path())) {
    const std::string name = entry.path().filename().string();
    const auto open = name.find('(');
    const auto close = name.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    cv::Mat plate = cv::imread(entry.path().string(), cv::IMREAD_GRAYSCALE);
    if (plate.empty()) continue;
    plates[name.substr(open + 1, close - open - 1)] = plate;
  }
  return plates;
}

std::map<std::string, long> inked_pixels_by_separation(const fs::path& pdf, int dpi, int page) {
  std::map<std::string, long> inked;
  for (const auto& [name, plate] : separation_plates(pdf, dpi, page))
    inked[name] = static_cast<long>(plate.total()) - cv::countNonZero(plate == 255);
  return inked;
}

}  // namespace quorvane::testing
