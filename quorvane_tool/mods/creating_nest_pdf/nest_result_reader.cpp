/*
 * Turns the SVG of a nesting run into a list of placed parts and reads its view box. Polygons are
 * tried first, with the transforms of their ancestors carried down the tree; nested groups with a
 * source id are read only when no polygon gave a part. Two kinds of error run through both passes:
 * an attribute that does not parse can become a warning that costs one element, while a number
 * that is not finite is meant to refuse the whole result. The number checks therefore come before
 * the parsing, so that the graver error is the one raised.
 */
#include "quorvane_tool/mods/creating_nest_pdf/nest_result_reader.hpp"

#include <cmath>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane::creating_nest_pdf {

namespace {

bool is_polygon(const XmlNode& n) { return n.name.ends_with("polygon"); }

// The part an element places, for messages: its own id, else the first
// polygon's below it.
std::string part_named(const XmlNode& node) {
  auto own = [](const XmlNode& n) { return n.attr_or("data-uuid", n.attr_or("id")); };
  if (is_polygon(node) && !own(node).empty()) return own(node);
  // A group's source id wins over the ids of polygons below it, as it is also what group_pass
  // stores as the part's src_path.
  if (std::string source = node.attr_or("data-source-id"); !source.empty()) return source;
  std::string who;
  for_each_descendant(node, [&](const XmlNode& n) {
    if (who.empty() && is_polygon(n)) who = own(n);
  });
  if (who.empty()) who = own(node);
  return who.empty() ? "<" + node.name + ">" : who;
}

// An attribute that holds nan, inf or a number beyond the double range
// refuses the whole result: the part would be placed nowhere.
void require_finite_text(const XmlNode& node, const char* attribute, const std::string& text) {
  if (holds_non_finite_number(text)) {
    throw NotFiniteError("part " + quote_text(part_named(node)) + ": " + attribute + " " + quote_text(text) +
                         " holds a number that is not finite");
  }
}

// Placements that overflow on the way (translate(1e308) scale(10)).
void require_finite_part(const XmlNode& node, const NestPart& part) {
  const Affine& m = part.placing;
  bool finite = std::isfinite(part.tx) && std::isfinite(part.ty) && std::isfinite(part.rotation) &&
                std::isfinite(part.offx) && std::isfinite(part.offy);
  for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) finite = finite && std::isfinite(v);
  // Parts from group_pass have no points, so this loop passes for them and the matrix alone
  // decides.
  for (const Point& p : part.points) finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
  if (!finite) {
    throw NotFiniteError("part " + quote_text(part_named(node)) + " is placed at a number that is not finite");
  }
}

// `data-rotation` as a number: blanks around it allowed, nothing else.
double rotation_of(const XmlNode& node, const std::string& text) {
  require_finite_text(node, "data-rotation", text);
  std::optional<double> v = parse_decimal(strip(text));
  if (!v || !std::isfinite(*v))
    throw ValueError("could not convert string to float: " + quote_text(text));
  return *v;
}

// Pre-order over the tree, the accumulated matrix carried down. An explicit
// stack: the depth of the document is the host's to choose.
// With `warnings`, an element whose attribute does not parse is left out
// (its subtree with it) and named there; without, the error passes on.
void polygon_pass(const XmlNode& root, std::vector<NestPart>& out,
                  std::vector<std::string>* warnings) {
  struct Item {
    const XmlNode* node;
    Affine parent;
  };
  std::vector<Item> stack{{&root, geometry::kIdentity}};
  while (!stack.empty()) {
    // Copied, not bound by reference: pop_back destroys the stack entry while node and m_parent
    // are still needed.
    const auto [node, m_parent] = stack.back();
    stack.pop_back();
    Affine m_here = m_parent;
    const std::string transform = node->attr_or("transform");
    try {
      require_finite_text(*node, "transform", transform);
      // The element's own matrix applies first, then the parent's, as SVG nests them: x = 1 under
      // scale(2) inside translate(10) lands at 12.
      if (!transform.empty()) m_here = parse_transform_to_matrix(transform).then(m_parent);

      if (is_polygon(*node)) {
        const std::string uuid = node->attr_or("data-uuid");
        const std::string id = node->attr_or("id");
        // A polygon with data-uuid counts as already placed: its points are taken as written,
        // m_here is not stored, and only data-rotation (0 when missing) is recorded. Its children
        // are never visited.
        if (!uuid.empty()) {
          NestPart part;
          require_finite_text(*node, "points", node->attr_or("points"));
          part.points = parse_points_attr(node->attr_or("points"));
          if (part.points.empty()) continue;  // and not its children
          part.src_path = uuid;
          part.rotation = rotation_of(*node, node->attr_or("data-rotation", "0"));
          part.pre_transformed = true;
          require_finite_part(*node, part);
          out.push_back(std::move(part));
          continue;
        }
        if (!id.empty()) {
          NestPart part;
          // The offset is the corner of the box under the element's own transform, without the
          // ancestors. Points (0,0) (10,0) (10,5) with translate(3,4) inside translate(100,0) give
          // offx 3 and offy 4, while placing holds both moves. Unlike the data-uuid case, the walk
          // goes on into the children.
          const Affine m_elem = parse_transform_to_matrix(transform);
          require_finite_text(*node, "points", node->attr_or("points"));
          part.points = parse_points_attr(node->attr_or("points"));
          if (part.points.empty()) continue;
          const Box box = bbox_of_polygon_points_with_transform(part.points, m_elem);
          part.src_path = id;
          part.offx = box.min_x;
          part.offy = box.min_y;
          const XyRot xr = matrix_to_xyrot(m_here);
          part.tx = xr.x;
          part.ty = xr.y;
          part.rotation = xr.rot_deg;
          part.placing = m_here;
          require_finite_part(*node, part);
          out.push_back(std::move(part));
        }
      }
    } catch (const ValueError& e) {
      if (!warnings) throw;
      // Only a subtree with polygons loses parts here.
      bool holds_polygon = is_polygon(*node);
      for_each_descendant(
          *node, [&](const XmlNode& n) { holds_polygon = holds_polygon || is_polygon(n); });
      // Tested before the kind of error, so with `warnings` even a non-finite transform on an
      // element without polygons is passed over silently. If no part is found, group_pass still
      // reads that subtree.
      if (!holds_polygon) continue;
      if (dynamic_cast<const NotFiniteError*>(&e)) throw;
      std::string who = node->attr_or("data-uuid");
      if (who.empty()) who = node->attr_or("id");
      warnings->push_back("<" + node->name + (who.empty() ? "" : " " + quote_text(who)) +
                          ">: " + e.what());
      continue;
    }
    // Pushed in reverse so that the first child is popped first, which keeps the parts in document
    // order.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
      stack.push_back({&*it, m_here});
  }
}

