#pragma once
// PDF pages to raster image files through Poppler: a library for callers in
// the program (no command or conversion type leads here). Reports are
// human-readable lines on standard output; caught errors also write their
// stack trace on standard error. Results are return values.
//
// Output names use the PDF's file name without its last extension (base):
// base.<format> when page 1 alone is asked for, base_page<n>.<format> for
// page n of an every-page run and for any other single page, so pages of one
// PDF never overwrite each other in one folder.
//
// `poppler_path` names the folder of Poppler's programs for callers that
// used them; Poppler is linked in here, so it is accepted and not needed.

#include <filesystem>
#include <optional>
#include <string>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::convert_pdf_png {

using PopplerPath = std::optional<std::string>;

// Renders `page` (1-based; nullopt or 0: every page) at `dpi` and writes each
// page in `format` ("PNG", "JPEG", ...; its lower case is the extension).
// True when every rendered page was written; false when nothing was
// rendered or an error was caught. `output_dir` is made with its parents.
bool convert_pdf_to_png(const std::filesystem::path& pdf_path, const std::filesystem::path& output_dir,
                        int dpi = 300, std::optional<int> page = 1, const PopplerPath& poppler_path = std::nullopt,
                        const std::string& format = "PNG");

// Renders `page` (nullopt: every page, of which the first is kept), in grey
// on request, resized by `scale` (truncated sizes, Lanczos) and written as
// an optimised PNG. True when the file was written.
bool convert_pdf_to_png_with_options(const std::filesystem::path& pdf_path,
                                     const std::filesystem::path& output_dir, int dpi = 300,
                                     std::optional<int> page = 1, double scale = 1.0, bool grayscale = false,
                                     const PopplerPath& poppler_path = std::nullopt);

// Every *.pdf directly inside `input_dir`, in name order, through
// convert_pdf_to_png_with_options, between a banner and a summary.
void process_folder(const std::filesystem::path& input_dir, const std::filesystem::path& output_dir,
                    int dpi = 300, std::optional<int> page = 1, double scale = 1.0, bool grayscale = false,
                    const PopplerPath& poppler_path = std::nullopt);

// Prints and returns the document information ({"Pages": n, "Producer": ...});
// nullopt (after "정보 읽기 실패: ...") when it cannot be read.
std::optional<Json> get_pdf_info(const std::filesystem::path& pdf_path,
                                 const PopplerPath& poppler_path = std::nullopt);

// Page 1 at 72 dpi shrunk to fit `max_size` × `max_size` (never enlarged),
// written as PNG to `output_path` whatever its extension. True when written.
bool create_thumbnail(const std::filesystem::path& pdf_path, const std::filesystem::path& output_path,
                      int max_size = 300, const PopplerPath& poppler_path = std::nullopt);

// The size a box fit gives an image of `width` × `height` (aspect kept,
// each side at least 1, unchanged when it already fits).
std::pair<int, int> fit_size(int width, int height, int max_w, int max_h);

// 1048576 -> "1,048,576".
std::string group_thousands(std::uintmax_t n);

}  // namespace quorvane::convert_pdf_png
