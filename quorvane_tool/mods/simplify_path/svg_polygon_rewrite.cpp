/*
 * Rewrites one SVG file, either replacing its paths by polygons or keeping the paths and
 * simplifying their data. Both routes parse a path, charge its points to a budget for the whole
 * file, simplify it and change the document in memory; the output is written after the last
 * element has gone through. The polygon route can also widen outlines, then thins the polygons the
 * source already held, and removes nested ones last. The map of created polygons links these
 * steps: it tells new polygons from old and holds their exact coordinates.
 */
#include "quorvane_tool/mods/simplify_path/svg_polygon_rewrite.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/mods/simplify_path/bezier_sampling.hpp"
#include "quorvane_tool/mods/simplify_path/line_simplify.hpp"
#include "quorvane_tool/mods/simplify_path/nested_polygons.hpp"
#include "quorvane_tool/mods/simplify_path/outward_offset.hpp"
#include "quorvane_tool/mods/simplify_path/path_commands.hpp"
#include "quorvane_tool/geometry/outline_bounds.hpp"
#include "quorvane_tool/geometry/outward_thinning.hpp"
#include "quorvane_tool/geometry/polyline.hpp"
#include "quorvane_tool/svg/svg_document.hpp"

namespace quorvane::simplify_path {

namespace fs = std::filesystem;

namespace {

const std::string kRule(60, '=');

void print_header(const std::string& title) {
  print_line("");
  print_line(kRule);
  print_line(title);
  print_line(kRule);
}

std::size_t count_curves(const Path& commands) {
  return static_cast<std::size_t>(
      std::count_if(commands.begin(), commands.end(), [](const PathCommand& c) { return c.cmd == 'C' || c.cmd == 'c'; }));
}

// Counts runs of non-blank characters, which for "x,y x,y" text is the number of points: "1,2 3,4"
// gives 2.
std::size_t count_pieces(const std::string& points) {
  std::size_t n = 0;
  bool in_piece = false;
  for (char c : points) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!space && !in_piece) ++n;
    in_piece = !space;
  }
  return n;
}

// The points every path of a file holds once its curves are sampled, counted
// against the file's budget before the sampling runs.
class PointBudget {
 public:
  PointBudget(double bezier_samples, std::size_t limit)
      : per_curve_(static_cast<std::size_t>(samples_per_curve(bezier_samples))), limit_(limit) {}
  // A curve counts as per_curve_ points and any other command, Z included, as one. With per_curve_
  // at 20, M C C Z costs 4 - 2 + 2 * 20 = 42. The sum carries over from path to path, and a total
  // equal to the limit still passes.
  void take(const Path& commands) {
    const std::size_t curves = count_curves(commands);
    used_ += commands.size() - curves + curves * per_curve_;
    if (used_ > limit_) {
      throw ValueError("file too large: more than " + std::to_string(limit_) + " points after sampling");
    }
  }

 private:
  std::size_t per_curve_;
  std::size_t limit_;
  std::size_t used_ = 0;
};

xml::DocPtr read_svg(const fs::path& svg_path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(svg_path, ec);
  // When the size cannot be read this check is passed over, and the parser is left to deal with
  // the file.
  if (!ec && size > kMaxSvgFileBytes) {
    throw ValueError("file too large: " + std::to_string(size) + " bytes (at most " +
                     std::to_string(kMaxSvgFileBytes) + ")");
  }
  return xml::parse_xml_file(svg_path);
}

struct Target {
  xmlNs* ns = nullptr;  // the root's default namespace, when it declares one
  std::string href;
};

// Without a default namespace on the root, ns stays null but href falls back to the SVG namespace,
// so polygons can still be matched by their namespace name.
Target target_namespace(xmlDoc* doc) {
  xmlNs* ns = svg::default_namespace(doc);
  return {ns, ns && ns->href ? reinterpret_cast<const char*>(ns->href) : svg::kSvgNamespace};
}

// Compares namespace names and not prefixes, so a prefixed polygon of the same namespace matches.
// A polygon in no namespace never does.
bool is_target_polygon(const xmlNode* n, const Target& target) {
  return n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>("polygon")) &&
         n->ns && n->ns->href && target.href == reinterpret_cast<const char*>(n->ns->href);
}