// Reads a g with data-source-id directly inside another g. Only these two transforms count:
// translate(5,0) in translate(100,0) places at x = 105, whatever stands further up.
void group_pass(const XmlNode& root, std::vector<NestPart>& out,
                std::vector<std::string>* warnings) {
  for_each_descendant(root, [&](const XmlNode& parent) {
    if (!parent.is_svg("g")) return;
    for (const XmlNode& child : parent.children) {
      if (!child.is_svg("g")) continue;
      const std::string source = child.attr_or("data-source-id");
      if (source.empty()) continue;
      try {
        // The parent's transform is checked and parsed once for each child, so an error there
        // names the part it affects, and with `warnings` every such child gets its own entry.
        require_finite_text(child, "transform", parent.attr_or("transform"));
        require_finite_text(child, "transform", child.attr_or("transform"));
        const Affine mp = parse_transform_to_matrix(parent.attr_or("transform"));
        const Affine placing = parse_transform_to_matrix(child.attr_or("transform")).then(mp);
        const XyRot xr = matrix_to_xyrot(placing);
        NestPart part;
        part.placing = placing;
        part.src_path = source;
        part.tx = xr.x;
        part.ty = xr.y;
        part.rotation = xr.rot_deg;
        require_finite_part(child, part);
        out.push_back(std::move(part));
      } catch (const NotFiniteError&) {
        // Must stand before the ValueError handler, which would also catch this derived type and
        // reduce it to a warning.
        throw;
      } catch (const ValueError& e) {
        if (!warnings) throw;
        warnings->push_back("<g " + quote_text(source) + ">: " + e.what());
      }
    }
  });
}

}  // namespace

// The prefix is fixed, whatever path the tree was read from.
NotFiniteError::NotFiniteError(const std::string& message) : ValueError("nested_result.svg: " + message) {}

std::vector<NestPart> parse_svg_nesting(const XmlNode& root, std::vector<std::string>* warnings) {
  std::vector<NestPart> parts;
  polygon_pass(root, parts, warnings);
  // The two passes never mix: one polygon part is enough to leave all groups unread. Warnings of
  // the first pass stay in the list when the second one runs.
  if (parts.empty()) group_pass(root, parts, warnings);
  return parts;
}

// Strict reading: the first error raised ends it and no parts are returned.
std::vector<NestPart> parse_svg_nesting(const XmlNode& root) {
  return parse_svg_nesting(root, nullptr);
}

std::vector<NestPart> parse_svg_nesting(const std::filesystem::path& svg_path,
                                        std::vector<std::string>* warnings) {
  return parse_svg_nesting(read_xml_file(svg_path), warnings);
}

// A missing view box, or one without exactly four numbers such as "0 0 100", gives a default
// ViewBox instead of an error; only a non-finite number throws.
ViewBox parse_viewbox(const XmlNode& root) {
  std::string vb = root.attr_or("viewBox");
  if (vb.empty()) vb = root.attr_or("viewbox");
  if (vb.empty()) return {};
  if (holds_non_finite_number(vb)) {
    throw NotFiniteError("viewBox " + quote_text(vb) + " holds a number that is not finite");
  }
  const std::vector<double> n = scan_numbers(vb);
  if (n.size() != 4) return {};
  return {n[0], n[1], n[2], n[3]};
}

ViewBox parse_viewbox(const std::filesystem::path& svg) {
  return parse_viewbox(read_xml_file(svg));
}

}  // namespace quorvane::creating_nest_pdf
