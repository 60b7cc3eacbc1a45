#pragma once
// Cut-line SVG documents as the polygon writers rewrite them.
//
// Documents come from core's one safe reader (`xml::parse_xml_file`: no entity
// expansion, no DTD loading, no network); DOCTYPE, comments, processing
// instructions, the metadata block, attribute order and whitespace text
// survive a rewrite.
// Replaced elements are detached during a walk and freed after it, since the
// walk's snapshot may still hold their descendants.

#include <libxml/tree.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::svg {

inline constexpr const char* kSvgNamespace = "http://www.w3.org/2000/svg";

struct NodeFree {
  void operator()(xmlNode* n) const { xmlFreeNode(n); }
};
using NodePtr = std::unique_ptr<xmlNode, NodeFree>;

// True when `file` reads as a well-formed XML document with a root element.
bool is_well_formed_xml(const std::filesystem::path& file);

// The root's element subtree in document order (root first), without recursion.
std::vector<xmlNode*> element_snapshot(xmlNode* root);

// Element whose local name ends in "path" (clipPath and textPath do not).
bool is_path_element(const xmlNode* n);

// The value of an attribute in no namespace; nullopt when absent.
std::optional<std::string> attribute(const xmlNode* n, const char* name);

// The element's name and namespace: a namespace pointer `ns` that is null
// creates the polygon in no namespace, where it serialises unprefixed and
// reads in the document's default namespace.
struct PolygonPlacement {
  xmlNs* ns = nullptr;
  // Declare the SVG namespace on each polygon (for documents without a
  // default namespace); `ns` is ignored then.
  bool declare_svg_namespace = false;
  // With more than one polygon, ids become <id>_part1, <id>_part2, ...
  bool number_part_ids = false;
};

// Inserts one `polygon` element per points text right before `path`, each with
// the path's attributes but `d`, in their order, then `points`. Returns them.
std::vector<xmlNode*> insert_polygons_before(xmlNode* path, const std::vector<std::string>& points,
                                             const PolygonPlacement& placement);

// Unlinks `node` and the text right after it; the node is kept in `detached`.
void detach(xmlNode* node, std::vector<NodePtr>& detached);

// The namespace bound to no prefix on the root, or null.
xmlNs* default_namespace(xmlDoc* doc);

// The whole document with an XML declaration naming UTF-8.
std::string serialize(xmlDoc* doc);

// serialize(doc) written to `target` atomically (OSError on failure).
void write_document(xmlDoc* doc, const std::filesystem::path& target);

}  // namespace quorvane::svg
