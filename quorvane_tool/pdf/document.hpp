#pragma once
// Opening and saving QPDF documents, one way for the whole program.
//
// - Opening maps QPDF's errors onto the program's: a file that cannot be read
//   is an OSError, a file QPDF cannot make a PDF of a PdfError (PasswordError
//   when it needs a password), each with QPDF's own message unchanged.
// - Warnings are never printed by QPDF (a daemon's standard error is a log,
//   and a damaged customer file can produce thousands); they stay with the
//   document, and `take_warnings` hands them to a caller that reports them.
// - Saving replaces the target atomically (core/atomic_file) and can raise
//   the version to a minimum the written features need.
//
// QPDF reads a file lazily: objects, and stream data even when copied into
// another document, are read from the source when they are needed. A
// document must stay open as long as anything made from it may still be
// read or written (see source_documents.hpp).

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"

namespace quorvane::pdf {

// QPDF could not make a PDF of the input (not a PDF, damaged beyond repair).
class PdfError : public Error {
 public:
  explicit PdfError(const std::string& message, std::string type_name = "PdfError")
      : Error(std::move(type_name), message) {}
};
// The document is encrypted and needs a password that was not given.
class PasswordError : public PdfError {
 public:
  explicit PasswordError(const std::string& message) : PdfError(message, "PasswordError") {}
};

// Opens the file at `path` (no password). Throws OSError when it cannot be
// read or is no regular file (core/path_check.hpp), PasswordError or
// PdfError when it holds no usable PDF.
std::shared_ptr<QPDF> open_document(const std::filesystem::path& path);

// Opens a PDF held in memory; `description` names it in messages. `bytes` is
// borrowed: it must outlive the document. Throws like open_document.
std::shared_ptr<QPDF> open_document_bytes(std::string_view bytes, const std::string& description);

// A new document with an empty page tree (warnings kept like an opened one).
std::shared_ptr<QPDF> new_document();

// The warnings QPDF recorded for `doc` since the last call, as its messages.
std::vector<std::string> take_warnings(QPDF& doc);

// A page attribute with page-tree inheritance (/MediaBox, /CropBox,
// /Resources, /Rotate): the page's own entry, else its nearest ancestor's;
// null when none has it. Page boxes as numbers: page_frame.hpp's `page_box`.
QPDFObjectHandle inherited_attribute(QPDFObjectHandle page, const std::string& key);

struct SaveOptions {
  // The version written is at least this ("1.6"); empty: QPDF's own choice.
  std::string min_version;
  // A /ID made from the content (same bytes for the same document), for
  // output compared byte for byte.
  bool deterministic_id = false;
};

// Writes `doc` to `target` through a temporary in the same folder, renamed
// over the target when complete. Every write and the flush to disk are
// checked: on failure (a full disk: OSError "No space left on device", or
// QPDF's error while writing) the temporary is removed and the target is
// untouched.
void save_atomic(QPDF& doc, const std::filesystem::path& target, const SaveOptions& options = {});

// Writes `doc` into `file`'s temporary and finishes it (flushed to disk,
// checked like save_atomic); the caller commits it, with others of a set.
void save_staged(QPDF& doc, StagedFile& file, const SaveOptions& options = {});

// Writes `doc` into memory.
std::string save_to_bytes(QPDF& doc, const SaveOptions& options = {});

}  // namespace quorvane::pdf
