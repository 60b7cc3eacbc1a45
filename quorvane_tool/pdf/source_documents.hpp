#pragma once
// The source documents of one run: each source path opened once, kept open
// until the destinations that copy from it are saved.
//
// QPDF copies lazily: copyForeignObject (and everything built on it, pages
// as forms, copied resources) records where each stream's data lives in the
// source, and reads it only when the destination is written. A source closed
// before that save leaves the destination with streams it cannot read. So a
// run that composes a destination from source files does:
//
//   SourceDocuments sources;           // outlives every destination's save
//   auto dest = pdf::new_document();
//   for (const Item& item : items) {
//     QPDF& src = sources.open(item.path);  // the same document for the same file
//     ... copy pages or forms of src into *dest ...
//   }
//   sources.save(*dest, output_path, options);  // save_atomic, then the sources close
//
// Opening one file once also means its objects are copied once per
// destination: QPDF remembers what it copied from each source document, so
// a form placed forty times is one copy (make the form once, copy it each time).
//
// Not thread-safe: one run, one thread.

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <qpdf/QPDF.hh>

#include "quorvane_tool/pdf/document.hpp"

namespace quorvane::pdf {

class SourceDocuments {
 public:
  SourceDocuments() = default;
  SourceDocuments(const SourceDocuments&) = delete;
  SourceDocuments& operator=(const SourceDocuments&) = delete;

  // The open document of `path`, opened (open_document) the first time the
  // file is asked for; the same file under another spelling of its path is
  // the same document. A file that failed to open fails again with the same
  // error, without being read again. The reference stays valid until close().
  QPDF& open(const std::filesystem::path& path);

  // Files opened so far (failures not counted).
  std::size_t size() const;

  // Saves `destination` (save_atomic), then closes every source. The sources
  // stay open when the save fails, so the caller can report or retry.
  void save(QPDF& destination, const std::filesystem::path& target, const SaveOptions& options = {});

  // Closes every source. Destinations that copied from them must have been
  // saved already.
  void close();

 private:
  struct Entry {
    std::shared_ptr<QPDF> doc;
    std::exception_ptr error;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace quorvane::pdf
