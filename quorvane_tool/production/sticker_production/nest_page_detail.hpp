#pragma once
// The nest page's shared pieces: what its reader (nest_page.cpp) and its
// scanner and explosion (nest_scan.cpp) both use.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/production/sticker_production/nest_page.hpp"

namespace quorvane::production::sticker_production::nest_detail {

using StepList = std::vector<std::pair<std::string, std::vector<double>>>;

inline const std::set<std::string_view> kPathConstruct = {"m", "l", "c", "v", "y", "h", "re"};
inline const std::set<std::string_view> kFillPaint = {"f", "F", "f*", "B", "B*", "b", "b*"};
inline const std::set<std::string_view> kStrokeOnly = {"S", "s"};
inline const std::set<std::string_view> kTextShow = {"Tj", "TJ", "'", "\""};

bool is_paint(std::string_view op);
double real_of(QPDFObjectHandle obj);
bool present(QPDFObjectHandle h);
QPDFObjectHandle xobjects_of(QPDFObjectHandle resources);
QPDFObjectHandle form_named(QPDFObjectHandle xobjs, QPDFObjectHandle operand);
QPDFObjectHandle own_resources_or(QPDFObjectHandle form, QPDFObjectHandle fallback);
// `a`, then the operators [from, to) of `b`.
Ops concat(const Ops& a, const Ops& b, std::size_t from, std::size_t to);
// The optional-content value a BDC names: its inline dictionary, or the
// entry of `resources` /Properties; null for other marked content.
QPDFObjectHandle oc_of_bdc(const pdf::Instruction& ins, QPDFObjectHandle resources);
// The layer in effect after `ops`, drawn in `base`.
std::optional<std::string> layer_after(NestContext& ctx, const Ops& ops, QPDFObjectHandle resources,
                                       const std::optional<std::string>& base);
// The layer a form is drawn in: its own /OC when that names one.
std::optional<std::string> form_layer(NestContext& ctx, QPDFObjectHandle form,
                                      const std::optional<std::string>& around);

// Marked-content nesting as a stack of the layer each level is drawn in.
class LayerStack {
 public:
  explicit LayerStack(std::optional<std::string> base) : base_(std::move(base)) {}
  const std::optional<std::string>& current() const { return stack_.empty() ? base_ : stack_.back(); }
  void step(NestContext& ctx, const pdf::Instruction& ins, QPDFObjectHandle resources) {
    if (ins.op == "BDC" || ins.op == "BMC") {
      QPDFObjectHandle oc = oc_of_bdc(ins, resources);
      std::optional<std::string> named = present(oc) ? ctx.layer_of(oc) : std::nullopt;
      stack_.push_back(named ? named : current());
    } else if (ins.op == "EMC" && !stack_.empty()) {
      stack_.pop_back();
    }
  }

 private:
  std::optional<std::string> base_;
  std::vector<std::optional<std::string>> stack_;
};

// Where a content stream is drawn: its resources, the form it belongs to
// (matrix, bbox, source), the matrix around it, the nesting depth and layer.
struct DrawScope {
  NestContext& ctx;
  QPDFObjectHandle resources;
  Matrix form_matrix;
  QPDFObjectHandle bbox;
  Matrix ctm;
  QPDFObjectHandle src;
  int depth;
  std::optional<std::string> layer;
};

// The pieces of a unit that draws one form: the form's own pieces at the
// placement that `frame` sets up, and the unit's other painting (`rest`).
std::vector<Piece> form_pieces(const DrawScope& scope, const Ops& frame, const Ops& rest, QPDFObjectHandle form,
                               const Unit& range);

}  // namespace quorvane::production::sticker_production::nest_detail
