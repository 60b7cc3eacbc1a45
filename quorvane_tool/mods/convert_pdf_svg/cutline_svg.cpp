/*
 * Builds the SVG document of a page's cut line as a small element tree and turns it into text. The
 * page's box is first read from the PDF again, and a failure there only leaves out the offset
 * block. The kept paths are then moved to the origin, measured in points and, last, scaled as they
 * are drawn, with the metadata placed before them. Adding a child may move its siblings in memory,
 * so each element is completed before the next one is added beside it.
 */
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include "quorvane_tool/mods/convert_pdf_svg/cutline_svg.hpp"

#include <qpdf/QPDF.hh>

#include <cmath>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/pdf/document.hpp"

namespace quorvane::convert_pdf_svg {

namespace {

std::string f6(double v) { return format_fixed(v, 6); }

// The larger of `floor` and `v`; `floor` also for NaN.
double at_least(double floor, double v) { return v > floor ? v : floor; }

// Recurses through the children in order. Attribute values are escaped but names are written as
// they stand, so they must be valid XML names.
void write_element(std::string& out, const XmlElement& el, int depth) {
  out.append(static_cast<std::size_t>(2 * depth), ' ');
  out += '<';
  out += el.name;
  for (const auto& [name, value] : el.attributes) {
    out += ' ';
    out += name;
    out += "=\"";
    xml::append_escaped_attribute(out, value);
    out += '"';
  }
  if (el.children.empty()) {
    out += "/>\n";
    return;
  }
  out += ">\n";
  for (const XmlElement& c : el.children) write_element(out, c, depth + 1);
  out.append(static_cast<std::size_t>(2 * depth), ' ');
  out += "</";
  out += el.name;
  out += ">\n";
}

// The synthesis info's keys written on `cutlineSource`, under their attribute names.
constexpr std::pair<std::string_view, std::string_view> kSourceExtras[] = {
    {"dpi", "dpi"}, {"coverage", "coverage"}, {"islands", "islands"},
    {"merge", "merge"}, {"points", "vertex_count"}};

}  // namespace

XmlElement& XmlElement::add(std::string child_name) {
  children.push_back(XmlElement{std::move(child_name), {}, {}});
  return children.back();
}

XmlElement& XmlElement::set(std::string attr, std::string value) {
  // Appends without looking for an earlier attribute of that name; setting one twice would write
  // it twice, which XML forbids.
  attributes.emplace_back(std::move(attr), std::move(value));
  return *this;
}

const XmlElement* XmlElement::child(std::string_view child_name) const {
  for (const XmlElement& c : children) {
    // Looks at direct children only and returns the first match. The pointer goes stale once
    // another child is added.
    if (c.name == child_name) return &c;
  }
  return nullptr;
}

const std::string* XmlElement::attribute(std::string_view attr) const {
  for (const auto& [name, value] : attributes) {
    if (name == attr) return &value;
  }
  return nullptr;
}

std::string cutline_svg_text(const XmlElement& root) {
  std::string out;
  write_element(out, root, 0);
  return out;
}

void append_offset_info(XmlElement& metadata, const OffsetInfoInput& in) {
  XmlElement& info = metadata.add("offsetInfo");
  info.set("note", "Offset between cutline and all content");
  const double r = in.ratio;

  const double ci_x = in.bbox.min_x;
  const double ci_y = in.pdf_height - in.bbox.max_y;
  const double ci_width = in.bbox.max_x - in.bbox.min_x;
  const double ci_height = in.bbox.max_y - in.bbox.min_y;
  info.add("cutlineBBox")
      .set("x", f6(ci_x))
      .set("y", f6(ci_y))
      .set("width", f6(ci_width))
      .set("height", f6(ci_height))
      .set("artboard_x", f6((ci_x - in.min_x) * r))
      .set("artboard_y", f6((ci_y - in.min_y) * r));

  const ContentBox& a = in.all_content;
  const double ai_x = a.min_x;
  const double ai_y = in.pdf_height - a.max_y;
  // Artboard values subtract the drawing's origin and then scale, as the paths do: x 30 with min_x
  // 10 and ratio 2 gives 40.
  info.add("allContentBBox")
      .set("x", f6(ai_x))
      .set("y", f6(ai_y))
      .set("width", f6(a.max_x - a.min_x))
      .set("height", f6(a.max_y - a.min_y))
      .set("artboard_x", f6((ai_x - in.min_x) * r))
      .set("artboard_y", f6((ai_y - in.min_y) * r));

  // A negative x means the cut line starts left of the content: 10 - 30 = -20.
  const double off_x = ci_x - ai_x;
  const double off_y = ci_y - ai_y;
  const double off_x_mm = off_x * kMmPerPoint;
  const double off_y_mm = off_y * kMmPerPoint;
  info.add("offset")
      .set("x", f6(off_x))
      .set("y", f6(off_y))
      .set("x_mm", f6(off_x_mm))
      .set("y_mm", f6(off_y_mm))
      .set("note", "Position of cutline relative to all content origin (AI coords in pt and mm)");
  info.add("offsetScaled")
      .set("x", f6(off_x * r))
      .set("y", f6(off_y * r))
      .set("x_mm", f6(off_x_mm * r))
      .set("y_mm", f6(off_y_mm * r))
      .set("scale", f6(r));

  // Without a silhouette neither of its two elements is written. The delta compares centres, not
  // corners: a silhouette from x 0 to 100 and a cut line from 10 to 80 have centres 50 and 45, so
  // x is 5.
  if (in.silhouette_bbox) {
    const geometry::Box& s = *in.silhouette_bbox;
    const double si_x = s.min_x;
    const double si_y = in.pdf_height - s.max_y;
    const double si_w = s.max_x - s.min_x;
    const double si_h = s.max_y - s.min_y;
    const double sil_cx = si_x + si_w / 2.0;
    const double sil_cy = si_y + si_h / 2.0;
    info.add("silhouetteBBox")
        .set("x", f6(si_x))
        .set("y", f6(si_y))
        .set("width", f6(si_w))
        .set("height", f6(si_h))
        .set("cx", f6(sil_cx))
        .set("cy", f6(sil_cy));
    const double cut_cx = ci_x + ci_width / 2.0;
    const double cut_cy = ci_y + ci_height / 2.0;
    info.add("silhouetteDelta").set("x", f6(sil_cx - cut_cx)).set("y", f6(sil_cy - cut_cy));
  }
}

XmlElement cutline_svg_tree(const CutlineSvgInput& in, const std::optional<ContentBox>& all_content) {
  const double ratio = in.ratio;
  // Reversed media box corners give a negative size; the page is the same.
  const double pdf_width = std::fabs(in.W);
  const double pdf_height = std::fabs(in.H);

  // The drawing's origin and size; without a box the page stands in, with
  // exact zeros (so the translation is written without a minus sign).
  double min_x = 0.0, min_y = 0.0, w = pdf_width, h = pdf_height;
  double dx = 0.0, dy = 0.0;
  if (in.bbox) {
    min_x = in.bbox->min_x;
    min_y = in.bbox->min_y;
    // A lone horizontal line has height 0, and the floor keeps the drawing's size above zero. It
    // is the smallest size that six decimals still show as nonzero.
    w = at_least(0.000001, in.bbox->max_x - min_x);
    h = at_least(0.000001, in.bbox->max_y - min_y);
    // For a box that starts at 0 this yields -0.0, which is written as -0.000000 and is part of
    // the exact text.
    dx = -min_x;
    dy = -min_y;
  }
  // Needed a second time because a small, zero or NaN ratio can undo the first floor.
  const double scaled_w = at_least(0.000001, w * ratio);
  const double scaled_h = at_least(0.000001, h * ratio);

  std::vector<std::string> moved;
  moved.reserve(in.kept_ds.size());
  // Moving comes before scaling, since dx and dy are in points: x 30 with min_x 10 and ratio 2
  // ends at 40. The order of `kept_ds` is kept, so area index i belongs to drawn path i.
  for (const std::string& d : in.kept_ds) moved.push_back(translate_d(d, dx, dy));

  std::vector<PathArea> areas;
  areas.reserve(moved.size());
  double total_signed = 0.0, total_abs = 0.0;
  for (const std::string& d : moved) {
    // May throw for a path that cannot be measured; that happens before any element exists, so no
    // partial tree is returned.
    areas.push_back(compute_path_area_pt2(d, kAreaStepsPerCurve));
    total_signed += areas.back().signed_pt2;
  }
  // Sums absolute areas path by path, so opposite directions do not cancel: +100 and -30 give 130
  // here but 70 in the signed total.
  for (const PathArea& a : areas) total_abs += a.abs_pt2;
  // Areas grow with the square of the scale: at ratio 2, 50 square points are 200 square units.
  const double ratio2 = ratio * ratio;

  XmlElement root{"svg", {}, {}};
  root.set("xmlns", std::string(kSvgNamespace))
      .set("version", "1.1")
      .set("viewBox", "0 0 " + f6(scaled_w) + " " + f6(scaled_h))
      .set("width", f6(scaled_w))
      .set("height", f6(scaled_h));

  {
    // The block ends the use of `meta` before `root` takes its paths, as those additions may move
    // the metadata element.
    XmlElement& meta = root.add("metadata");
    meta.add("pdf").set("width", f6(pdf_width)).set("height", f6(pdf_height));
    meta.add("contentBBox")
        .set("x", f6(min_x))
        .set("y", f6(min_y))
        .set("width", f6(w))
        .set("height", f6(h));
    // Writing 0.0 - min_x gives a plain 0.000000 at zero, unlike dx. On a page 100 wide, a box
    // from 10 to 70 gives left -10 and right 30.
    meta.add("margins")
        .set("note", "Based on content (Illustrator style)")
        .set("left", f6(0.0 - min_x))
        .set("top", f6(0.0 - min_y))
        .set("right", f6(pdf_width - min_x - w))
        .set("bottom", f6(pdf_height - min_y - h));
    meta.add("difference").set("width", f6(pdf_width - w)).set("height", f6(pdf_height - h));
    meta.add("transform").set("scale", f6(ratio)).set("translate", f6(dx) + ", " + f6(dy));

    XmlElement& source = meta.add("cutlineSource");
    source.set("type", in.cutline_source);
    if (in.cutline_info.is_object() && !in.cutline_info.empty()) {
      // The table fixes the attribute order, whatever the order in the object. Absent keys are
      // skipped, and `points` appears as `vertex_count`.
      for (const auto& [key, attr] : kSourceExtras) {
        auto it = in.cutline_info.find(std::string(key));
        if (it != in.cutline_info.end()) source.set(std::string(attr), text_form(*it));
      }
    }

    XmlElement& path_areas = meta.add("pathAreas");
    path_areas.set("total_signed_pt2", f6(total_signed))
        .set("total_abs_pt2", f6(total_abs))
        .set("total_signed_mm2", f6(total_signed * kMm2PerPoint2))
        .set("total_abs_mm2", f6(total_abs * kMm2PerPoint2))
        .set("total_svg_units2", f6(total_abs * ratio2));
    for (std::size_t i = 0; i < areas.size(); ++i) {
      const PathArea& a = areas[i];
      path_areas.add("path")
          .set("index", std::to_string(i))
          .set("signed_pt2", f6(a.signed_pt2))
          .set("abs_pt2", f6(a.abs_pt2))
          .set("signed_mm2", f6(a.signed_pt2 * kMm2PerPoint2))
          .set("abs_mm2", f6(a.abs_pt2 * kMm2PerPoint2))
          .set("svg_units2", f6(a.abs_pt2 * ratio2));
    }

    // Both boxes are needed, as the offset is the distance between them; a page standing in for
    // the cut-line box does not count.
    if (all_content && in.bbox) {
      append_offset_info(meta, OffsetInfoInput{*in.bbox, *all_content, in.silhouette_bbox, min_x,
                                               min_y, pdf_height, ratio});
    }
  }

  // The line is 0.05 points wide on the page, so it scales with the drawing: 0.1 units at ratio 2.
  const std::string stroke_width = f6(0.05 * ratio);
  for (const std::string& d : moved) {
    root.add("path")
        .set("id", in.job_id)
        .set("d", scale_path_d(d, ratio))
        .set("fill", "none")
        .set("stroke", "black")
        .set("stroke-width", stroke_width);
  }
  return root;
}

XmlElement build_cutline_svg(const CutlineSvgInput& in) {
  std::optional<ContentBox> all_content;
  // Only the opening and reading of the PDF are guarded. An exception from building the tree
  // passes on to the caller, since without measured paths there is no document.
  try {
    auto pdf = pdf::open_document(in.pdf_path);
    all_content = get_all_content_bbox(*pdf, in.page_idx, in.layer_name);
  } catch (const std::exception& e) {
    print_line("  ! 전체 콘텐츠 bbox 계산 실패: " + printable_line(e.what()));
  }
  return cutline_svg_tree(in, all_content);
}

}  // namespace quorvane::convert_pdf_svg
