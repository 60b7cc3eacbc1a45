/*
 * Turns a flattened cut-line SVG into plain values: a parsed tree, elements picked by name and
 * namespace, attribute texts, a cut-path index per polygon and the areas recorded in the metadata.
 * Element searches and the index count share one document-order walk, and their results are
 * matched by node pointer. The xmlNode pointers handed around belong to the document from
 * parse_svg_file, so that DocPtr has to outlive them. The unit also turns a requested quantity
 * into a count or a refusal text; a refusal is returned as data, while a wrong JSON type throws.
 */
#include "quorvane_tool/mods/pre_nesting_svg/polygon_svg_reading.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <climits>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/geometry/outline_bounds.hpp"

namespace quorvane::pre_nesting_svg {

namespace fs = std::filesystem;

namespace polygon_svg {

constexpr std::string_view kSvgNs = "http://www.w3.org/2000/svg";

using xml::as_chars;
using xml::DocPtr;
using xml::XmlText;

// Entities are left unexpanded in the tree, no DTD is loaded and nothing
// comes from the network: the files come from customers' artwork.
DocPtr parse_svg_file(const fs::path& path) {
  // The size is checked first so that an oversized file never becomes a tree in memory. When the
  // size query itself fails, ec is set and the outcome is left to the parse call.
  std::error_code ec;
  const std::uintmax_t bytes = fs::file_size(path, ec);
  if (!ec && bytes > kMaxSvgFileBytes) {
    throw ValueError("file too large: " + std::to_string(bytes) + " bytes (at most " +
                     std::to_string(kMaxSvgFileBytes) + ")");
  }
  return xml::parse_xml_file(path);
}


// Ns::Svg compares the namespace URI, not the prefix, so both svg:path and path under a default
// xmlns match. Ns::None wants no namespace at all; an element of a foreign namespace matches
// neither.
bool has_name(const xmlNode* n, std::string_view name, Ns ns) {
  if (n->type != XML_ELEMENT_NODE || !n->name || name != as_chars(n->name)) return false;
  if (ns == Ns::None) return n->ns == nullptr;
  return n->ns && n->ns->href && kSvgNs == as_chars(n->ns->href);
}

// Elements strictly below `root` in document order, without recursion.
template <typename Visit>
void walk_below(xmlNode* root, Visit&& visit) {
  // Children are pushed last to first so that the first one is popped first. For a(b, c), d the
  // stack takes d, a; popping a pushes c, b; the visits run a, b, c, d. The explicit stack keeps
  // deeply nested groups from using up the call stack.
  std::vector<xmlNode*> stack;
  for (xmlNode* c = xmlGetLastChild(root); c; c = c->prev) {
    if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
  }
  while (!stack.empty()) {
    xmlNode* n = stack.back();
    stack.pop_back();
    if (!visit(n)) continue;  // false: skip the subtree
    for (xmlNode* c = xmlGetLastChild(n); c; c = c->prev) {
      if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
    }
  }
}

// The visitor keeps descending everywhere, metadata included, and root itself is not a candidate.
std::vector<xmlNode*> elements_named(xmlNode* root, std::string_view name, Ns ns) {
  std::vector<xmlNode*> out;
  walk_below(root, [&](xmlNode* n) {
    if (has_name(n, name, ns)) out.push_back(n);
    return true;
  });
  return out;
}

// The attribute's value with character and entity references resolved.
std::optional<std::string> attribute(const xmlNode* n, std::string_view name) {
  for (xmlAttr* a = n->properties; a; a = a->next) {
    // Attributes with a namespace are passed over, so x:id is not taken for id.
    if (a->ns || !a->name || name != as_chars(a->name)) continue;
    // XmlText frees the string libxml2 allocates. A null result becomes empty text, which keeps a
    // present but empty attribute apart from a missing one (nullopt).
    XmlText v(xmlNodeListGetString(a->doc, a->children, 1));
    return v ? std::string(as_chars(v.get())) : std::string();
  }
  return std::nullopt;
}

std::string qualified_name(const xmlAttr* a) {
  std::string name = as_chars(a->name);
  if (a->ns && a->ns->prefix) return std::string(as_chars(a->ns->prefix)) + ":" + name;
  return name;
}

Attributes attributes_of(const xmlNode* n, std::vector<std::pair<std::string, std::string>>& namespaces) {
  Attributes out;
  for (xmlAttr* a = n->properties; a; a = a->next) {
    // Each prefixed attribute adds its pair, so namespaces can hold repeats. The xml prefix is
    // bound by the XML standard itself and needs no declaration.
    if (a->ns && a->ns->prefix && a->ns->href && std::string_view(as_chars(a->ns->prefix)) != "xml") {
      namespaces.emplace_back(as_chars(a->ns->prefix), as_chars(a->ns->href));
    }
    XmlText v(xmlNodeListGetString(a->doc, a->children, 1));
    out.emplace_back(qualified_name(a), v ? as_chars(v.get()) : "");
  }
  return out;
}

std::string first_chars(std::string_view s, std::size_t count) {
  std::size_t pos = 0;
  // Moves by whole code points, so count is not a byte count and the cut does not split a
  // multi-byte character.
  for (std::size_t k = 0; k < count && pos < s.size(); ++k) next_code_point(s, pos);
  return std::string(s.substr(0, pos));
}

// "cut_part3" -> ("cut", 3); nothing when the id has no part suffix.
std::optional<std::pair<std::string_view, long>> part_suffix(std::string_view id) {
  // The last "_part" counts: "a_part1_part2" gives ("a_part1", 2). An id that ends right after
  // "_part" has no number and is refused. The returned view points into id.
  std::size_t at = id.rfind("_part");
  if (at == std::string_view::npos || at + 5 >= id.size()) return std::nullopt;
  long n = 0;
  for (char c : id.substr(at + 5)) {
    // The limit is tested before the multiplication, so n ends at 10000009 at most and cannot
    // overflow.
    if (c < '0' || c > '9' || n > 1000000) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return std::make_pair(id.substr(0, at), n);
}

// The cut-path index each polygon replaced. The flatteners put polygons in
// place of their paths, keep paths that gave no outline, and name the
// several outlines of one path <id>_part1, <id>_part2, ...; so paths and
// polygons are counted in document order, and a polygon continues the path of
// the polygon right before it when both are parts of the same id.
std::vector<std::int64_t> path_indices(xmlNode* root, const std::vector<xmlNode*>& polygons, Ns ns) {
  std::map<const xmlNode*, std::int64_t> index_of;
  std::int64_t next = 0;
  const xmlNode* previous_polygon = nullptr;  // right before, with no path between
  std::optional<std::pair<std::string, long>> previous_part;
  walk_below(root, [&](xmlNode* n) {
    // The walk stays out of metadata, in any namespace, because the path entries of its area block
    // would be counted as cut paths.
    if (n->type == XML_ELEMENT_NODE && n->name && std::string_view(as_chars(n->name)) == "metadata") {
      return false;
    }
    if (has_name(n, "path", ns)) {
      ++next;
      previous_polygon = nullptr;
      previous_part.reset();
    } else if (has_name(n, "polygon", ns)) {
      std::string id = attribute(n, "id").value_or("");
      auto part = part_suffix(id);
      // For path, a_part1, a_part2, b the indices are 0, 1, 1, 2: a_part2 reuses next - 1. The
      // part number has to rise, so a second a_part1 starts a new path.
      bool continues = previous_polygon && part && previous_part &&
                       previous_part->first == part->first && part->second > previous_part->second;
      index_of[n] = continues ? next - 1 : next++;
      previous_polygon = n;
      if (part) {
        // The id is copied because part only views the local string, which is gone at the next
        // element.
        previous_part = std::make_pair(std::string(part->first), part->second);
      } else {
        previous_part.reset();
      }
    }
    return true;
  });
  std::vector<std::int64_t> out;
  out.reserve(polygons.size());
  for (const xmlNode* p : polygons) {
    auto it = index_of.find(p);
    // The output runs parallel to polygons; -1 marks one the walk did not reach, such as a polygon
    // inside metadata.
    out.push_back(it == index_of.end() ? -1 : it->second);
  }
  return out;
}

std::optional<std::int64_t> parse_index(std::string_view s) {
  s = strip(s);
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    // Checking v before the step keeps v * 10 + 9 within int64, at the price of refusing the last
    // few values below INT64_MAX.
    if (s[i] < '0' || s[i] > '9' || v > (INT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return neg ? -v : v;
}

// The area of the ring the pairs of a points text draw (shoelace, closed
// implicitly), in SVG units squared.
double own_area(const std::vector<std::pair<double, double>>& pairs) {
  if (pairs.size() < 3) return 0.0;
  double twice = 0.0;
  // j trails i and starts at the last point, which adds the closing edge. The ring (0,0), (2,0),
  // (2,3), (0,3) sums to 12 and gives 6; the absolute value makes the drawing direction
  // irrelevant.
  for (std::size_t i = 0, j = pairs.size() - 1; i < pairs.size(); j = i++) {
    twice += pairs[j].first * pairs[i].second - pairs[i].first * pairs[j].second;
  }
  return std::fabs(twice) / 2.0;
}

// The first coordinate of the pairs beyond the outline bound.
std::optional<double> out_of_bounds(const std::vector<std::pair<double, double>>& pairs) {
  for (const auto& [x, y] : pairs) {
    if (!geometry::within_outline_bound(x)) return x;
    if (!geometry::within_outline_bound(y)) return y;
  }
  return std::nullopt;
}

Json location_record(std::string_view type, const std::string& job, const std::string& file) {
  Json r = Json::object();
  r["type"] = type;
  r["source_folder"] = job;
  r["file_path"] = file;
  return r;
}

}  // namespace polygon_svg

using namespace polygon_svg;


Quantity quantity_from_json(const Json& value) {
  if (value.is_boolean()) return Quantity{value.get<bool>() ? 1 : 0, {}};
  if (value.is_number_integer()) {
    // The sign is settled in signed form first; read as unsigned, -1 would look like a huge count
    // and be reported as over the limit.
    const bool negative = value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
    if (!negative && value.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxQuantity)) {
      return Quantity{0, "quantity " + value.dump() + " is over the limit of " + std::to_string(kMaxQuantity)};
    }
    std::int64_t n = negative ? value.get<std::int64_t>() : static_cast<std::int64_t>(value.get<std::uint64_t>());
    if (n < 0) return Quantity{n, "quantity " + std::to_string(n) + " is negative"};
    return Quantity{n, {}};
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    // Infinity equals its own floor, so it needs the separate finite test.
    if (!std::isfinite(d) || d != std::floor(d)) {
      return Quantity{0, "quantity " + format_fixed(d, 6) + " is not a whole number"};
    }
    // The clamp keeps the cast inside the int64 range, while the message still shows the number as
    // sent.
    if (d < 0) return Quantity{static_cast<std::int64_t>(std::max(d, -1e18)), "quantity " + format_fixed(d, 0) + " is negative"};
    if (d > static_cast<double>(kMaxQuantity)) {
      return Quantity{0, "quantity " + format_fixed(d, 0) + " is over the limit of " + std::to_string(kMaxQuantity)};
    }
    return Quantity{static_cast<std::int64_t>(d), {}};
  }
  throw TypeError("quantity must be a number, not " + std::string(value.type_name()));
}

std::map<std::int64_t, double> extract_polygon_areas(const std::string& svg_file_path) {
  std::map<std::int64_t, double> areas;
  try {
    DocPtr doc = parse_svg_file(svg_file_path);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    std::vector<xmlNode*> meta = elements_named(root, "metadata", Ns::Svg);
    // Elements without a namespace are consulted only when the SVG namespace has none.
    if (meta.empty()) meta = elements_named(root, "metadata", Ns::None);
    if (meta.empty()) return areas;
    xmlNode* block = nullptr;
    for (Ns ns : {Ns::Svg, Ns::None}) {
      // Only direct children of the first metadata element are looked at.
      for (xmlNode* c = meta.front()->children; c && !block; c = c->next) {
        if (has_name(c, "pathAreas", ns)) block = c;
      }
      if (block) break;
    }
    if (!block) return areas;
    // The second pass runs only if the first gave no usable area, so the two kinds never mix.
    // Within a pass a repeated index keeps its last area.
    for (Ns ns : {Ns::Svg, Ns::None}) {
      for (xmlNode* c = block->children; c; c = c->next) {
        if (!has_name(c, "path", ns)) continue;
        auto index = attribute(c, "index");
        auto area = attribute(c, "svg_units2");
        if (!index || !area) continue;
        auto i = parse_index(*index);
        auto a = parse_decimal(strip(*area));
        // An area beyond the double range says nothing; the polygon's own counts.
        if (i && a && std::isfinite(*a)) areas[*i] = *a;
      }
      if (!areas.empty()) break;
    }
  } catch (const std::exception& e) {
    print_line("Warning: Could not extract polygon areas from " + svg_file_path + ": " + e.what());
    // Areas read before the failure are dropped, so a caller never works with a partial map.
    areas.clear();
  }
  return areas;
}

}  // namespace quorvane::pre_nesting_svg
