#pragma once
// The scanner of a nest page's pieces and the explosion of a form's content
// into pieces.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/pdf/cut_paint.hpp"
#include "quorvane_tool/production/sticker_production/nest_page.hpp"

namespace quorvane::production::sticker_production {

struct LineState {
  double w = 1.0;
  std::optional<double> J;
  std::optional<double> j;
  std::optional<double> M;
  std::optional<Dash> d;
  pdf::PaintColours colours;
};

// Follows a piece's operators: whether it draws art (images, fills, text,
// shadings, strokes that are no cut), whether it draws cut lines, and each
// cut path in page coordinates with the layer it is drawn in
// (optional-content blocks and forms tagged /OC; `layer` is the one in
// effect where `ops` are drawn). A path painted in a cut layer or a cut
// spot is a cut; other stroke-only paths are cuts only outside every layer
// of a part without such a cut. Forms are followed with the graphics state
// of their Do; a form already being followed is not entered again.
class PieceScan {
 public:
  explicit PieceScan(NestContext& ctx) : ctx_(ctx) {}
  void run(const Ops& ops, QPDFObjectHandle resources, const Matrix& ctm, int depth = 0,
           const LineState& initial = {}, const std::optional<std::string>& layer = std::nullopt);
  static CutPath emit(const std::vector<std::pair<std::string, std::vector<double>>>& cur, const Matrix& ctm,
                      const LineState& gs, bool closing);

  bool art = false;
  bool stroke = false;
  std::vector<CutPath> paths;
  // Some path is painted in a cut layer or a cut spot colour.
  bool explicit_cut = false;
  // The painting operators of `ops` (by index, top level only) that draw a
  // cut, with what draws their art part alone ("n" when nothing is art).
  struct Rewrite {
    std::size_t at = 0;
    std::string op;
    bool explicit_cut = false;  // a cut layer's or a cut spot's, not by the stroke-only rule
  };
  std::vector<Rewrite> rewrites;
  // Cut paths drawn inside forms, which no rewrite of `ops` takes out.
  std::size_t nested_cuts = 0;
  // Layers whose stroke-only paths stayed art.
  std::vector<std::string> art_layers;
  // Only find out whether anything is drawn as an explicit cut (no paths kept).
  bool probe = false;
  // Something was drawn in optional content the document hides (and left out).
  bool hidden_drawing = false;

 private:
  void paint(const std::string& op, std::size_t at, int depth, const Matrix& ctm, const LineState& gs,
             const std::optional<std::string>& layer, std::vector<std::pair<std::string, std::vector<double>>>& cur);

  NestContext& ctx_;
  std::vector<QPDFObjGen> entered_;
};

// `ops` with the scan's rewrites applied (only those of explicit cuts with
// `explicit_only`): what its art alone draws.
Ops without_cuts(const Ops& ops, const PieceScan& scan, bool explicit_only = false);


double bbox_area(const std::vector<CutPath>& paths);

// The pieces of one form's content (or of a wrapper's inner operators),
// drawn in `layer`. A unit that only strokes is a cut piece when its paths
// lie in no layer or in cut layers; strokes in any other layer are artwork.
std::vector<Piece> explode(NestContext& ctx, const Ops& ops, QPDFObjectHandle resources, const Matrix& form_matrix,
                           QPDFObjectHandle bbox, const Matrix& ctm, QPDFObjectHandle src, int depth = 0,
                           const std::optional<std::string>& layer = std::nullopt);

}  // namespace quorvane::production::sticker_production
