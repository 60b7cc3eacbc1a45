#pragma once
// Reading XML (SVG) documents through libxml2, the one safe way: entities
// are left unexpanded in the tree, no DTD is loaded, nothing comes from the
// network, and errors come back as exceptions instead of being printed.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane::xml {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
struct XmlCharFree {
  void operator()(xmlChar* s) const { xmlFree(s); }
};
// Text that libxml2 hands over (attribute values, node contents).
using XmlText = std::unique_ptr<xmlChar, XmlCharFree>;

// libxml2's one-time set-up; every parse below does it first.
void init_xml();

// The document of `data` (`name` names it in messages). An error of the
// kind "ParseError" with libxml2's message and its line and column when the
// text is not well-formed or has no root element.
DocPtr parse_xml(std::string_view data, const std::filesystem::path& name);

// The same for a file; OSError when it cannot be read.
DocPtr parse_xml_file(const std::filesystem::path& path);

// Appends `value` as element text: & < > " as references, in that order.
// Characters XML cannot hold at all (C0 controls other than tab, line feed
// and carriage return, U+FFFE, U+FFFF, invalid UTF-8) become U+FFFD, so the
// document stays well-formed.
void append_escaped_text(std::string& out, std::string_view value);
std::string escaped_text(std::string_view value);

// Appends `value` as the text of a double-quoted attribute: as element text,
// and the tab, line feed and carriage return as references too, so that a
// reader gets the value back as it was.
void append_escaped_attribute(std::string& out, std::string_view value);

inline const char* as_chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
inline const xmlChar* as_xml(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

}  // namespace quorvane::xml
