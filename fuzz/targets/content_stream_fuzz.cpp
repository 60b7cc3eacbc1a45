// A page content stream: the tokenizer, the XObject draws, then the whole
// path extraction of a one-page document holding the bytes as its content.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <exception>

#include "fuzz/fuzz_target.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction.hpp"
#include "quorvane_tool/pdf/content_scanner.hpp"
#include "quorvane_tool/pdf/image_reduction.hpp"

QV_FUZZ_TARGET(content_stream) {
  using namespace quorvane::convert_pdf_svg;
  const std::string content(quorvane::fuzz::as_text(data, size));
  quorvane::pdf::count_content_tokens(content);
  quorvane::pdf::xobject_draws(content);

  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 200 100] /Resources << >> >>"));
  page.replaceKey("/Contents", pdf.newStream(content));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  ExtractionLimits limits;
  limits.max_output_bytes = std::size_t{16} << 20;  // keep one run small
  try {
    extract_paths_with_debug(pdf, 0, LayerSelection::every_layer(), true, limits);
  } catch (const std::exception&) {
    // ValueError and ExtractionLimitError are the documented failures.
  }
  return 0;
}
