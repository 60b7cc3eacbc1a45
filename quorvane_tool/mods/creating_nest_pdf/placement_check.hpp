#pragma once
// The sheet's check of its own placements: every placed part's cut line, as
// the composition draws it, must lie on the outline the host nested. The cut
// line is the one the part's PDF draws (its cut layer or cut spot colour);
// for a page that draws none, the job's nesting outline on that page.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/geometry/affine.hpp"
#include "quorvane_tool/geometry/outline_fit.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/cutline_boxes.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/part_source.hpp"

namespace quorvane::creating_nest_pdf {

// The matrix from the source page's user space to the sheet's top-left frame
// (points, y down) for a part placed at (x_pt, y_pt) turned by `rot_deg`, as
// the placement writes it (the form's origin moved to its box corner, the
// `cm` numbers at six decimals).
geometry::Affine composed_page_matrix(QPDFObjectHandle src_page, double sheet_h_pt, double x_pt,
                                      double y_pt, double rot_deg);

// What a source page's placement is measured by, in its user space: the cut
// lines it draws (an explicit cut, or the fallback's stroke-only paths), and
// the job's nesting outline when the job's metadata describes this very page.
struct PageCutLines {
  std::vector<std::vector<Point>> drawn;
  bool drawn_fallback = false;  // no explicit cut: the strokes may be art
  std::optional<std::vector<Point>> job_outline;  // closed ring
  bool empty() const { return drawn.empty() && !job_outline; }
};

// Read once per source PDF.
class CutLineCache {
 public:
  // `names`: the cut layers and spot colours the sheet knows (the known
  // names and, when finishing, the settings' own).
  explicit CutLineCache(CutNames names = CutNames()) : names_(std::move(names)) {}
  const PageCutLines& of(QPDFObjectHandle src_page, const PartSource& src, OutlinePointsCache& outlines);

 private:
  CutNames names_;
  std::map<std::string, PageCutLines> lines_;
};

// How far the page's cut line, moved by `m` (composed_page_matrix), lies
// from the nested outline `ring` (sheet points). An explicit cut decides;
// without one the fallback's strokes decide when they fit, else the job's
// outline on this page. Infinite when there is nothing to measure by.
double placement_distance(const PageCutLines& lines, const geometry::Affine& m,
                          const std::vector<Point>& ring);

// The cut lines moved by `m`.
std::vector<std::vector<Point>> moved_lines(const std::vector<std::vector<Point>>& lines,
                                            const geometry::Affine& m);

}  // namespace quorvane::creating_nest_pdf
