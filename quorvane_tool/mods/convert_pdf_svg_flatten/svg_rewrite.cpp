#include "quorvane_tool/mods/convert_pdf_svg_flatten/svg_rewrite.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>

#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/geometry/polygon_offset.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/path_data.hpp"

namespace quorvane::flatten {

namespace fs = std::filesystem;

namespace {

constexpr double kNoOffset = 1e-10;

struct NodeFree {
  void operator()(xmlNode* n) const { xmlFreeNode(n); }
};
using xml::as_chars;
using xml::as_xml;
using xml::DocPtr;
using NodePtr = std::unique_ptr<xmlNode, NodeFree>;
using xml::XmlText;

void collect_elements(xmlNode* node, std::vector<xmlNode*>& out) {
  // Pre-order without recursion: nesting depth is the document's to choose.
  std::vector<xmlNode*> stack{node};
  while (!stack.empty()) {
    xmlNode* n = stack.back();
    stack.pop_back();
    out.push_back(n);
    std::vector<xmlNode*> kids;
    for (xmlNode* c = n->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) kids.push_back(c);
    }
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
}

bool ends_with_path(const xmlNode* n) {
  std::string_view name = n->name ? as_chars(n->name) : "";
  return name.size() >= 4 && name.substr(name.size() - 4) == "path";
}

// First 50 characters (code points) of `s`.
std::string head_chars(std::string_view s, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t k = 0; k < count && pos < s.size(); ++k) next_code_point(s, pos);
  return std::string(s.substr(0, pos));
}

std::vector<Ring> rings_of_path(std::string_view d, const FlattenOptions& o) {
  std::vector<Ring> polys = parse_path_to_polys(d, o.tol_flat, o.rdp_eps, o.min_seg, o.decimals,
                                                o.rdp_eps_curve);
  std::vector<Ring> chosen = select_biggest_ring(polys, "abs_area");
  if (chosen.empty()) return {};
  if (o.outer_only) {
    chosen = _select_largest_outer_only(chosen);
    if (chosen.empty()) return {};
  }
  std::erase_if(chosen, [](const Ring& r) { return std::fabs(geometry::area_signed(r)) < MIN_AREA; });
  if (std::fabs(o.offset) > kNoOffset) {
    for (Ring& r : chosen) r = geometry::offset_polygon(r, o.offset);
  }
  return chosen;
}

// Puts polygons in place of `path`; the path and the text after it are
// unlinked into `removed` (freed after the walk, since the snapshot may still
// hold its descendants).
void replace_path(xmlNode* path, const std::vector<Ring>& rings, FlattenCounts& counts,
                  std::vector<NodePtr>& removed) {
  for (const Ring& ring : rings) {
    ++counts.polygon_count;
    xmlNode* poly = xmlNewDocNode(path->doc, nullptr, as_xml("polygon"), nullptr);
    if (!poly) throw RuntimeError("cannot create a polygon element");
    xmlAddPrevSibling(path, poly);
    xmlAttr* last = nullptr;
    for (xmlAttr* a = path->properties; a; a = a->next) {
      if (!a->ns && xmlStrEqual(a->name, as_xml("d"))) continue;
      // The copy finds (or declares) its namespace from the polygon's place,
      // but is not linked: append it in the path's order.
      xmlAttr* copy = xmlCopyProp(poly, a);
      if (!copy) throw RuntimeError("cannot copy a path attribute");
      if (last) {
        last->next = copy;
        copy->prev = last;
      } else {
        poly->properties = copy;
      }
      last = copy;
    }
    xmlSetProp(poly, as_xml("points"), as_xml(as_polygon_points_attr(ring).c_str()));
  }
  // The text that followed the path leaves with it.
  xmlNode* next = path->next;
  while (next && (next->type == XML_TEXT_NODE || next->type == XML_CDATA_SECTION_NODE)) {
    xmlNode* after = next->next;
    xmlUnlinkNode(next);
    xmlFreeNode(next);
    next = after;
  }
  xmlUnlinkNode(path);
  removed.emplace_back(path);
}

}  // namespace

void init_xml() { xml::init_xml(); }

bool is_well_formed_xml(const fs::path& file) {
  try {
    xml::parse_xml_file(file);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

double bbox_area(const Ring& poly) {
  if (poly.empty()) throw ValueError("min() arg is an empty sequence");
  double min_x = poly[0].x, max_x = poly[0].x, min_y = poly[0].y, max_y = poly[0].y;
  for (const Point& p : poly) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  return (max_x - min_x) * (max_y - min_y);
}

std::vector<Ring> select_biggest_ring(const std::vector<Ring>& polys, const std::string& mode) {
  if (polys.empty()) return {};
  const bool by_bbox = mode == "bbox";
  std::size_t best = 0;
  double best_key = 0.0;
  for (std::size_t i = 0; i < polys.size(); ++i) {
    const double key = by_bbox ? bbox_area(polys[i]) : std::fabs(geometry::area_signed(polys[i]));
    if (i == 0 || key > best_key) {
      best = i;
      best_key = key;
    }
  }
  return {polys[best]};
}

std::vector<Ring> _select_largest_outer_only(const std::vector<Ring>& polys) {
  if (polys.empty()) return {};
  std::vector<double> areas;
  areas.reserve(polys.size());
  for (const Ring& r : polys) areas.push_back(geometry::area_signed(r));
  const bool any_negative = std::any_of(areas.begin(), areas.end(), [](double a) { return a < 0.0; });
  std::size_t best = polys.size();
  for (std::size_t i = 0; i < polys.size(); ++i) {
    if (any_negative) {
      if (areas[i] < 0.0 && (best == polys.size() || areas[i] < areas[best])) best = i;
    } else if (best == polys.size() || std::fabs(areas[i]) > std::fabs(areas[best])) {
      best = i;
    }
  }
  return {polys[best]};
}

std::string as_polygon_points_attr(const Ring& poly) {
  std::size_t count = poly.size();
  if (count > 1 && poly.front() == poly.back()) --count;
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += format_float(poly[i].x);
    out += ',';
    out += format_float(poly[i].y);
  }
  return out;
}

FlattenCounts flatten_svg_paths(const fs::path& svg_path, const FlattenOptions& options) {
  const fs::path output_path = options.output_path.value_or(svg_path);
  DocPtr doc = xml::parse_xml_file(svg_path);
  xmlNode* root = xmlDocGetRootElement(doc.get());

  FlattenCounts counts;
  std::vector<xmlNode*> snapshot;
  collect_elements(root, snapshot);
  std::vector<NodePtr> removed;

  for (xmlNode* node : snapshot) {
    if (!ends_with_path(node)) continue;
    XmlText d_attr(xmlGetNoNsProp(node, as_xml("d")));
    if (!d_attr || !*d_attr) continue;
    const std::string d = as_chars(d_attr.get());
    ++counts.path_count;
    try {
      std::vector<Ring> rings = rings_of_path(d, options);
      if (rings.empty()) continue;
      xmlNode* parent = node->parent;
      if (!parent || parent->type != XML_ELEMENT_NODE) continue;
      replace_path(node, rings, counts, removed);
    } catch (const std::exception& e) {
      print_line(printable_line("Warning: path 변환 실패 (d='" + head_chars(d, 50) + "...'): " + e.what()));
    }
  }
  removed.clear();

  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.get(), &mem, &size, "UTF-8");
  XmlText out(mem);
  if (!out) throw RuntimeError("cannot serialise " + output_path.string());
  write_file_atomic(output_path, std::string_view(as_chars(out.get()), static_cast<std::size_t>(size)));
  return counts;
}

}  // namespace quorvane::flatten
