// A JSON nesting result through the per-bin export: the bins, their
// placements and the board size read, one PDF per bin written from a small
// source PDF of job "a".
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_target.hpp"
#include "fuzz/quiet_output.hpp"
#include "quorvane_tool/core/json_read.hpp"
#include "quorvane_tool/mods/nest_pdf/nest_pdf.hpp"

// Run files of many bins and placements, and nesting deep enough for the
// depth limit.
QV_FUZZ_MAX_LEN(256 * 1024)

QV_FUZZ_TARGET(bin_json) {
  namespace fs = std::filesystem;
  static const fs::path dir = [] {
    const fs::path d = quorvane::fuzz::scratch_folder("bin_json");
    fs::create_directories(d / "queued" / "a");
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 60 40] /Resources << >> >>"));
    page.replaceKey("/Contents", pdf.newStream("1 0 0 RG 0 0 m 60 40 l S"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    const std::string source = (d / "queued/a/original.pdf").string();  // the writer keeps the name
    QPDFWriter writer(pdf, source.c_str());
    writer.write();
    return d;
  }();
  quorvane::Json result;
  try {
    result = quorvane::parse_json(quorvane::fuzz::as_text(data, size));  // as the run file is read
  } catch (const std::exception&) {
    return 0;  // not JSON: the export never sees it
  }
  const quorvane::fuzz::QuietOutput quiet;
  try {
    quorvane::nest_pdf::create_nested_pdf_v2(result, dir / "output", dir, "run");
  } catch (const std::exception&) {
    // TypeError, ValueError and OSError are the documented failures.
  }
  std::error_code ec;
  fs::remove_all(dir / "output", ec);
  return 0;
}
