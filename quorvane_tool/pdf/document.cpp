#include "quorvane_tool/pdf/document.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/path_check.hpp"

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

// QPDF's output into a staged file, in large pieces, every write checked:
// QPDF's own file output drops the errors of its last flush and its close,
// so a full disk would pass for a finished file. QPDF finishes pipelines in
// destructors, where an error must not be thrown: the first failure is kept,
// later output dropped, and `check` throws it once QPDF is done.
class StagedOutput : public Pipeline {
 public:
  explicit StagedOutput(StagedFile& file) : Pipeline("staged output", nullptr), file_(file) {
    buffer_.reserve(kChunk);
  }
  void write(unsigned char const* data, size_t len) override {
    if (failure_) return;
    buffer_.append(reinterpret_cast<const char*>(data), len);
    if (buffer_.size() >= kChunk) flush();
  }
  void finish() override { flush(); }
  void check() {
    flush();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  void flush() {
    if (failure_ || buffer_.empty()) return;
    try {
      file_.write(buffer_);
    } catch (...) {
      failure_ = std::current_exception();
    }
    buffer_.clear();
  }
  StagedFile& file_;
  std::string buffer_;
  std::exception_ptr failure_;
};

}  // namespace

std::shared_ptr<QPDF> open_document(const fs::path& path) {
  // A folder is QPDF's to refuse (a PdfError, as it always was).
  std::error_code ec;
  if (fs::is_directory(path, ec)) return open_with([&](QPDF& doc) { doc.processFile(path.c_str()); });
  // Only a regular file is opened: a FIFO would block the open, and a device
  // such as /dev/zero would be searched for its end for good.
  platform::UniqueFd fd = open_regular_input(path);
  std::FILE* file = ::fdopen(fd.get(), "rb");
  if (!file) throw OSError(path.string(), errno);
  fd.release();
  return open_with([&](QPDF& doc) { doc.processFile(path.c_str(), file, true); });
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

void save_staged(QPDF& doc, StagedFile& file, const SaveOptions& options) {
  StagedOutput out(file);
  QPDFWriter writer(doc);
  writer.setOutputPipeline(&out);
  configure(writer, options);
  writer.write();
  out.check();  // also writes what QPDF left in the buffer
  file.finish();
}

void save_atomic(QPDF& doc, const fs::path& target, const SaveOptions& options) {
  StagedFile file(target);
  save_staged(doc, file, options);
  file.commit();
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