// Removes the polygons that lie inside another; returns how many of them were
// made by this call.
int remove_nested_polygons(xmlDoc* doc, const std::unordered_map<xmlNode*, Polygon>& created,
                           std::vector<svg::NodePtr>& detached) {
  print_header("중첩 폴리곤 제거 중...");
  const Target target = target_namespace(doc);
  std::vector<xmlNode*> polygons;
  for (xmlNode* n : svg::element_snapshot(xmlDocGetRootElement(doc))) {
    if (is_target_polygon(n, target)) polygons.push_back(n);
  }
  if (polygons.size() <= 1) {
    print_line("  중첩 확인할 폴리곤이 1개 이하입니다.");
    return 0;
  }
  std::vector<xmlNode*> elements;
  std::vector<Polygon> coords;
  for (xmlNode* n : polygons) {
    const std::optional<std::string> points = svg::attribute(n, "points");
    // Skipping here keeps elements and coords parallel: the indexes find_nested_polygons returns
    // are used on both. The polygon numbers printed below therefore count only polygons that have
    // points.
    if (!points || points->empty()) continue;
    elements.push_back(n);
    // The polygons made here are known as the values their text reads back as.
    const auto made = created.find(n);
    // A source polygon is not in the map even when it was remade, so its current text is parsed,
    // and that text already holds the thinned and widened outline.
    coords.push_back(made != created.end() ? made->second : parse_polygon_points(*points));
  }
  std::vector<std::size_t> to_remove;
  for (const auto& [inner, outer] : find_nested_polygons(coords)) {
    print_line("  Polygon " + std::to_string(inner + 1) + "이 Polygon " + std::to_string(outer + 1) +
               " 안에 포함되어 제거됨");
    to_remove.push_back(inner);
  }
  std::sort(to_remove.rbegin(), to_remove.rend());
  int removed = 0;
  int removed_created = 0;
  for (std::size_t k : to_remove) {
    xmlNode* n = elements[k];
    // A node without a parent is already out of the tree, so an index listed twice is neither
    // detached nor counted again.
    if (!n->parent) continue;
    // Kept apart from the total because the caller subtracts it from a count that covers new
    // polygons alone; removed source polygons must not lower that count.
    removed_created += created.count(n) ? 1 : 0;
    svg::detach(n, detached);
    ++removed;
  }
  print_line("");
  print_line("제거된 중첩 polygon: " + std::to_string(removed) + "개");
  print_line("남은 polygon: " + std::to_string(static_cast<int>(polygons.size()) - removed) + "개");
  return removed_created;
}

// The tolerance the cut-line step thins its own outlines with (SVG units).
constexpr double kOutlineThinning = 0.01;

// Thinning only ever moves an outline outward, by up to its tolerance: half
// the asked tolerance keeps the polygon as close to the cut line as a
// two-sided thinning keeps it on either side.
double outward_tolerance(double line_epsilon) { return line_epsilon / 2.0; }

// The same refusal as the nesting input's, where the outline is made.
void check_outline_bound(const Path& commands) {
  for (const PathCommand& c : commands) {
    for (double v : c.params) {
      if (!geometry::within_outline_bound(v)) throw ValueError(geometry::outline_bound_message(v));
    }
  }
}

// Gives the fixed offset, or in adaptive mode the larger of it and offset_k times the larger of
// tolerance and chord deviation. With a fixed offset of 0.5, k of 2 and tolerance of 0.1, a
// deviation of 0.4 gives max(0.5, 0.8) = 0.8, while one of 0.05 gives max(0.5, 0.2) = 0.5.
double effective_offset_of(const PolygonRewriteOptions& o, double chord_dev, const fs::path& svg_path,
                           const std::string& outline) {
  // Written as a negation so that a NaN offset_k also falls back to the fixed offset. Nothing is
  // logged on this way out.
  if (!(o.offset_adaptive && o.offset_k > 0.0)) return o.offset_px;
  const double adaptive = o.offset_k * std::max(o.line_epsilon, chord_dev);
  const double effective = std::max(o.offset_px, adaptive);
  // Names the larger term inside the adaptive offset, with a tie going to epsilon. It does not say
  // whether the adaptive offset beat the fixed one.
  const char* dominant = chord_dev > o.line_epsilon ? "chord(대형)" : "epsilon";
  log_line(printable_line("[AdaptiveOffset] " + svg_path.stem().string() + " " + outline +
                          ": chord_dev=" + format_fixed(chord_dev, 4) + " eps=" + format_float(o.line_epsilon) +
                          " dominant=" + dominant + " | fixed=" + format_float(o.offset_px) +
                          " vs adaptive=" + format_fixed(adaptive, 4) + " → effective=" + format_fixed(effective, 4)));
  return effective;
}

