/*
 * Works out where the written sheet puts each part's cut line and measures how far that lies from
 * the nested outline. composed_page_matrix repeats the placement's arithmetic, rounding included.
 * CutLineCache collects the lines a page can be measured by, and placement_distance moves them by
 * that matrix and picks which of them decides. The ring must be in the same top-left frame as the
 * matrix's result.
 */
#include "quorvane_tool/mods/creating_nest_pdf/placement_check.hpp"

#include <algorithm>
#include <exception>
#include <limits>

#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/anchor_correction.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/creating_nest_pdf.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/imposition.hpp"
#include "quorvane_tool/pdf/cut_paint.hpp"
#include "quorvane_tool/pdf/page_frame.hpp"

namespace quorvane::creating_nest_pdf {

namespace {

// Goes through text, so the value is the one read back from a number written at six decimals.
double six_decimals(double v) { return std::stod(format_fixed(v, 6)); }

}  // namespace

geometry::Affine composed_page_matrix(QPDFObjectHandle src_page, double sheet_h_pt, double x_pt,
                                      double y_pt, double rot_deg) {
  const geometry::Box box = source_page_box(src_page);
  geometry::Affine cm = placement_matrix(geometry::Box{0, 0, box.width(), box.height()}, sheet_h_pt,
                                         x_pt, y_pt, rot_deg);
  cm = {six_decimals(cm.a), six_decimals(cm.b), six_decimals(cm.c),
        six_decimals(cm.d), six_decimals(cm.e), six_decimals(cm.f)};
  // The placement has y up from the sheet's bottom; the flip makes it sheet_h_pt - y, so 700 on an
  // 800 pt sheet becomes 100.
  const geometry::Affine flip{1, 0, 0, -1, 0, sheet_h_pt};
  return geometry::translate(-box.min_x, -box.min_y).then(cm).then(flip);
}

const PageCutLines& CutLineCache::of(QPDFObjectHandle src_page, const PartSource& src,
                                     OutlinePointsCache& outlines) {
  auto it = lines_.find(src.pdf.string());
  if (it != lines_.end()) return it->second;
  PageCutLines lines;
  try {
    pdf::CutOutlines drawn = pdf::cut_outlines(src_page, names_);
    lines.drawn = std::move(drawn.lines);
    lines.drawn_fallback = drawn.fallback;
  } catch (const std::exception& e) {
    log_diagnostic("[creating_nest_pdf] warning: cut line of " + src.pdf.string() +
                   " not readable: " + e.what());
  }
  if (const std::optional<CutlineMeta> meta = load_cutline_bbox_pt(src.pdf, src.job_id);
      meta && anchor_meta_matches_page(src_page, *meta)) {
    const std::optional<std::vector<Point>> outline =
        load_nest_outline_points_pt(src.pdf, src.job_id, &outlines);
    std::optional<pdf::PageFrame> media;
    try {
      media = pdf::page_box(src_page, "/MediaBox");
    } catch (const std::exception&) {
    }
    if (outline && outline->size() >= 3 && media) {
      std::vector<Point> ring;
      for (const Point& p : *outline) ring.push_back(media->to_user(p));
      // Repeats the first point so that the closing edge is part of the line.
      ring.push_back(ring.front());
      lines.job_outline = std::move(ring);
    }
  }
  // Stored even when nothing was readable, so the warning appears once per PDF. Map entries do not
  // move, so references handed out earlier stay valid.
  return lines_.emplace(src.pdf.string(), std::move(lines)).first->second;
}

double placement_distance(const PageCutLines& lines, const geometry::Affine& m,
                          const std::vector<Point>& ring) {
  double distance = std::numeric_limits<double>::infinity();
  if (!lines.drawn.empty()) {
    distance = geometry::outline_fit(ring, moved_lines(lines.drawn, m)).distance;
    // An explicit cut is final even when it lies far off; the job's outline must not mask that.
    if (!lines.drawn_fallback) return distance;
  }
  // With nothing drawn the distance is still infinite here, so the job's outline is measured;
  // fallback strokes within the tolerance skip it.
  if (lines.job_outline && distance > kOutlineTolPt) {
    distance = std::min(distance, geometry::outline_fit(ring, moved_lines({*lines.job_outline}, m)).distance);
  }
  return distance;
}

std::vector<std::vector<Point>> moved_lines(const std::vector<std::vector<Point>>& lines,
                                            const geometry::Affine& m) {
  std::vector<std::vector<Point>> out;
  out.reserve(lines.size());
  for (const std::vector<Point>& line : lines) {
    std::vector<Point> moved;
    moved.reserve(line.size());
    for (const Point& p : line) moved.push_back(geometry::apply(m, p));
    out.push_back(std::move(moved));
  }
  return out;
}

}  // namespace quorvane::creating_nest_pdf
