#pragma once
// Which separations a PDF page inks, judged by Ghostscript's tiffsep device
// (one grey plate per process colour and per spot colour, 255 = no ink).

#include <filesystem>
#include <map>
#include <string>

namespace quorvane::testing {

// Inked pixels of each plate of page `page` (from 1) at `dpi`, by plate name
// ("Cyan", "Magenta", "Yellow", "Black", "CutContour", ...). Fails the
// calling test when Ghostscript cannot render the file.
std::map<std::string, long> inked_pixels_by_separation(const std::filesystem::path& pdf, int dpi = 72,
                                                       int page = 1);

}  // namespace quorvane::testing
