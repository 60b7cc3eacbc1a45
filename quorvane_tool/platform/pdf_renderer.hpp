#pragma once
// Rendering PDF pages to pixels (Poppler with cairo underneath).
//
// One small interface for every step that needs a page as an image:
// - `render_rgba`: straight-alpha RGBA on a transparent background, the page's
//   crop box, its /Rotate applied or (on request) undone;
// - `render_rgb`: opaque RGB on white, annotations drawn (thumbnails).
// Bitmaps are ceil(width × scale) by ceil(height × scale) pixels of the page
// as `width()`/`height()` report it; row 0 is the top of the page.
//
// Failures throw `PdfRenderError` (or `PdfOpenError` when the document cannot
// be opened); each names what went wrong in words a result line can show.
// A page keeps its document alive, so pages may outlive their `PdfRenderDocument`.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Poppler's GLib document, for code that draws with Poppler itself.
typedef struct _PopplerDocument PopplerDocument;

namespace quorvane::platform {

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
  PdfOpenError(PdfOpenStatus status, const std::string& detail);
  PdfOpenStatus status() const { return status_; }

 private:
  PdfOpenStatus status_;
};

// A rectangle in PDF points, normalised (left <= right, bottom <= top).
struct PdfRect {
  double left = 0, bottom = 0, right = 0, top = 0;
};

// Pixels, rows top to bottom, `width * channels` bytes per row.
struct Bitmap {
  int width = 0;
  int height = 0;
  int channels = 0;  // 3: RGB; 4: RGBA with straight (not premultiplied) alpha
  std::vector<std::uint8_t> pixels;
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

// Owns a document opened by `open_poppler_document`.
struct PopplerDocumentUnref {
  void operator()(PopplerDocument* doc) const;
};
using PopplerDocumentPtr = std::unique_ptr<PopplerDocument, PopplerDocumentUnref>;

// Opens `path` with Poppler's GLib layer (no password when `password` is
// empty), the way PdfRenderDocument does. Throws PdfOpenError.
PopplerDocumentPtr open_poppler_document(const std::filesystem::path& path, const std::string& password = {});

class PdfRenderPage;

class PdfRenderDocument {
 public:
  // Opens `path` (no password when `password` is empty). Throws PdfOpenError.
  explicit PdfRenderDocument(const std::filesystem::path& path, const std::string& password = {});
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
  // Opaque white background, /Rotate applied.
  Bitmap render_rgb(double scale) const;

 private:
  friend class PdfRenderDocument;
  struct Impl;
  explicit PdfRenderPage(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Bitmap size for a page side of `points` at `scale`: rounded up; throws
// PdfRenderError "Crop exceeds page dimensions" when under one pixel.
int bitmap_side(double points, double scale);

// `src` turned by `degrees` clockwise (0, 90, 180 or 270).
Bitmap rotate_bitmap(const Bitmap& src, int degrees);

}  // namespace quorvane::platform
