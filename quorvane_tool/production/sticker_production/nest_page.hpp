#pragma once
// Decomposition of a nested sticker page: the placed parts (each a form
// drawn inside its own q ... Q), each cut into pieces of art or of cut lines,
// the page's loose operators (register marks) and the warnings.
//
// Content is read through the shared parser (pdf/content_parser) and every
// piece's operators write back through pdf/content_writer. A run's parse
// cache and its work budget live in a NestContext that the caller owns.

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/geometry/affine.hpp"
#include "quorvane_tool/geometry/point.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/cut_paint.hpp"

namespace quorvane::production::sticker_production {

using Matrix = geometry::Affine;
using Ops = std::vector<pdf::Instruction>;
inline constexpr Matrix IDENTITY{};

// A half-open range [first, second) of an operator list.
using Unit = std::pair<std::size_t, std::size_t>;

struct Dash {
  std::vector<double> lengths;
  double phase = 0.0;
  friend bool operator==(const Dash&, const Dash&) = default;
};

// One stroke-only path in page coordinates with its line style.
struct CutPath {
  std::vector<std::string> ops;  // "10 20 m", "20 20 l", "h"; no painting operator
  std::vector<geometry::Point> points;
  double width_pt = 1.0;
  std::optional<double> J;
  std::optional<double> j;
  std::optional<double> M;
  std::optional<Dash> dash;
  // The layer the path is drawn in (the innermost optional-content group
  // around it); none when it is drawn in no layer.
  std::optional<std::string> layer;
  // Drawn in a cut layer or a cut spot colour (not by the stroke-only rule).
  bool explicit_cut = false;
};

struct Piece {
  Ops ops;
  QPDFObjectHandle resources = QPDFObjectHandle::newNull();  // may be null or no dictionary
  Matrix form_matrix = IDENTITY;
  QPDFObjectHandle bbox = QPDFObjectHandle::newNull();  // null when the form has none
  Matrix ctm = IDENTITY;
  std::string kind = "art";
  std::vector<CutPath> cut_paths;
  double area = 0.0;
  QPDFObjectHandle src = QPDFObjectHandle::newNull();  // null when assembled by a wrapper descent
  Unit src_range{0, 0};
  // Set for an art piece of a form drawn under a clip or graphics state:
  // `ops` then set that state and draw `inner` (as its own form) by the
  // XObject name `inner_name`.
  std::shared_ptr<Piece> inner;
  std::string inner_name;
};

struct PlacedPart {
  int index = 0;
  std::vector<Piece> pieces;
  // The job the part shows: its form's /QV_Job, else the XObject name it is placed by.
  std::string job;
  // The part's placed box on the page: its form's /BBox through the form's
  // /Matrix and the placement, as four corners in page coordinates (what
  // the sheet shows of the part lies inside); empty when the form has no
  // box of four numbers.
  std::vector<geometry::Point> placed_box;
};

// How far the farthest die point of `part` lies outside its placed box (0
// when all lie inside or the part has no box), with that point.
struct BoxMiss {
  double distance = 0.0;
  geometry::Point at;
};
BoxMiss die_outside_placed_box(const PlacedPart& part, const Piece& die);

struct NestPage {
  std::vector<PlacedPart> parts;
  Ops loose;
  std::vector<std::string> warnings;
};

// Operator visits one decomposition may spend in its scans before it gives
// up with a ValueError (self-invoking or explosively shared forms).
inline constexpr std::size_t kDefaultScanBudget = std::size_t{50'000'000};

// What one run shares: each content stream parsed once, the work budget,
// the names of the cut layers and spots, whether the part being decomposed
// carries an explicit cut, the layers whose strokes stayed art.
class NestContext {
 public:
  explicit NestContext(std::size_t scan_budget = kDefaultScanBudget) : budget_(scan_budget) {}

  // Names of cut layers and cut spot colours besides the known ones
  // (blanks around and letter case aside).
  void add_cut_layer(const std::string& name) { names_.add(name); }
  // The groups the document marks as the program's cut layers, by name.
  void add_marked_cut_layers(QPDF& pdf);
  const CutNames& cut_names() const { return names_; }
  bool is_cut_layer(const std::string& name) const { return names_.contains(name); }
  // The layer name of an optional-content value (a group, or a membership
  // dictionary: its cut layer when it names one, else its first group). A
  // group marked as a cut layer makes its name a cut layer's.
  std::optional<std::string> layer_of(QPDFObjectHandle oc);

