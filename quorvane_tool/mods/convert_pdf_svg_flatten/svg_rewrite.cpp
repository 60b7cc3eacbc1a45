/*
 * Replaces the paths of an SVG document by polygons, one path at a time. Each path's data becomes
 * rings, of which the largest is kept, checked for area and offset, then written as a points
 * attribute on a polygon put in the path's place. A path that fails or yields no ring stays in the
 * document, while errors in reading or writing the file go to the caller. Replaced nodes are kept
 * aside until the document has been written.
 */
#include "quorvane_tool/mods/convert_pdf_svg_flatten/svg_rewrite.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/geometry/polygon_offset.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/path_data.hpp"
#include "quorvane_tool/svg/svg_document.hpp"

namespace quorvane::convert_pdf_svg_flatten {

namespace fs = std::filesystem;

namespace {

constexpr double kNoOffset = 1e-10;

// First 50 characters (code points) of `s`.
std::string head_chars(std::string_view s, std::size_t count) {
  // Steps by whole code points, so the cut never splits a UTF-8 sequence in the warning line.
  std::size_t pos = 0;
  for (std::size_t k = 0; k < count && pos < s.size(); ++k) next_code_point(s, pos);
  return std::string(s.substr(0, pos));
}

std::vector<Ring> rings_of_path(std::string_view d, const FlattenOptions& o) {
  std::vector<Ring> polys = parse_path_to_polys(d, o.tol_flat, o.rdp_eps, o.min_seg, o.decimals,
                                                o.rdp_eps_curve);
  // At most one ring is left from here on, so smaller subpaths and holes do not reach the polygon.
  std::vector<Ring> chosen = select_biggest_ring(polys, "abs_area");
  if (chosen.empty()) return {};
  if (o.outer_only) {
    chosen = select_largest_outer_only(chosen);
    if (chosen.empty()) return {};
  }
  // Tested before the offset, so it is the drawn ring that must reach MIN_AREA, not the grown or
  // shrunk one.
  std::erase_if(chosen, [](const Ring& r) { return std::fabs(geometry::area_signed(r)) < MIN_AREA; });
  if (std::fabs(o.offset) > kNoOffset) {
    // No rounding follows in this function; `decimals` applies to the coordinates before the
    // offset.
    for (Ring& r : chosen) r = geometry::offset_polygon(r, o.offset);
  }
  return chosen;
}

}  // namespace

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
    // The first ring seeds the choice, so one is returned even when every area is zero. The strict
    // comparison keeps the earliest: areas 4, 9, 9 give the second ring.
    if (i == 0 || key > best_key) {
      best = i;
      best_key = key;
    }
  }
  return {polys[best]};
}

std::vector<Ring> select_largest_outer_only(const std::vector<Ring>& polys) {
  if (polys.empty()) return {};
  std::vector<double> areas;
  areas.reserve(polys.size());
  for (const Ring& r : polys) areas.push_back(geometry::area_signed(r));
  const bool any_negative = std::any_of(areas.begin(), areas.end(), [](double a) { return a < 0.0; });
  // The size stands for "none yet". The loop always replaces it, as the list is not empty and the
  // negative branch runs only if a negative area exists. Areas 50, -4, -9 give the ring of -9.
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
  // An SVG polygon closes itself, so (0,0), (4,0), (4,3), (0,0) is written as three pairs.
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
  xml::DocPtr doc = xml::parse_xml_file(svg_path);

  FlattenCounts counts;
  std::vector<svg::NodePtr> removed;
  // The loop inserts and detaches nodes, so it walks a snapshot instead of the live tree.
  for (xmlNode* node : svg::element_snapshot(xmlDocGetRootElement(doc.get()))) {
    if (!svg::is_path_element(node)) continue;
    const std::optional<std::string> d = svg::attribute(node, "d");
    if (!d || d->empty()) continue;
    ++counts.path_count;
    try {
      std::vector<Ring> rings = rings_of_path(*d, options);
      // The path stays without a warning, counted in path_count but not in polygon_count.
      if (rings.empty()) continue;
      xmlNode* parent = node->parent;
      // A path that is the root element has the document as parent, where no polygon can take its
      // place.
      if (!parent || parent->type != XML_ELEMENT_NODE) continue;
      std::vector<std::string> points;
      // All texts are built before the tree is touched, so a failure here leaves the path as it
      // was.
      for (const Ring& ring : rings) points.push_back(as_polygon_points_attr(ring));
      svg::insert_polygons_before(node, points, svg::PolygonPlacement{});
      counts.polygon_count += static_cast<int>(points.size());
      // Detached, not freed: the snapshot may still hold elements inside this path.
      svg::detach(node, removed);
    } catch (const std::exception& e) {
      print_line(printable_line("Warning: path 변환 실패 (d='" + head_chars(*d, 50) + "...'): " + e.what()));
    }
  }
  svg::write_document(doc.get(), output_path);
  // libxml2 nodes can share strings with their document's dictionary, so they are released while
  // doc is still alive.
  removed.clear();
  return counts;
}

}  // namespace quorvane::convert_pdf_svg_flatten
