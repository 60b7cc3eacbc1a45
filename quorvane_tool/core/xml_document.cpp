/*
 * Parses XML with libxml2 into an owned document and escapes text for writing XML. Both parse
 * functions end in parse_xml, which runs the one-time set-up, parses from memory and throws
 * instead of returning a null or rootless document. The escaping functions share append_escaped,
 * whose flag decides how tab and line ends are written.
 */
#include "quorvane_tool/core/xml_document.hpp"

#include <climits>
#include <mutex>
#include <string>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane::xml {

namespace {

struct CtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
using CtxtPtr = std::unique_ptr<xmlParserCtxt, CtxtFree>;

// XML_PARSE_NOENT and XML_PARSE_DTDLOAD are left out on purpose: adding them would expand entities
// in the tree and load external DTDs. The last two flags stop printing, while the error stays in
// the context for parse_error_text.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

std::string parse_error_text(const xmlParserCtxt* ctxt) {
  const xmlError& e = ctxt->lastError;
  std::string msg = e.message ? std::string(strip(e.message)) : std::string("not well-formed XML");
  if (e.line > 0) msg += ": line " + std::to_string(e.line) + ", column " + std::to_string(e.int2);
  return msg;
}

}  // namespace

void init_xml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

DocPtr parse_xml(std::string_view data, const std::filesystem::path& name) {
  init_xml();
  // libxml2 takes the length as an int, so a larger size would not survive the cast below.
  if (data.size() > static_cast<std::size_t>(INT_MAX)) throw Error("ParseError", "file too large");
  CtxtPtr ctxt(xmlNewParserCtxt());
  if (!ctxt) throw RuntimeError("cannot create an XML parser");
  // Owned before the checks, so a tree built from malformed input is freed when they throw.
  DocPtr doc(xmlCtxtReadMemory(ctxt.get(), data.data(), static_cast<int>(data.size()), name.c_str(), nullptr,
                               kParseOptions));
  if (!doc || !ctxt->wellFormed) throw Error("ParseError", parse_error_text(ctxt.get()));
  if (!xmlDocGetRootElement(doc.get())) throw Error("ParseError", "no element found");
  return doc;
}

DocPtr parse_xml_file(const std::filesystem::path& path) { return parse_xml(read_file(path), path); }

namespace {

void append_escaped(std::string& out, std::string_view value, bool attribute) {
  std::size_t pos = 0;
  while (pos < value.size()) {
    const char32_t cp = next_code_point(value, pos);
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // An XML reader turns a literal tab or line feed in an attribute into a space; a reference
      // keeps the character.
      case '\t': out += attribute ? "&#09;" : "\t"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\r': out += attribute ? "&#13;" : "\r"; break;
      default: {
        // The gaps are control characters, surrogates, U+FFFE and U+FFFF. U+0001, for example, is
        // written as U+FFFD.
        const bool allowed = (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
                             (cp >= 0x10000 && cp <= 0x10FFFF);
        append_utf8(out, allowed ? cp : 0xFFFD);
      }
    }
  }
}

}  // namespace

void append_escaped_text(std::string& out, std::string_view value) { append_escaped(out, value, false); }

std::string escaped_text(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  append_escaped_text(out, value);
  return out;
}

void append_escaped_attribute(std::string& out, std::string_view value) { append_escaped(out, value, true); }

}  // namespace quorvane::xml