// Reads ring[0] without a check, so the ring must not be empty. The Z closes the outline, and the
// first point is not repeated.
Path ring_commands(const Polygon& ring) {
  Path out;
  out.push_back({'M', {ring[0].x, ring[0].y}});
  for (std::size_t i = 1; i < ring.size(); ++i) out.push_back({'L', {ring[i].x, ring[i].y}});
  out.push_back({'Z', {}});
  return out;
}

// The polygons the source already holds (the raster road writes its cut
// line as one polygon of thousands of points) are thinned as the cut-line
// step thins its flattened outline, outward only, so a remade file is no
// denser than the one it replaces; then the asked offset moves them out as
// it moves the outlines of paths. Returns how many were rewritten. A polygon
// whose points do not read as "x,y" pieces is left as it is; one beyond the
// coordinate bound fails the file.
int remake_source_polygons(xmlDoc* doc, const std::unordered_map<xmlNode*, Polygon>& created, const PolygonRewriteOptions& o,
                           const fs::path& svg_path) {
  const Target target = target_namespace(doc);
  int remade = 0;
  int index = 0;
  for (xmlNode* n : svg::element_snapshot(xmlDocGetRootElement(doc))) {
    // Polygons made from paths were simplified and widened in the path loop; taking them again
    // would apply the offset twice.
    if (!is_target_polygon(n, target) || created.count(n)) continue;
    check_interrupt();
    const std::optional<std::string> text = svg::attribute(n, "points");
    if (!text || text->empty()) continue;
    // Counted before the parse, so the number in the log is the place among source polygons with
    // points, including those that turn out unreadable or too short.
    ++index;
    Polygon points;
    try {
      points = parse_polygon_points(*text);
    } catch (const ValueError&) {
      continue;
    }
    for (const Point& p : points) {
      if (!geometry::within_outline_bound(p)) {
        // Reports the coordinate that is out of bounds: y when x is within, otherwise x.
        throw ValueError(geometry::outline_bound_message(geometry::within_outline_bound(p.x) ? p.y : p.x));
      }
    }
    if (points.size() < 3) continue;
    geometry::OutwardThinning thinning;
    thinning.epsilon = kOutlineThinning;
    const Polygon thinned = geometry::thin_ring_outward(points, thinning);
    // Straight edges have no chord deviation, hence 0.0: in adaptive mode the tolerance alone sets
    // the offset, so k of 2 and a tolerance of 0.1 ask for 0.2.
    const double effective = effective_offset_of(o, 0.0, svg_path, "polygon" + std::to_string(index));
    // An outline that neither thins nor moves keeps its text.
    if (thinned == points && !(effective > 0.0)) continue;
    Path ring = ring_commands(thinned);
    if (effective > 0.0) {
      print_line("");
      print_line("[3단계] 폴리곤 외부 확장 (" + format_float(effective) + "px)");
      // A positive offset of one ring gives one outline; holes it may carry
      // add nothing to a nesting outline.
      ring = offset_polygon_outward(ring, effective);
      // Keeps the commands up to and including the first Z, since one points attribute can hold
      // only one outline.
      const auto z = std::find_if(ring.begin(), ring.end(), [](const PathCommand& c) { return c.cmd == 'Z'; });
      if (z != ring.end()) ring.erase(z + 1, ring.end());
    }
    check_outline_bound(ring);
    const std::vector<std::string> out = commands_to_polygon_points(ring, o.decimals);
    // Nothing with three points came back, so the polygon keeps its old text.
    if (out.empty()) continue;
    xmlSetProp(n, reinterpret_cast<const xmlChar*>("points"), reinterpret_cast<const xmlChar*>(out[0].c_str()));
    print_line("기존 polygon 단순화: " + std::to_string(points.size()) + " → " +
               std::to_string(count_pieces(out[0])) + "개 점");
    ++remade;
  }
  return remade;
}

