#pragma once
// The page as pixels for the image-area cut line: one page rendered with its
// /Rotate undone onto a fully transparent bitmap, and the mask of its visible
// pixels.
//
// Why not platform::PdfRenderPage::render_rgba: that draws the page turned by
// /Rotate and turns the bitmap back, which moves the content by the part of a
// pixel that rounding the bitmap up added (up to a pixel for a rotated page),
// and holds two full-size copies at a time (cairo's surface and the RGBA
// bitmap, or the bitmap and its turned copy). Here the drawing
// itself is turned back through the cairo matrix, so pixel (0, 0) is exactly
// the crop box's top-left corner whatever the rotation, and the page's only
// full-size copy is the bitmap cairo draws into. The size is checked against
// a pixel limit before anything is allocated: page size and dpi come from a
// customer's file and a request.

#include <cstdint>
#include <filesystem>

#include <opencv2/core.hpp>

#include "quorvane_tool/platform/pdf_renderer.hpp"

namespace quorvane::convert_pdf_svg {

// Largest bitmap rendered for a page (an A4 page at about 1000 dpi, A3 at
// 700): 400 MB of pixels plus a 100 MB mask.
inline constexpr std::int64_t kMaxRasterPixels = 100'000'000;

// Byte of the alpha value in each pixel of `RenderedPage::argb`.
int argb_alpha_byte();

struct RenderedPage {
  // Cairo's ARGB32: premultiplied, one native-endian 32-bit word per pixel,
  // so the alpha byte is argb_alpha_byte(). Row 0 is the top of the page.
  cv::Mat argb;
  // The crop box as the renderer reads it (clipped to the media box), each
  // edge rounded to single precision; pixel (0, 0) lies at (left, top).
  platform::PdfRect crop_box;
  // The /Rotate that was undone; -1 when it could not be read, in which case
  // the page was drawn as it displays.
  int rotation = 0;
};

// Renders page `page_idx` (first page 0) of `pdf_path` at `scale` pixels per
// point as if its /Rotate were 0, on transparent black, annotations drawn,
// anti-aliasing on. The bitmap is ceil(w × scale) by ceil(h × scale) pixels,
// w and h the crop box's width and height in single precision.
// Throws platform::PdfOpenError when the file cannot be opened, and
// platform::PdfRenderError for a page outside the document ("Failed to load
// page."), a bitmap under one pixel or wider than the renderer allows, one of
// more than `max_pixels` pixels, or a failing drawing. The document is closed
// when this returns.
RenderedPage render_page_unrotated(const std::filesystem::path& pdf_path, int page_idx, double scale,
                                   std::int64_t max_pixels = kMaxRasterPixels);

// The 0/1 mask (CV_8UC1) of the pixels of the 4-channel 8-bit `pixels` whose
// channel `alpha_channel` is strictly greater than `alpha_threshold`.
cv::Mat visible_mask(const cv::Mat& pixels, int alpha_channel, int alpha_threshold);

}  // namespace quorvane::convert_pdf_svg
