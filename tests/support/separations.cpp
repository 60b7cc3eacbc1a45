/*
 * Has Ghostscript render one PDF page into a temporary folder with one grey image per separation,
 * then reads the images back by plate name. The pixel counts and the ink masks both start from
 * those plates and treat each value other than 255 as ink. A mask keeps its pixels-per-point
 * scale, so that a window given in points can be searched for ink.
 */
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
    // The plate name stands between the first "(" and the last ")": "sep(Cyan).tif" gives "Cyan",
    // and a name with brackets of its own stays whole. The composite "sep.tif" has none and is
    // passed over.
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
  // A plate without ink stays in the map with 0, so a missing name means that the page has no such
  // plate.
  for (const auto& [name, plate] : separation_plates(pdf, dpi, page))
    inked[name] = static_cast<long>(plate.total()) - cv::countNonZero(plate == 255);
  return inked;
}

std::map<std::string, Plate> inked_plates(const fs::path& pdf, int dpi, int page) {
  std::map<std::string, Plate> plates;
  for (const auto& [name, grey] : separation_plates(pdf, dpi, page)) {
    Plate p;
    p.width = grey.cols;
    p.height = grey.rows;
    p.scale = dpi / 72.0;
    p.inked.resize(static_cast<std::size_t>(grey.total()));
    for (int y = 0; y < grey.rows; ++y)
      for (int x = 0; x < grey.cols; ++x)
        p.inked[static_cast<std::size_t>(y) * grey.cols + x] = grey.at<std::uint8_t>(y, x) != 255;
    plates[name] = std::move(p);
  }
  return plates;
}

Extent Plate::extent(const Extent& window) const {
  Extent e;
  // Pixels that the window only partly covers count too: at scale 2, 10.3 to 10.6 points takes in
  // rows 20 and 21.
  for (int y = std::max(0, static_cast<int>(window.y0 * scale)); y < std::min<double>(height, window.y1 * scale); ++y) {
    for (int x = std::max(0, static_cast<int>(window.x0 * scale)); x < std::min<double>(width, window.x1 * scale);
         ++x) {
      if (!inked[static_cast<std::size_t>(y) * width + x]) continue;
      // Both corners are added so that a lone pixel has a size: at scale 2, x = 5 spans 2.5 to 3
      // points.
      e.add(x / scale, y / scale);
      e.add((x + 1) / scale, (y + 1) / scale);
    }
  }
  return e;
}

}  // namespace quorvane::testing
