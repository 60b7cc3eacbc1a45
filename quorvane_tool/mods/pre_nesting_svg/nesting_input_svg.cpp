// The nesting input SVG: the arranged polygons with their attributes, on the
// canvas the host nests on.
#include "quorvane_tool/mods/pre_nesting_svg/nesting_input_svg.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/row_arrangement.hpp"

namespace quorvane::pre_nesting_svg {

namespace {

// Escapes text for use between double quotes; names and prefixes are written without it, as they
// come from parsed XML.
std::string xml_attr_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  xml::append_escaped_attribute(out, s);
  return out;
}

}  // namespace

std::string prenesting_svg(const Arrangement& layout, double width, double height) {
  std::string out = "<?xml version='1.0' encoding='utf-8'?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" viewBox=\"0 0 " + format_float(width) +
         " " + format_float(height) + "\" width=\"" + format_float(width) + "\" height=\"" +
         format_float(height) + "\"";
  // Attributes copied with a namespace prefix need their declaration, or
  // the file would not be well-formed.
  std::vector<std::pair<std::string, std::string>> declared;
  // Each prefix is declared once, by the first polygon that brings it, since XML forbids repeating
  // an attribute on one element. Ten polygons sharing a prefix yield a single xmlns entry on the
  // root.
  for (const ArrangedPolygon& p : layout.arranged_polygons) {
    for (const auto& ns : p.namespaces) {
      bool seen = false;
      for (const auto& d : declared) seen = seen || d.first == ns.first;
      if (!seen) declared.push_back(ns);
    }
  }
  for (const auto& [prefix, href] : declared) out += " xmlns:" + prefix + "=\"" + xml_attr_escape(href) + "\"";
  // With no polygons the still open root tag is closed as an empty element, so the result is
  // well-formed either way.
  if (layout.arranged_polygons.empty()) return out + " />";
  out += ">\n";
  for (const ArrangedPolygon& p : layout.arranged_polygons) {
    out += "  <polygon";
    bool has_id = false;
    for (const auto& [name, value] : p.attributes) {
      // The copied points are passed over because the arranged ones are written below; both
      // together would be a duplicate attribute.
      if (name == "points") continue;
      has_id = has_id || name == "id";
      out += " " + name + "=\"" + xml_attr_escape(value) + "\"";
    }
    out += " points=\"" + xml_attr_escape(p.points) + "\"";
    // A copied id wins; polygon_id only fills in when the attributes hold none.
    if (!has_id) out += " id=\"" + xml_attr_escape(p.polygon_id) + "\"";
    out += " />\n";
  }
  return out + "</svg>";
}

}  // namespace quorvane::pre_nesting_svg
