#pragma once
// Rendering PDF pages to pixels (Poppler with cairo underneath): the one
// renderer of the program. The drawing libraries live in the renderer plugin
// (pdf/render_backend.hpp), loaded with the first document opened; when it
// cannot be loaded, opening throws PdfRenderError.
//
// One small interface for every step that needs a page as an image:
// - `render_rgba`: straight-alpha RGBA on a transparent background, the page's
//   crop box, its /Rotate applied or (on request) undone;
// - `render_rgb`: opaque RGB, the page drawn on transparency and then put
//   on white paper (so blend modes and groups compose as on a white page),
//   annotations drawn (thumbnails);
// - `render_page_unrotated`: cairo's premultiplied ARGB32 words as drawn,
//   /Rotate undone through the drawing matrix, bounded in pixels before
//   anything is allocated (the raster cut-line fallback).
// Bitmaps are ceil(width × scale) by ceil(height × scale) pixels of the page
// as `width()`/`height()` report it; row 0 is the top of the page.
//
// Inputs are plain values (a path, a page index, a scale) and results are
// plain bytes (`Bitmap`), so a render can run in another process and its
// result travel back as it is.
//
// Failures throw `PdfRenderError` (or `PdfOpenError` when the document cannot
// be opened); each names what went wrong in words a result line can show.
// A page keeps its document alive, so pages may outlive their `PdfRenderDocument`.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::pdf {

class PdfRenderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why a document could not be opened.
enum class PdfOpenStatus {
  kFile,      // the file cannot be read (missing, a folder, no permission)
  kFormat,    // not a PDF, or damaged beyond repair
  kPassword,  // needs a password that was not given
  kSecurity,  // encrypted with a scheme the renderer does not know
  kUnknown,
};

class PdfOpenError : public PdfRenderError {
 public:
  PdfOpenError(PdfOpenStatus status, const std::string& detail) : PdfRenderError(detail), status_(status) {}
  PdfOpenStatus status() const { return status_; }

 private:
  PdfOpenStatus status_;
};

// A rectangle in PDF points, normalised (left <= right, bottom <= top).
struct PdfRect {
  double left = 0, bottom = 0, right = 0, top = 0;
};

// How the bytes of a pixel are laid out.
enum class PixelFormat {
  kRgb,     // R, G, B
  kRgba,    // R, G, B, A with straight (not premultiplied) alpha
  kArgb32,  // cairo's ARGB32: one native-endian 32-bit word, premultiplied;
            // the alpha byte is argb_alpha_byte()
};

// Pixels, rows top to bottom, `width * channels` bytes per row.
struct Bitmap {
  int width = 0;
  int height = 0;
  int channels = 0;  // 3 for kRgb, 4 otherwise
  std::vector<std::uint8_t> pixels;
  PixelFormat format = PixelFormat::kRgb;
  const std::uint8_t* at(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * channels;
  }
};

// Document information as the renderer reads it; absent fields are nullopt.
struct PdfInfo {
  int pages = 0;
  std::optional<std::string> title, author, subject, keywords, creator, producer;
  std::optional<std::string> creation_date, mod_date;  // "Sat Dec 19 02:34:31 2026 UTC"
  std::string pdf_version;                             // "PDF-1.7"
  bool encrypted = false;
};

class PdfRenderPage;

class PdfRenderDocument {
 public:
  // Opens `path` (no password when `password` is empty). Throws PdfOpenError.
  explicit PdfRenderDocument(const std::filesystem::path& path, const std::string& password = {});
  // A document held in memory (`bytes` are kept for as long as it is open).
  static PdfRenderDocument from_bytes(std::string bytes, const std::string& password = {});
  ~PdfRenderDocument();
  PdfRenderDocument(PdfRenderDocument&&) noexcept;
  PdfRenderDocument& operator=(PdfRenderDocument&&) noexcept;

  int page_count() const;
  // The page at zero-based `index`; throws PdfRenderError "Failed to load page."
  // for an index outside the document.
  PdfRenderPage page(int index) const;
  PdfInfo info() const;

