// The readers and the geometry of the offset calculator.

#include "quorvane_tool/mods/calculate_offset_pos/offset_calc.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/regex.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/xml_tree.hpp"
#include "quorvane_tool/geometry/cutline_page.hpp"
#include "quorvane_tool/geometry/svg_transform.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/page_frame.hpp"
#include "quorvane_tool/mods/calculate_offset_pos/calculate_offset_pos.hpp"

namespace quorvane::calculate_offset_pos {

namespace fs = std::filesystem;

namespace {

// The size takes digits and dots only, with width directly before height; a signed or exponent
// form does not match, and the outline is then given up.
const Regex& page_pattern() {
  static const Regex re(R"re(<pdf\s+width="([0-9.]+)"\s+height="([0-9.]+)")re");
  return re;
}
const Regex& points_pattern() {
  static const Regex re(R"re(points="([^"]+)")re");
  return re;
}
const Regex& content_box_pattern() {
  static const Regex re(
      R"re(<contentBBox\s+x="([-+0-9.eE]+)"\s+y="([-+0-9.eE]+)"\s+width="([-+0-9.eE]+)"\s+height="([-+0-9.eE]+)")re");
  return re;
}

void say(std::string_view text) { print_line(printable_line(text)); }

// The patterns let through text such as "1.2.3", so a match is not yet a number. The throw ends in
// the catch of parse_flattened_svg, which gives no outline.
double decimal(std::string_view text) {
  std::optional<double> v = parse_decimal(text);
  if (!v) throw ValueError("could not convert string to float: " + quote_text(text));
  return *v;
}

// The id of the first polygon at or below `node`, in document order.
std::string first_polygon_id(const XmlNode& node) {
  // Serves only to name a part in the refusal message; it stays empty when no polygon below has an
  // id.
  std::string id;
  if (node.name.ends_with("polygon")) id = node.attr_or("id");
  for_each_descendant(node, [&](const XmlNode& n) {
    if (id.empty() && n.name.ends_with("polygon")) id = n.attr_or("id");
  });
  return id;
}

// The turn as the host wrote it when one rotate item gives it (270 stays
// 270, 360 stays 360), else the matrix's.
double as_read(double turn, const std::vector<double>& rotates) {
  if (rotates.size() != 1) return turn;
  const double written = rotates.front();
  // The two may differ by whole turns: written 270 against a matrix turn of -90 is 360 apart,
  // remainder 0, so 270 is kept. A larger remainder means something else on the way turned the
  // part too, and the matrix decides.
  const double apart = std::remainder(written - turn, 360.0);
  if (std::abs(apart) >= 1e-6) return turn;
  return written == 0.0 ? 0.0 : written;  // no -0.0 in offset.json
}

}  // namespace

// The caller tells three outcomes apart: `read` still false means missing or unparsable, a filled
// `refused` fails the run, and a read result without items makes it remove an old offset.json.
NestedScan parse_nested_result(const fs::path& svg_path) {
  NestedScan scan;
  std::error_code ec;
  if (!fs::exists(svg_path, ec)) {
    say("[Error] Nested result file not found: " + svg_path.string());
    return scan;
  }
  XmlNode root;
  try {
    root = read_xml_file(svg_path);
  } catch (const std::exception& e) {
    say(std::string("[Error] Parsing nested_result.svg: ") + e.what());
    return scan;
  }
  scan.read = true;
  // The composition's reading of positioned polygons: pre-order, each
  // element's matrix its own transform after its ancestors', a polygon (any
  // namespace) with an id and no data-uuid placed by its matrix. A subtree
  // whose transform does not parse is passed over (said once).
  struct Item {
    const XmlNode* node;
    geometry::Affine parent;
    std::vector<double> rotates;  // the rotate items on the way, as written
  };
  // The stack holds pointers into `root`, so the tree must stay unchanged until the walk ends.
  std::vector<Item> stack{{&root, geometry::kIdentity, {}}};
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const XmlNode* node = item.node;
    const std::string transform = node->attr_or("transform");
    geometry::Affine m_here = item.parent;
    std::vector<double> rotates = std::move(item.rotates);
    // A part placed by nan or inf refuses the whole result, as the
    // composition does: its offset would be applied nowhere.
    if (holds_non_finite_number(transform)) {
      if (scan.refused.empty()) {
        // The first refusal is kept and this subtree dropped, but the walk goes on, so warnings
        // about later parts still appear.
        scan.refused = "part " + quote_text(first_polygon_id(*node)) + ": transform " + quote_text(transform) +
                       " holds a number that is not finite";
      }
      continue;
    }
    try {
      if (!transform.empty()) {
        // A point goes through the element's own matrix first, then the ancestors'. The angles are
        // gathered beside it: a group's rotate(90) over a polygon's rotate(180) leaves two, so
        // as_read falls back on the matrix.
        m_here = geometry::parse_transform_to_matrix(transform).then(item.parent);
        for (double a : geometry::rotate_angles(transform)) rotates.push_back(a);
      }
    } catch (const std::exception& e) {
      say(std::string("[Error] Parsing nested_result.svg: ") + e.what());
      continue;
    }
    const bool polygon = node->name.ends_with("polygon");
    const std::string id = polygon ? node->attr_or("id") : std::string();
    if (polygon && !node->attr_or("data-uuid").empty()) continue;  // pre-transformed, and its children
    if (!id.empty()) {
      // Overflowing on the way (translate(1e308) scale(10)).
      bool finite = true;
      for (double v : m_here.numbers()) finite = finite && std::isfinite(v);
      if (scan.refused.empty() && !finite) {
        scan.refused = "part " + quote_text(id) + " is placed at a number that is not finite";
      }
      // A turn fault costs only this part, whereas a number that is not finite refuses the whole
      // result. The children are visited in both cases.
      if (const std::optional<std::string> fault = geometry::turn_fault(m_here)) {
        say("[Warning] Skipping " + id + ": placed with " + *fault);
      } else if (finite) {
        scan.items.push_back({id, as_read(geometry::turn_degrees(m_here), rotates)});
      }
    }
    // Pushed last to first, so that the first child is popped first and the items keep document
    // order. Each child gets its own copy of the angles, so siblings do not add to each other's.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
      stack.push_back({&*it, m_here, rotates});
  }
  return scan;
}

std::optional<FlattenedOutline> parse_flattened_svg(const fs::path& svg_path) {
  std::error_code ec;
  if (!fs::exists(svg_path, ec)) {
    say("[Warning] Flattened SVG not found: " + svg_path.string());
    return std::nullopt;
  }
  try {
    const std::string text = read_regular_file(svg_path);
    auto page = page_pattern().search(text);
    if (!page) return std::nullopt;
    FlattenedOutline out;
    out.pdf_w = decimal(page->groups[1]);
    out.pdf_h = decimal(page->groups[2]);
    auto points = points_pattern().search(text);
    if (!points) return std::nullopt;
    // The flatteners write the shortest number text, exponents included (1e-05).
    const std::vector<double> n = scan_numbers(points->groups[1]);
    // Numbers are taken in pairs and an odd one at the end is dropped: "0,0 10,0 5" gives two
    // points.
    for (std::size_t i = 0; i + 1 < n.size(); i += 2) out.points.push_back({n[i], n[i + 1]});
    out.unit = svg::find_unit_transform(text);
    if (auto box = content_box_pattern().search(text)) {
      // The content box is optional: if one of its four numbers does not parse, the outline is
      // still returned and only the sticker case below is lost. It is stored by its corners: x 10,
      // y 20, width 30, height 40 becomes 10, 20, 40, 60.
      if (auto x = parse_decimal(box->groups[1]), y = parse_decimal(box->groups[2]),
          w = parse_decimal(box->groups[3]), h = parse_decimal(box->groups[4]);
          x && y && w && h) {
        out.content_box = geometry::Box{*x, *y, *x + *w, *y + *h};
      }
    }
    return out;
  } catch (const std::exception& e) {
    say(std::string("[Error] Reading flattened SVG: ") + e.what());
    return std::nullopt;
  }
}

std::vector<Point> outline_points_pt(const FlattenedOutline& outline) {
  std::vector<Point> pts;
  pts.reserve(outline.points.size());
  for (const Point& p : outline.points) {
    if (outline.unit) {
      pts.push_back({outline.unit->x_pt(p.x), outline.unit->y_pt(p.y)});
    } else {
      pts.push_back({p.x / kFallbackUnitsPerPoint, p.y / kFallbackUnitsPerPoint});
    }
  }
  return pts;
}

// Looks at the first page only. The MediaBox size travels with the placed box because
// outline_on_page compares it with the size in the metadata. `why` is written on failure alone.
std::optional<PlacedPage> read_placed_page(const fs::path& pdf, std::string* why) {
  try {
    std::shared_ptr<QPDF> doc = pdf::open_document(pdf);
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*doc).getAllPages();
    if (pages.empty()) throw ValueError("no page");
    QPDFObjectHandle page = pages.front().getObjectHandle();
    const std::optional<pdf::PlacedBox> placed = pdf::placed_box(page);
    if (!placed) throw ValueError("no /MediaBox");
    return PlacedPage{*placed, placed->media.width(), placed->media.height()};
  } catch (const std::exception& e) {
    if (why) *why = e.what();
    return std::nullopt;
  }
}

// Brings outline and box into one frame, trying three cases in order: the metadata describes this
// very page, the page is the cut box plus an even margin, or neither, where the metadata's own
// size serves as the box and the points stay as they are.
PageOutline outline_on_page(const FlattenedOutline& outline, const std::optional<PlacedPage>& page) {
  PageOutline out;
  out.points = outline_points_pt(outline);
  if (page) {
    const double bw = page->placed.width();
    const double bh = page->placed.height();
    // The MediaBox is compared, not the placed box, since the metadata is measured in the former;
    // the box handed back is still the placed one.
    if (geometry::same_page_size(page->media_w, page->media_h, outline.pdf_w, outline.pdf_h)) {
      // The metadata is in the page frame (the MediaBox's top-left, y
      // down); the form starts at the page box's top-left corner.
      for (Point& p : out.points) p = page->placed.from_corner(p);
      out.box_w = bw;
      out.box_h = bh;
      out.frame = "page";
      return out;
    }
    if (outline.content_box) {
      const geometry::Box& cut = *outline.content_box;
      if (auto m = geometry::sticker_inset_margin(bw, bh, cut.width(), cut.height())) {
        // Moves the cut box's corner to the margin: with its minimum at (50, 40) and a margin of
        // 10, the vertex (50, 40) lands on (10, 10).
        for (Point& p : out.points) p = {p.x - cut.min_x + *m, p.y - cut.min_y + *m};
        out.box_w = bw;
        out.box_h = bh;
        out.frame = "sticker";
        return out;
      }
    }
  }
  out.box_w = outline.pdf_w;
  out.box_h = outline.pdf_h;
  out.frame = "metadata";
  return out;
}

// Turns the box corners and the outline about the box centre and subtracts their smallest x and y.
// For a 100 by 50 box with an outline from (10, 5) to (90, 45) turned by 90, the box's minimum is
// (25, -25) and the outline's (30, -15), so the offset is (5, 10).
Offset calculate_offset(double pdf_w, double pdf_h, const std::vector<Point>& points_pt,
                        double rotation_angle) {
  // Without a vertex the minimum would stay infinite and reach the offset; the caller catches this
  // and skips the part.
  if (points_pt.empty()) throw ValueError("the outline has no vertex");
  const double r = rotation_angle * M_PI / 180.0;
  const double c = std::cos(r);
  const double s = std::sin(r);
  const double cx = pdf_w / 2.0;
  const double cy = pdf_h / 2.0;
  // Both calls must use the same centre and angle; the centre then cancels out in the subtraction.
  auto min_turned = [&](const auto& pts) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Offset m{inf, inf};
    for (const Point& p : pts) {
      m.x = std::min(m.x, cx + c * (p.x - cx) - s * (p.y - cy));
      m.y = std::min(m.y, cy + s * (p.x - cx) + c * (p.y - cy));
    }
    return m;
  };
  const std::vector<Point> corners{{0.0, 0.0}, {pdf_w, 0.0}, {pdf_w, pdf_h}, {0.0, pdf_h}};
  const Offset art = min_turned(corners);
  const Offset path = min_turned(points_pt);
  // Negative where the outline reaches past the box: unturned, a leftmost vertex at x -3 gives -3.
  return {path.x - art.x, path.y - art.y};
}

}  // namespace quorvane::calculate_offset_pos
