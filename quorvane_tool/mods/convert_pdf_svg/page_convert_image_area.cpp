// The page worker's seam to the raster fallback.

#include "quorvane_tool/mods/convert_pdf_svg/page_convert_image_area.hpp"

#include "quorvane_tool/mods/convert_pdf_svg/image_area.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/page_convert.hpp"

namespace quorvane::convert_pdf_svg {

// Hands over the dpi and the page frame and leaves the other options at their defaults. The frame
// must be the one the extraction read, or the outline would not line up with the extracted paths.
SynthesizedCutline synthesize_image_area_cutline(const std::filesystem::path& pdf_path, int page_idx, double W,
                                                 double H, int dpi, const PageFrame& frame) {
  ImageAreaOptions options;
  options.dpi = dpi;
  options.frame = frame;
  ImageAreaResult r = synthesize_cutline_from_image_area(pdf_path, page_idx, W, H, options);
  SynthesizedCutline out;
  out.d = std::move(r.path);
  out.info = std::move(r.info);
  return out;
}

}  // namespace quorvane::convert_pdf_svg
