#pragma once
// PDFs for tests, written with QPDF: pages of given boxes, rotation and
// simple filled content, optional inherited boxes, document information,
// XMP, output intents and encryption; plus a damaged file and a
// `qpdf --check` of any file (run in process through QPDFJob).

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::testing {

// A box as in the file: [x1 y1 x2 y2] in points (corners in any order).
using PdfBox = std::array<double, 4>;

inline constexpr PdfBox kA4Box{0, 0, 595.276, 841.89};
inline constexpr PdfBox kLetterBox{0, 0, 612, 792};

// An opaque rectangle in default user space, colour components 0..1.
struct FilledRect {
  double x = 0, y = 0, w = 0, h = 0;
  double r = 0, g = 0, b = 0;
};

struct PdfPageSpec {
  std::optional<PdfBox> media_box = kA4Box;  // nullopt: no /MediaBox on the page itself
  std::optional<PdfBox> crop_box;
  int rotate = 0;                   // /Rotate, written when not 0
  std::vector<FilledRect> rects;    // drawn in order
  std::vector<FilledRect> annots;   // square annotations whose appearance fills the rectangle
  std::string extra_content;        // raw operators appended after the rects
  std::string extra_keys;           // more page entries, as PDF text ("/UserUnit 2 /TrimBox [...]")
};

struct PdfSpec {
  std::vector<PdfPageSpec> pages{PdfPageSpec{}};
  std::optional<PdfBox> tree_media_box;          // /MediaBox on the root /Pages node
  std::map<std::string, std::string> info;       // trailer /Info entries ("/Title" -> text)
  std::optional<std::string> xmp;                // catalog /Metadata stream data
  int output_intents = 0;                        // dummy /GTS_PDFX output intents
  std::string user_password;                     // not empty: AES-256 encrypted, needed to open
  bool compress = true;                          // compress streams on writing
};

// The bytes of the PDF described by `spec`.
std::string pdf_bytes(const PdfSpec& spec);
// Writes it (folders created) and returns `path`.
std::filesystem::path write_pdf(const std::filesystem::path& path, const PdfSpec& spec = {});
// A file that starts like a PDF and holds no readable document.
std::filesystem::path write_damaged_pdf(const std::filesystem::path& path);

// A page that makes the renderer slow, as hostile files do: `fills` paintings
// of a function-based shading (a PostScript calculator function evaluated per
// pixel) over the whole of a large page. Small, and seconds to minutes to draw.
std::filesystem::path write_slow_render_pdf(const std::filesystem::path& path, int fills = 4000);
// A PDF of `count` A4 pages with a filled rectangle each.
PdfSpec pages_spec(int count, const PdfBox& box = kA4Box);

struct QpdfCheck {
  int exit_code = -1;   // 0 fine, 3 warnings, 2 errors
  std::string output;   // what the check printed
  bool ok() const { return exit_code == 0; }
};
// Runs `qpdf --check` on `path`.
QpdfCheck qpdf_check(const std::filesystem::path& path);

}  // namespace quorvane::testing
