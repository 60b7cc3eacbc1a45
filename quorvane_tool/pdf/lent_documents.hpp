#pragma once
// Open documents lent to another module's entry function.
//
// Entries are called through the module registry with JSON values only, but
// the finishing steps work on a document the caller has open and keeps
// changing (the nested sheet, a production page). The caller lends it for
// the length of the call and passes the token in its place:
//
//   pdf::LentDocument lent(sheet);          // sheet: std::shared_ptr<QPDF>
//   entry(Call{Json::array({lent.token(), 0, settings, out, cut})});
//
// The token ("qpdf:<n>") names the document only inside this process and only
// while `lent` lives; a token that names nothing is a ValueError.

#include <memory>
#include <string>

#include <qpdf/QPDF.hh>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::pdf {

class LentDocument {
 public:
  explicit LentDocument(std::shared_ptr<QPDF> doc);
  ~LentDocument();
  LentDocument(const LentDocument&) = delete;
  LentDocument& operator=(const LentDocument&) = delete;
  const std::string& token() const { return token_; }

 private:
  std::string token_;
};

// True when `value` is a document token (a text starting "qpdf:").
bool is_document_token(const Json& value);

// The document lent under `token`. ValueError when none is lent under it.
std::shared_ptr<QPDF> borrowed_document(const Json& token);

}  // namespace quorvane::pdf