// Still in the document: not inside a path that was replaced earlier in the walk.
bool attached_below_element(const xmlNode* n) {
  // A path that is the root element has the document as its parent and is refused, because a
  // polygon cannot stand beside the root. For other nodes the climb must reach the document; a
  // chain that ends earlier belongs to a detached subtree.
  if (!n->parent || n->parent->type != XML_ELEMENT_NODE) return false;
  for (const xmlNode* p = n->parent; p; p = p->parent) {
    if (p->type == XML_DOCUMENT_NODE) return true;
  }
  return false;
}

}  // namespace

// Only the last extension is dropped: a/b.c.svg with "_flattened.svg" becomes a/b.c_flattened.svg.
fs::path sibling_with_suffix(const fs::path& source, const char* suffix) {
  return source.parent_path() / (source.stem().string() + suffix);
}

RewriteCounts convert_svg_paths_to_polygons(const fs::path& svg_path, const PolygonRewriteOptions& o) {
  const fs::path output_path = o.output_path.value_or(sibling_with_suffix(svg_path, kFlattenedSvgSuffix));
  // Done before the file is read, so a bad tolerance is refused without parsing anything.
  check_line_epsilon(o.line_epsilon);
  xml::DocPtr doc = read_svg(svg_path);
  const Target target = target_namespace(doc.get());
  svg::PolygonPlacement placement;
  placement.ns = target.ns;
  placement.declare_svg_namespace = target.ns == nullptr;
  placement.number_part_ids = true;

  RewriteCounts counts;
  std::size_t total_beziers = 0;
  std::size_t total_points = 0;
  PointBudget budget(o.bezier_samples, o.max_points);
  std::unordered_map<xmlNode*, Polygon> created;
  // Holds replaced nodes until the output is written, because the walk may still reach elements
  // inside a path already taken out. It is declared after doc and so is destroyed first, even on a
  // throw; libxml2 consults a node's document while freeing the node.
  std::vector<svg::NodePtr> detached;

  // The walk goes over a list taken beforehand, since the body inserts and detaches elements as it
  // goes.
  for (xmlNode* node : svg::element_snapshot(xmlDocGetRootElement(doc.get()))) {
    if (!svg::is_path_element(node)) continue;
    const std::optional<std::string> d = svg::attribute(node, "d");
    if (!d || d->empty()) continue;
    check_interrupt();
    // Raised before the parse and not taken back, so a path that yields no polygon is counted as
    // well.
    ++counts.path_count;
    print_header("Path " + std::to_string(counts.path_count) + " → Polygon " + std::to_string(counts.path_count));

    const Path commands = parse_path_data(*d);
    budget.take(commands);
    // Checked before any geometry sees the outline, and again after the offset.
    check_outline_bound(commands);
    auto [simplified, chord_dev] =
        simplify_path_commands_outward(commands, o.bezier_samples, outward_tolerance(o.line_epsilon));
    const double effective =
        effective_offset_of(o, chord_dev, svg_path, "path" + std::to_string(counts.path_count));
    // A zero or negative offset leaves the outline as simplified; it is never shrunk.
    if (effective > 0.0) {
      print_line("");
      print_line("[3단계] 폴리곤 외부 확장 (" + format_float(effective) + "px)");
      simplified = offset_polygon_outward(simplified, effective);
    }
    check_outline_bound(simplified);
    // The rings are kept beside their texts, index for index, so the nesting test can later use
    // the coordinates without parsing the new attributes.
    const std::vector<PointRing> rings = commands_to_polygon_rings(simplified, o.decimals);
    std::vector<std::string> points;
    points.reserve(rings.size());
    for (const PointRing& ring : rings) points.push_back(polygon_points_text(ring));
    if (points.empty()) {
      print_line("⚠ 경고: 유효한 polygon 점이 없음");
      // The path element stays in the document and adds nothing to the totals.
      continue;
    }
    if (attached_below_element(node)) {
      // Insertion has to precede the detach below, because the path marks the place where its
      // polygons go.
      const std::vector<xmlNode*> made = svg::insert_polygons_before(node, points, placement);
      for (std::size_t k = 0; k < made.size() && k < rings.size(); ++k) {
        Polygon& coords = created[made[k]];
        coords.reserve(rings[k].size());
        for (const auto& [x, y] : rings[k]) coords.push_back({x, y});
      }
      svg::detach(node, detached);
      counts.polygon_count += static_cast<int>(points.size());
    }
    std::size_t path_points = 0;
    for (const std::string& p : points) path_points += count_pieces(p);
    total_beziers += count_curves(commands);
    total_points += path_points;
    print_line("생성된 polygon: " + std::to_string(points.size()) + "개");
    print_line("총 점 개수: " + std::to_string(path_points) + "개");
  }

  // Runs before the nesting step so that containment is judged on final outlines, for source
  // polygons and new ones alike.
  remake_source_polygons(doc.get(), created, o, svg_path);
  if (o.remove_nested) counts.polygon_count -= remove_nested_polygons(doc.get(), created, detached);
  svg::write_document(doc.get(), output_path);
  detached.clear();

  // Points of straight segments are included in the sum, so this is a rough density and not an
  // exact count per curve. A file without curves reports 0.0 instead of dividing by zero.
  const double average =
      total_beziers > 0 ? static_cast<double>(total_points) / static_cast<double>(total_beziers) : 0.0;
  print_header("전체 통계");
  print_line("변환된 path: " + std::to_string(counts.path_count) + "개");
  print_line("생성된 polygon: " + std::to_string(counts.polygon_count) + "개");
  print_line("원본 베지어 곡선: " + std::to_string(total_beziers) + "개");
  print_line("전체 polygon 점: " + std::to_string(total_points) + "개");
  print_line("베지어당 평균 점: " + format_fixed(average, 1) + "개");
  print_line("");
  print_line(printable_line("저장됨: " + output_path.string()));
  return counts;
}

