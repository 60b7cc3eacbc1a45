/*
 * Holds a process-wide table from token text to shared documents. Constructing a LentDocument
 * enters its document, destroying it removes the entry, and borrowed_document looks a token up in
 * between; one mutex guards the map.
 */
#include "quorvane_tool/pdf/lent_documents.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::pdf {

namespace {

struct Table {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<QPDF>> docs;
  std::atomic<unsigned long long> next{1};
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

LentDocument::LentDocument(std::shared_ptr<QPDF> doc) {
  Table& t = table();
  // The counter only goes up, so an expired token is not handed out again; the first one is
  // "qpdf:1".
  token_ = "qpdf:" + std::to_string(t.next.fetch_add(1));
  std::lock_guard<std::mutex> lock(t.mutex);
  t.docs.emplace(token_, std::move(doc));
}

LentDocument::~LentDocument() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.docs.erase(token_);
}

bool is_document_token(const Json& value) {
  // Tests the prefix alone; whether anything is lent under the token shows only in
  // borrowed_document.
  return value.is_string() && value.get<std::string>().rfind("qpdf:", 0) == 0;
}

std::shared_ptr<QPDF> borrowed_document(const Json& token) {
  if (!token.is_string()) throw ValueError("no lent document (token is no text)");
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.docs.find(token.get<std::string>());
  if (it == t.docs.end()) throw ValueError("no lent document: " + token.get<std::string>());
  // The returned pointer shares ownership, so the document outlives its table entry while the
  // borrower holds it.
  return it->second;
}

}  // namespace quorvane::pdf
