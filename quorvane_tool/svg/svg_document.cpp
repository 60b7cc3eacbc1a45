/*
 * Helpers for replacing path elements of a libxml2 tree with polygons and saving the result.
 * insert_polygons_before reads the path's attributes and uses its place among its siblings, so it
 * has to run before detach unlinks that path. detach hands ownership to the caller's list, which
 * keeps pointers from element_snapshot valid during a walk. serialize turns the finished tree into
 * the bytes that write_document stores.
 */
#include "quorvane_tool/svg/svg_document.hpp"

#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/xml_document.hpp"

namespace quorvane::svg {

namespace fs = std::filesystem;

namespace {

using xml::as_chars;
using xml::as_xml;
using xml::XmlText;

// Appends a copy of `a` to `target`'s attributes, keeping the source's order.
xmlAttr* append_attribute_copy(xmlNode* target, xmlAttr* a, xmlAttr* last) {
  // The copy finds (or declares) its namespace from the target's place, but
  // is not linked: append it ourselves.
  xmlAttr* copy = xmlCopyProp(target, a);
  if (!copy) throw RuntimeError("cannot copy a path attribute");
  // A null last makes the copy the head of the list, so the target must start without attributes.
  if (last) {
    last->next = copy;
    copy->prev = last;
  } else {
    target->properties = copy;
  }
  return copy;
}

}  // namespace

bool is_well_formed_xml(const fs::path& file) {
  try {
    xml::parse_xml_file(file);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<xmlNode*> element_snapshot(xmlNode* root) {
  // Pre-order without recursion: nesting depth is the document's to choose.
  std::vector<xmlNode*> out;
  std::vector<xmlNode*> stack{root};
  std::vector<xmlNode*> kids;
  while (!stack.empty()) {
    xmlNode* n = stack.back();
    stack.pop_back();
    out.push_back(n);
    kids.clear();
    for (xmlNode* c = n->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) kids.push_back(c);
    }
    // Pushing the children in reverse makes the first one pop next: for a root with children a and
    // b, the output is root, a, the descendants of a, then b.
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return out;
}

bool is_path_element(const xmlNode* n) {
  if (n->type != XML_ELEMENT_NODE) return false;
  std::string_view name = n->name ? as_chars(n->name) : "";
  // The comparison is case-sensitive, which is what rejects the capital P of clipPath.
  return name.size() >= 4 && name.substr(name.size() - 4) == "path";
}

std::optional<std::string> attribute(const xmlNode* n, const char* name) {
  XmlText value(xmlGetNoNsProp(n, as_xml(name)));
  if (!value) return std::nullopt;
  return std::string(as_chars(value.get()));
}

std::vector<xmlNode*> insert_polygons_before(xmlNode* path, const std::vector<std::string>& points,
                                             const PolygonPlacement& placement) {
  std::vector<xmlNode*> made;
  const std::optional<std::string> id = attribute(path, "id");
  // A single polygon keeps the path's id unchanged; two polygons from id "a" become a_part1 and
  // a_part2.
  const bool part_ids = placement.number_part_ids && id && points.size() > 1;
  for (std::size_t i = 0; i < points.size(); ++i) {
    xmlNode* poly = xmlNewDocNode(path->doc, placement.declare_svg_namespace ? nullptr : placement.ns,
                                  as_xml("polygon"), nullptr);
    if (!poly) throw RuntimeError("cannot create a polygon element");
    if (placement.declare_svg_namespace) {
      xmlNs* ns = xmlNewNs(poly, as_xml(kSvgNamespace), nullptr);
      if (!ns) {
        // The polygon is not linked into the tree yet, so nothing else would free it.
        xmlFreeNode(poly);
        throw RuntimeError("cannot declare the SVG namespace");
      }
      xmlSetNs(poly, ns);
    }
    // Linking comes before the attribute copies because xmlCopyProp resolves prefixes through the
    // target's ancestors. Inserting each polygon directly before the path also keeps them in the
    // order of points.
    xmlAddPrevSibling(path, poly);
    made.push_back(poly);
    xmlAttr* last = nullptr;
    for (xmlAttr* a = path->properties; a; a = a->next) {
      if (!a->ns && xmlStrEqual(a->name, as_xml("d"))) continue;
      last = append_attribute_copy(poly, a, last);
    }
    if (part_ids) {
      const std::string part = *id + "_part" + std::to_string(i + 1);
      xmlSetProp(poly, as_xml("id"), as_xml(part.c_str()));
    }
    xmlSetProp(poly, as_xml("points"), as_xml(points[i].c_str()));
  }
  return made;
}

void detach(xmlNode* node, std::vector<NodePtr>& detached) {
  xmlNode* next = node->next;
  while (next && (next->type == XML_TEXT_NODE || next->type == XML_CDATA_SECTION_NODE)) {
    xmlNode* after = next->next;
    xmlUnlinkNode(next);
    xmlFreeNode(next);
    next = after;
  }
  xmlUnlinkNode(node);
  // The node still refers to its document, so the list must be emptied before that document is
  // freed.
  detached.emplace_back(node);
}

xmlNs* default_namespace(xmlDoc* doc) {
  xmlNode* root = xmlDocGetRootElement(doc);
  if (!root) return nullptr;
  for (xmlNs* ns = root->nsDef; ns; ns = ns->next) {
    if (!ns->prefix) return ns;
  }
  return nullptr;
}

std::string serialize(xmlDoc* doc) {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &mem, &size, "UTF-8");
  XmlText out(mem);
  if (!out) throw RuntimeError("cannot serialise the document");
  return std::string(as_chars(out.get()), static_cast<std::size_t>(size));
}

void write_document(xmlDoc* doc, const fs::path& target) { write_file_atomic(target, serialize(doc)); }

}  // namespace quorvane::svg