// Takes the same way in as the polygon route, but changes only the d attribute, so elements keep
// their place and other attributes. No offset, bound check or nesting step is applied here, and
// the point limit is fixed.
std::pair<std::size_t, std::size_t> simplify_svg_paths(const fs::path& svg_path,
                                                       const std::optional<fs::path>& output_path,
                                                       double bezier_samples, double line_epsilon,
                                                       std::int64_t decimals) {
  const fs::path out_path = output_path.value_or(sibling_with_suffix(svg_path, "_simplified.svg"));
  check_line_epsilon(line_epsilon);
  xml::DocPtr doc = read_svg(svg_path);
  PointBudget budget(bezier_samples, kMaxPointsPerFile);
  std::size_t processed = 0;
  std::size_t beziers = 0;
  std::size_t lines = 0;
  for (xmlNode* node : svg::element_snapshot(xmlDocGetRootElement(doc.get()))) {
    if (!svg::is_path_element(node)) continue;
    const std::optional<std::string> d = svg::attribute(node, "d");
    if (!d || d->empty()) continue;
    check_interrupt();
    ++processed;
    print_header("Path " + std::to_string(processed));
    const Path commands = parse_path_data(*d);
    budget.take(commands);
    // The second value, the chord deviation, serves the adaptive offset and is dropped here. The
    // full tolerance is passed, not the half used for outward thinning.
    const Path simplified = simplify_path_commands(commands, bezier_samples, line_epsilon).first;
    const std::string data = commands_to_path_string(simplified, decimals);
    xmlSetProp(node, reinterpret_cast<const xmlChar*>("d"), reinterpret_cast<const xmlChar*>(data.c_str()));
    // Curves are counted in the input and lines in the result, so the ratio printed at the end
    // compares before with after: 4 curves that became 30 lines give 7.5.
    beziers += count_curves(commands);
    lines += static_cast<std::size_t>(std::count_if(simplified.begin(), simplified.end(), [](const PathCommand& c) {
      return c.cmd == 'L' || c.cmd == 'l';
    }));
  }
  // Reached only when no path has thrown, so a bad path late in the file leaves an earlier output
  // untouched.
  svg::write_document(doc.get(), out_path);
  const double ratio = beziers > 0 ? static_cast<double>(lines) / static_cast<double>(beziers) : 0.0;
  print_header("전체 통계");
  print_line("원본 베지어 곡선: " + std::to_string(beziers) + "개");
  print_line("최종 직선 개수: " + std::to_string(lines) + "개");
  print_line("베지어당 직선: " + format_fixed(ratio, 1) + "개");
  print_line("");
  print_line(printable_line("저장됨: " + out_path.string()));
  return {beziers, lines};
}

}  // namespace quorvane::simplify_path