  // The document being read: what a membership dictionary hides in its
  // default configuration is drawn by no piece and is no cut.
  QPDF* doc = nullptr;
  bool hidden(QPDFObjectHandle oc) const;

  // Whether the part being decomposed draws a cut in a cut layer or spot:
  // then its other strokes are art; else its stroke-only paths outside
  // every layer are its cuts.
  bool part_has_explicit_cut = false;

  // Layers whose strokes were kept as artwork, in first-met order.
  void note_art_strokes(const std::string& layer);
  const std::vector<std::string>& art_stroke_layers() const { return art_stroke_layers_; }
  // Stroke-only paths outside layers kept as art beside an explicit cut.
  bool unlayered_art_strokes = false;
  // The cut layers and cut colours text is drawn in (text is never a cut:
  // it stays print), in first-met order.
  void note_text_in_cut(const std::string& where) {
    if (std::find(text_in_cut.begin(), text_in_cut.end(), where) == text_in_cut.end()) text_in_cut.push_back(where);
  }
  std::vector<std::string> text_in_cut;
  // An explicit cut stayed inside an art piece (drawn by a form the piece
  // could not be split from): the print layers need their check.
  bool cut_left_in_art = false;
  // Whether a form placed without other state draws an explicit cut (the
  // probe of each placement, kept per form).
  std::map<QPDFObjGen, bool> explicit_forms;
  // What each placed form draws, counted once (pdf::drawn_operator_count,
  // saturated at the budget left when it was counted).
  std::map<QPDFObjGen, std::size_t> drawn_counts;

  // The parsed operators of a stream or a page (parsed once per indirect object).
  std::shared_ptr<const Ops> ops(QPDFObjectHandle obj);
  // Charges `n` operator visits; ValueError when the budget is spent. Looks
  // at the console interrupt now and then.
  void spend(std::size_t n);
  std::size_t budget_left() const { return budget_; }

  // Forms being taken apart into pieces, outermost first: a form met again
  // on this path (one that draws itself) is not taken apart again.
  bool taking_apart(QPDFObjectHandle form) const;
  void enter_form(QPDFObjectHandle form) { forms_on_path_.push_back(form.getObjGen()); }
  void leave_form() { forms_on_path_.pop_back(); }

  std::size_t parse_count() const { return parses_; }
  // How often each indirect stream was parsed (for the benchmark).
  const std::map<QPDFObjGen, int>& parses_per_object() const { return per_object_; }

 private:
  std::map<QPDFObjGen, std::shared_ptr<const Ops>> cache_;
  std::map<QPDFObjGen, int> per_object_;
  std::size_t parses_ = 0;
  std::size_t budget_;
  std::size_t since_poll_ = 0;
  CutNames names_;
  std::vector<std::string> art_stroke_layers_;
  std::vector<QPDFObjGen> forms_on_path_;
};

// ---- operators and units

// The parsed operators of a stream, or of every content stream of a page.
Ops content_ops(QPDFObjectHandle obj);
// The matrix of six numeric operands (a /Matrix array or cm operands);
// IDENTITY for a null handle. ValueError for another count or a non-number.
Matrix matrix_of(const std::vector<QPDFObjectHandle>& operands);
Matrix matrix_of(QPDFObjectHandle array_or_null);
// sqrt(|ad - bc|), 1.0 when zero.
double matrix_scale(const Matrix& m);
// Four decimals, trailing zeros and point removed, -0 as 0.
std::string fmt4(double v);

// The top-level drawing units. A unit ends after a painting operator, a
// Do, sh, an inline image or a text show at depth zero, or a Q, EMC or ET
// that brings its group back to zero; a text object BT ... ET is never cut.
std::vector<Unit> split_units(const Ops& ops);
// `ops` without the /OC marked-content wrappers (their content stays).
Ops strip_oc(const Ops& ops);

NestPage parse_nest_page(QPDFObjectHandle page, NestContext& ctx);
NestPage parse_nest_page(QPDFObjectHandle page);

}  // namespace quorvane::production::sticker_production
