#pragma once
// Which separations a PDF page inks, judged by Ghostscript's tiffsep device
// (one grey plate per process colour and per spot colour, 255 = no ink).

#include <filesystem>
#include <map>
#include <string>

#include <opencv2/core.hpp>

namespace quorvane::testing {

// Inked pixels of each plate of page `page` (from 1) at `dpi`, by plate name
// ("Cyan", "Magenta", "Yellow", "Black", "CutContour", ...). Fails the
// calling test when Ghostscript cannot render the file.
std::map<std::string, long> inked_pixels_by_separation(const std::filesystem::path& pdf, int dpi = 72,
                                                       int page = 1);

// The plates themselves (8-bit grey, 255 = no ink), by plate name.
std::map<std::string, cv::Mat> separation_plates(const std::filesystem::path& pdf, int dpi = 72, int page = 1);

}  // namespace quorvane::testing
