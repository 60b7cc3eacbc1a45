#pragma once
// The raster fallback of a page: its cut line synthesized from the image area.

#include <filesystem>

#include "quorvane_tool/mods/convert_pdf_svg/page_convert.hpp"

namespace quorvane::convert_pdf_svg {

// The image-area synthesis with its default settings (the renderer and
// island outline of the raster fallback).
SynthesizedCutline synthesize_image_area_cutline(const std::filesystem::path& pdf_path, int page_idx, double W,
                                                 double H, int dpi, const PageFrame& frame);

}  // namespace quorvane::convert_pdf_svg
