#pragma once
// Cheap small renders of pages that hold large JPEG or Flate images.
//
// Poppler decodes a DCT image at its full sample size and then scales it to
// the size it is drawn at: a 200-pixel thumbnail of a page holding one
// 8-megapixel photo pays for the whole decode and a full-size image surface.
// libjpeg decodes at 1/2, 1/4 or 1/8 of the size for a fraction of that (it
// skips most of the inverse transform). `reduced_page_pdf` makes a one-page
// copy of a page in memory in which such images are replaced by reduced
// decodes, still at least the size they are drawn at, so that drawing the
// copy gives the same pixels, resampled, for much less. Flate images (8-bit
// gray or RGB, with or without predictors) are decoded whole and averaged in
// blocks of a whole number of samples (up to 16 by 16), which the renderer
// would otherwise draw sample by sample.
//
// An image is reduced only when the result cannot differ beyond resampling:
// - it is in the page's own /Resources /XObject (images of forms are left
//   alone), a baseline image: /Filter /DCTDecode alone, no /DecodeParms, 8
//   bits, gray or RGB (device, calibrated or ICC-based) matching the JPEG's
//   own 1 or 3 components and size, the default /Decode, no colour-key
//   /Mask, no soft mask with /Matte (which needs the image's own size); or
//   the same with /FlateDecode alone, its samples exactly the image's size;
// - the page's content draws it only under a matrix that can be followed
//   (q/Q/cm), and no other content of the page (form, pattern, glyph,
//   annotation appearance) can reach it through the page's resources;
// - the page has no interactive form fields whose appearances the renderer
//   may build from the document's form;
// - its JPEG decodes without a warning.
// Each such image is decoded at the largest reduction that leaves at least
// its largest drawn size in pixels (within half a pixel), in both
// directions; on a page where anything is transparent (a soft mask, an alpha
// under 1, a blend mode, a transparency group) at least twice that size,
// and Flate images not at all, so that such pages keep the pixels they
// always had. It is stored as raw
// samples under the same entry name; everything else of the page (and
// the catalog's /OCProperties, so that hidden layers stay hidden) is copied
// as it is, and the original objects are never changed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "quorvane_tool/pdf/renderer.hpp"

namespace quorvane::pdf {

// How large a content stream draws each named XObject: the lengths of the
// unit square's sides under the matrix of each `Do`, largest of all the
// draws of a name, in the content's user-space units.
struct DrawnSize {
  double width = 0;
  double height = 0;
};

struct XObjectDraws {
  // Names ("#xx" decoded, no slash) drawn under a matrix that was followed.
  std::map<std::string, DrawnSize> sizes;
  // Names drawn at least once under a matrix that was not (a `cm` without
  // six numbers, or numbers out of range).
  std::set<std::string> unknown;
};

// The XObject draws of `content` (a page's or form's content bytes).
XObjectDraws xobject_draws(std::string_view content);

// The one-page PDF described above for page `page_index` (zero-based) of
// `path` rendered at `scale` pixels per point, or nothing when no image of
// the page gains from it or anything goes wrong on the way (the page is then
// rendered from the file as it is). Never throws.
std::optional<std::string> reduced_page_pdf(const std::filesystem::path& path, int page_index, double scale);

// A reduced copy made before the renderer has read the page, so that the
// two can run side by side: reduced_page_pdf at the scale that draws the
// page's visible width (its crop box within its media box, turned by
// /Rotate, in single precision, as PdfRenderPage::width() reads it) `width`
// pixels wide. `scale` is 0 when that width could not be read. When there
// is no copy, `bands` holds drawn_in_bands for the page (which needs no
// scale). Never throws.
struct EarlyCopy {
  double scale = 0;
  std::optional<std::string> pdf;
  std::optional<bool> bands;
};
EarlyCopy reduced_page_pdf_to_width(const std::filesystem::path& path, int page_index, std::int64_t width);
// The same at a scale already known.
EarlyCopy reduced_page_pdf_at(const std::filesystem::path& path, int page_index, double scale);

// Whether page `page_index` of `path` is one to draw in bands of rows
// (PdfRenderPage::render_rgb): at least 256 KiB of content and nothing
// drawn but paths, text and groups. Images and shadings are left out: the
// renderer samples them a little differently along a band's edge. False
// for anything unsure (a form or pattern it cannot follow, a repaired
// file). Never throws.
bool drawn_in_bands(const std::filesystem::path& path, int page_index);

// `page.render_rgb(scale)` for `page`, page `page_index` of `path`, drawn
// from reduced_page_pdf's copy when there is one, and in bands of rows when
// drawn_in_bands says so. Whatever goes wrong with the copy (it does not
// open, its page differs in size, its render fails), the page is rendered
// from the file, so the result is never worse than the normal render's.
Bitmap render_rgb_reduced(const std::filesystem::path& path, int page_index, const PdfRenderPage& page,
                          double scale);
// The same, with a copy made beforehand: used when it was made at `scale`
// exactly, else made anew; its `bands`, when set, in place of drawn_in_bands.
Bitmap render_rgb_reduced(const std::filesystem::path& path, int page_index, const PdfRenderPage& page,
                          double scale, EarlyCopy early);

}  // namespace quorvane::pdf
