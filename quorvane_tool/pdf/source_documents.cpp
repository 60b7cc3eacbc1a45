#include "quorvane_tool/pdf/source_documents.hpp"

namespace quorvane::pdf {

namespace fs = std::filesystem;

namespace {

// One key per file: the absolute path with symbolic links and dot segments
// resolved as far as the file system allows.
std::string key_of(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) resolved = fs::absolute(path, ec).lexically_normal();
  return resolved.string();
}

}  // namespace

QPDF& SourceDocuments::open(const fs::path& path) {
  Entry& entry = entries_[key_of(path)];
  if (entry.error) std::rethrow_exception(entry.error);
  if (!entry.doc) {
    try {
      entry.doc = open_document(path);
    } catch (const std::exception&) {
      entry.error = std::current_exception();
      throw;
    }
  }
  return *entry.doc;
}

std::size_t SourceDocuments::size() const {
  std::size_t n = 0;
  for (const auto& [key, entry] : entries_) n += entry.doc ? 1 : 0;
  return n;
}

void SourceDocuments::save(QPDF& destination, const fs::path& target, const SaveOptions& options) {
  save_atomic(destination, target, options);
  close();
}

void SourceDocuments::close() { entries_.clear(); }

}  // namespace quorvane::pdf
