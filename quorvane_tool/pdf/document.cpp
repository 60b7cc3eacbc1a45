#include "quorvane_tool/pdf/document.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>

#include "quorvane_tool/core/atomic_file.hpp"

namespace quorvane::pdf {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<QPDF> quiet_document() {
  auto doc = QPDF::create();
  doc->setSuppressWarnings(true);
  return doc;
}

// Runs QPDF's open step with its errors mapped; messages stay QPDF's.
template <typename Open>
std::shared_ptr<QPDF> open_with(Open&& open) {
  auto doc = quiet_document();
  try {
    open(*doc);
  } catch (const QPDFSystemError& e) {
    throw OSError(e.what());
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password) throw PasswordError(e.what());
    throw PdfError(e.what());
  }
  return doc;
}

void configure(QPDFWriter& writer, const SaveOptions& options) {
  if (!options.min_version.empty()) writer.setMinimumPDFVersion(options.min_version);
  if (options.deterministic_id) writer.setDeterministicID(true);
}

}  // namespace

std::shared_ptr<QPDF> open_document(const fs::path& path) {
  return open_with([&](QPDF& doc) { doc.processFile(path.c_str()); });
}

std::shared_ptr<QPDF> open_document_bytes(std::string_view bytes, const std::string& description) {
  return open_with([&](QPDF& doc) { doc.processMemoryFile(description.c_str(), bytes.data(), bytes.size()); });
}

std::shared_ptr<QPDF> new_document() {
  auto doc = quiet_document();
  doc->emptyPDF();
  return doc;
}

std::vector<std::string> take_warnings(QPDF& doc) {
  std::vector<std::string> out;
  for (const QPDFExc& w : doc.getWarnings()) out.emplace_back(w.what());
  return out;
}

QPDFObjectHandle inherited_attribute(QPDFObjectHandle page, const std::string& key) {
  return QPDFPageObjectHelper(page).getAttribute(key, false);
}

void save_atomic(QPDF& doc, const fs::path& target, const SaveOptions& options) {
  replace_file_atomic(target, [&](const fs::path& tmp) {
    QPDFWriter writer(doc, tmp.c_str());
    configure(writer, options);
    writer.write();
  });
}

std::string save_to_bytes(QPDF& doc, const SaveOptions& options) {
  QPDFWriter writer(doc);
  writer.setOutputMemory();
  configure(writer, options);
  writer.write();
  auto buf = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

}  // namespace quorvane::pdf
