// A whole PDF file: opened with QPDF, then what the system reads of an
// outside PDF without rendering it (paths of the first pages, the design
// layer's box, the optional-content layers the watcher lists), and the
// reduced copy a small render of its first page draws.
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <exception>
#include <filesystem>

#include "fuzz/fuzz_target.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/cutline_content_bbox.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/pdf/image_reduction.hpp"

QV_FUZZ_TARGET(whole_pdf) {
  using namespace quorvane::convert_pdf_svg;
  const std::string bytes(quorvane::fuzz::as_text(data, size));
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  try {
    pdf.processMemoryFile("fuzz.pdf", bytes.data(), bytes.size());
  } catch (const std::exception&) {
    return 0;  // QPDF refuses it: a clear open error
  }
  ExtractionLimits limits;
  limits.max_output_bytes = std::size_t{16} << 20;
  int pages = 0;
  try {
    pages = static_cast<int>(pdf.getAllPages().size());
  } catch (const std::exception&) {
    return 0;
  }
  for (int i = 0; i < std::min(pages, 3); ++i) {
    try {
      extract_paths_with_debug(pdf, i, LayerSelection::every_layer(), false, limits);
    } catch (const std::exception&) {
    }
    get_all_content_bbox(pdf, i, nullptr);
  }
  // The watcher reads the layers from the file itself.
  static const std::filesystem::path file = quorvane::fuzz::scratch_folder("whole_pdf") / "in.pdf";
  if (quorvane::fuzz::write_input(file, data, size)) {
    try {
      quorvane::watch_hotfolder::extract_pdf_ocg_layers(file);
    } catch (const std::exception&) {
    }
    quorvane::pdf::reduced_page_pdf(file, 0, 1.0);  // never throws
  }
  return 0;
}
