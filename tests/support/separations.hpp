#pragma once
// Which separations a PDF page inks, judged by Ghostscript's tiffsep device
// (one grey plate per process colour and per spot colour, 255 = no ink).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tests/support/render_extent.hpp"

namespace quorvane::testing {

// Inked pixels of each plate of page `page` (from 1) at `dpi`, by plate name
// ("Cyan", "Magenta", "Yellow", "Black", "CutContour", ...). Fails the
// calling test when Ghostscript cannot render the file.
std::map<std::string, long> inked_pixels_by_separation(const std::filesystem::path& pdf, int dpi = 72,
                                                       int page = 1);

// The plates themselves (8-bit grey, 255 = no ink), by plate name.
std::map<std::string, cv::Mat> separation_plates(const std::filesystem::path& pdf, int dpi = 72, int page = 1);

// One plate of a page: which pixels carry ink, row by row.
struct Plate {
  int width = 0;
  int height = 0;
  double scale = 1.0;  // pixels per point
  std::vector<std::uint8_t> inked;
  // The extent, in points from the page's top-left, of the inked pixels
  // inside `window` (points); empty when none is.
  Extent extent(const Extent& window) const;
};

// Every plate of page `page` at `dpi`, by name, as separation_plates reads them.
std::map<std::string, Plate> inked_plates(const std::filesystem::path& pdf, int dpi = 144, int page = 1);

}  // namespace quorvane::testing
