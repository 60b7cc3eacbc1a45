#pragma once
// A read-only element tree of an XML file, for readers that walk documents
// other steps or the host wrote (the nesting-result SVG). Only elements and
// their attributes are kept; text, comments and processing instructions are
// dropped. Parsed by xml_document's reader: no network, no DTD loading, no
// entity expansion.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

inline constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

struct XmlNode {
  std::string ns;    // namespace URI; empty when the element has none
  std::string name;  // local name
  // Attributes in document order. A namespaced attribute is named
  // "{uri}local", as element trees name it; plain ones by their name.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlNode> children;  // child elements in document order

  // The value of attribute `key`; nullptr when absent.
  const std::string* attr(std::string_view key) const;
  // The value, or `fallback` when absent.
  std::string attr_or(std::string_view key, std::string_view fallback = "") const;
  // An element of the SVG namespace named `local`.
  bool is_svg(std::string_view local) const { return ns == kSvgNamespace && name == local; }
};

// The root element of `text`. Throws Error("ParseError", message with line
// and column) when the text is not well-formed XML or holds no element.
XmlNode parse_xml_text(std::string_view text);

// The root element of the file. Throws OSError when it cannot be read or is
// no regular file (a link, a FIFO) and Error("ParseError") as above.
XmlNode read_xml_file(const std::filesystem::path& path);

// Every element below `root` (not `root` itself), in document order.
template <typename Fn>
void for_each_descendant(const XmlNode& root, Fn&& fn) {
  std::vector<const XmlNode*> stack;
  for (auto it = root.children.rbegin(); it != root.children.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const XmlNode* n = stack.back();
    stack.pop_back();
    fn(*n);
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(&*it);
  }
}

}  // namespace quorvane
