#include "quorvane_tool/core/xml_tree.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <mutex>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane {

namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

// No DTD loading, nothing from the network, entities left unexpanded;
// errors go to the context instead of standard error.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

const char* chars(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

std::string attribute_value(const xmlAttr* a) {
  xmlChar* v = xmlNodeListGetString(a->doc, a->children, 1);
  std::string out = chars(v);
  xmlFree(v);
  return out;
}

// Element nesting is bounded by the parser (256 levels), so recursion is safe.
XmlNode convert(const xmlNode* n) {
  XmlNode out;
  if (n->ns && n->ns->href) out.ns = chars(n->ns->href);
  out.name = chars(n->name);
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    std::string key = chars(a->name);
    if (a->ns && a->ns->href) key = "{" + std::string(chars(a->ns->href)) + "}" + key;
    out.attributes.emplace_back(std::move(key), attribute_value(a));
  }
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) out.children.push_back(convert(c));
  }
  return out;
}

std::string parse_error_text(const xmlParserCtxt* ctxt) {
  const xmlError& e = ctxt->lastError;
  std::string msg = e.message ? std::string(strip(e.message)) : std::string("not well-formed XML");
  if (e.line > 0) msg += ": line " + std::to_string(e.line) + ", column " + std::to_string(e.int2);
  return msg;
}

}  // namespace

const std::string* XmlNode::attr(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string XmlNode::attr_or(std::string_view key, std::string_view fallback) const {
  const std::string* v = attr(key);
  return v ? *v : std::string(fallback);
}

XmlNode parse_xml_text(std::string_view text) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw Error("ParseError", "file too large");
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) throw RuntimeError("cannot create an XML parser");
  std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()),
                                                         nullptr, nullptr, kParseOptions));
  if (!doc || !ctxt->wellFormed) throw Error("ParseError", parse_error_text(ctxt.get()));
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) throw Error("ParseError", "no element found");
  return convert(root);
}

XmlNode read_xml_file(const std::filesystem::path& path) { return parse_xml_text(read_regular_file(path)); }

}  // namespace quorvane