 private:
  friend class PdfRenderPage;
  struct Impl;
  explicit PdfRenderDocument(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

class PdfRenderPage {
 public:
  ~PdfRenderPage();
  PdfRenderPage(PdfRenderPage&&) noexcept;
  PdfRenderPage& operator=(PdfRenderPage&&) noexcept;

  // Visible size in points: the crop box with /Rotate applied, as single-
  // precision values (595.2760009765625 for an A4 width).
  double width() const;
  double height() const;
  // /Rotate normalised to 0, 90, 180 or 270.
  int rotation() const;
  // The crop box in default user space (the media box when there is none).
  PdfRect crop_box() const;

  // Transparent background; `apply_rotation` false draws the page as if its
  // /Rotate were 0 (the bitmap then has the unrotated crop box's proportions,
  // and pixel (0, 0) lies at the crop box's top-left corner exactly).
  Bitmap render_rgba(double scale, bool apply_rotation = true) const;
  // The transparent render put on white paper, /Rotate applied.
  // `in_bands`: a heavy page of paths is drawn in bands of rows side by
  // side, each band in a process forked for it (a single-threaded process
  // only; else, or when a band fails, in this one), to the same pixels;
  // not for pages with images or shadings (see drawn_in_bands).
  Bitmap render_rgb(double scale, bool in_bands = false) const;

 private:
  friend class PdfRenderDocument;
  struct Impl;
  explicit PdfRenderPage(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Bitmap size for a page side of `points` at `scale`: rounded up; throws
// PdfRenderError "Crop exceeds page dimensions" when under one pixel.
inline int bitmap_side(double points, double scale) {
  // Cairo refuses image surfaces wider or taller than this.
  constexpr double kMaxSide = 32767;
  const double side = std::ceil(points * scale);
  // Also catches NaN, from a zero-sized page.
  if (!(side >= 1.0)) throw PdfRenderError("Crop exceeds page dimensions");
  if (side > kMaxSide) throw PdfRenderError("Bitmap too large");
  return static_cast<int>(side);
}

// `src` turned by `degrees` clockwise (0, 90, 180 or 270).
Bitmap rotate_bitmap(const Bitmap& src, int degrees);

// Largest bitmap render_page_unrotated makes by default (an A4 page at about
// 1000 dpi, A3 at 700): 400 MB of pixels.
inline constexpr std::int64_t kMaxRasterPixels = 100'000'000;

// Byte of the alpha value in each pixel of a kArgb32 bitmap.
int argb_alpha_byte();

struct UnrotatedRender {
  // kArgb32 pixels; row 0 is the top of the page.
  Bitmap pixels;
  // The crop box as the renderer reads it (clipped to the media box), each
  // edge rounded to single precision; pixel (0, 0) lies at (left, top).
  PdfRect crop_box;
  // The /Rotate that was undone; -1 when it could not be read, in which case
  // the page was drawn as it displays.
  int rotation = 0;
};

// Renders page `page_idx` (first page 0) of `pdf_path` at `scale` pixels per
// point as if its /Rotate were 0, on transparent black, annotations drawn,
// anti-aliasing on. Unlike render_rgba(scale, false) the drawing itself is
// turned back through the cairo matrix, so pixel (0, 0) is exactly the crop
// box's top-left corner whatever the rotation, and the page's only full-size
// copy is the bitmap cairo draws into. The bitmap is ceil(w × scale) by
// ceil(h × scale) pixels, w and h the crop box's width and height in single
// precision. Throws PdfOpenError when the file cannot be opened, and
// PdfRenderError for a page outside the document ("Failed to load page."), a
// bitmap under one pixel or wider than the renderer allows, one of more than
// `max_pixels` pixels ("Bitmap too large: …", before anything is allocated),
// or a failing drawing. The document is closed when this returns.
UnrotatedRender render_page_unrotated(const std::filesystem::path& pdf_path, int page_idx, double scale,
                                      std::int64_t max_pixels = kMaxRasterPixels);

}  // namespace quorvane::pdf
