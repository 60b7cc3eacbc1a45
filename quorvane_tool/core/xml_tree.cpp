/*
 * Copies a libxml2 document into plain XmlNode values that own their strings. Both entry points
 * parse first and then convert the root recursively, so the libxml2 tree can be freed on return.
 */
#include "quorvane_tool/core/xml_tree.hpp"

#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/xml_document.hpp"

namespace quorvane {

namespace {

const char* chars(const xmlChar* s) { return s ? xml::as_chars(s) : ""; }

std::string attribute_value(const xmlAttr* a) {
  // libxml2 returns null for an attribute with no content, which chars() turns into an empty
  // string.
  xml::XmlText v(xmlNodeListGetString(a->doc, a->children, 1));
  return chars(v.get());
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

}  // namespace

const std::string* XmlNode::attr(std::string_view key) const {
  // The returned pointer refers into attributes and lasts only while that vector is unchanged.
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
  xml::DocPtr doc = xml::parse_xml(text, "<text>");
  // The root is never null here, since parse_xml throws when there is none.
  return convert(xmlDocGetRootElement(doc.get()));
}

XmlNode read_xml_file(const std::filesystem::path& path) {
  xml::DocPtr doc = xml::parse_xml(read_regular_file(path), path);
  return convert(xmlDocGetRootElement(doc.get()));
}

}  // namespace quorvane
