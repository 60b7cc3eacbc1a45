// The readers and the geometry of the offset calculator.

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
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/page_frame.hpp"
#include "quorvane_tool/mods/calculate_offset_pos/calculate_offset_pos.hpp"

namespace quorvane::calculate_offset_pos {

namespace fs = std::filesystem;

namespace {

const Regex& rotate_pattern() {
  static const Regex re(R"re(rotate\s*\(\s*([-0-9.]+)\s*\))re");
  return re;
}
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

// The first SVG polygon below `group`, in document order.
const XmlNode* first_polygon(const XmlNode& group) {
  const XmlNode* found = nullptr;
  for_each_descendant(group, [&](const XmlNode& n) {
    if (!found && n.is_svg("polygon")) found = &n;
  });
  return found;
}

double decimal(std::string_view text) {
  std::optional<double> v = parse_decimal(text);
  if (!v) throw ValueError("could not convert string to float: " + quote_text(text));
  return *v;
}

}  // namespace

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
  for_each_descendant(root, [&](const XmlNode& g) {
    if (!g.is_svg("g")) return;
    double rotation = 0.0;
    // The match views into this text: it must outlive the match.
    const std::string transform = g.attr_or("transform");
    const std::optional<Regex::Match> m = rotate_pattern().search(transform);
    if (m) {
      try {
        rotation = decimal(m->groups[1]);
      } catch (const std::exception& e) {
        // One bad group loses only itself.
        say(std::string("[Error] Parsing nested_result.svg: ") + e.what());
        return;
      }
    }
    const XmlNode* polygon = first_polygon(g);
    if (!polygon) return;
    // A part placed by nan or inf refuses the whole result, as the
    // composition does: its offset would be applied nowhere.
    if (scan.refused.empty() && holds_non_finite_number(transform)) {
      scan.refused = "part " + quote_text(polygon->attr_or("id")) + ": transform " + quote_text(transform) +
                     " holds a number that is not finite";
    }
    // An unrotated part is its own polygon's group, placed by its transform.
    if (rotation == 0.0) {
      // A turn this reading cannot take (rotate about a point, a matrix)
      // is no unrotated part.
      const bool other_turn = (!m && transform.find("rotate") != std::string::npos) ||
                              transform.find("matrix") != std::string::npos ||
                              transform.find("skew") != std::string::npos;
      const bool own = std::any_of(g.children.begin(), g.children.end(),
                                   [&](const XmlNode& c) { return &c == polygon; });
      if (strip(transform).empty() || other_turn || !own) return;
    }
    const std::string id = polygon->attr_or("id");
    if (id.empty()) return;
    scan.items.push_back({id, rotation});
  });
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
    for (std::size_t i = 0; i + 1 < n.size(); i += 2) out.points.push_back({n[i], n[i + 1]});
    out.unit = svg::find_unit_transform(text);
    if (auto box = content_box_pattern().search(text)) {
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

PageOutline outline_on_page(const FlattenedOutline& outline, const std::optional<PlacedPage>& page) {
  PageOutline out;
  out.points = outline_points_pt(outline);
  if (page) {
    const double bw = page->placed.width();
    const double bh = page->placed.height();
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

Offset calculate_offset(double pdf_w, double pdf_h, const std::vector<Point>& points_pt,
                        double rotation_angle) {
  if (points_pt.empty()) throw ValueError("the outline has no vertex");
  const double r = rotation_angle * M_PI / 180.0;
  const double c = std::cos(r);
  const double s = std::sin(r);
  const double cx = pdf_w / 2.0;
  const double cy = pdf_h / 2.0;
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
  return {path.x - art.x, path.y - art.y};
}

}  // namespace quorvane::calculate_offset_pos
