#pragma once
// The content walk shared by the page interpreter and the form XObject
// expansion: graphics-state stack, `cm`, path construction, painting, clips
// and `Do` of forms. The page's walk gates drawing by its layer tracker; a
// form's walk has no layer test (the whole form counts as target geometry).

#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/cut_layer.hpp"

#include "quorvane_tool/mods/convert_pdf_svg/content_names.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_layers.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_limits.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_path_data.hpp"

namespace quorvane::convert_pdf_svg {

// What one page extraction has spent of its ExtractionLimits, and the forms
// it has decoded. Made by the page interpreter, shared by all its walks.
class WalkContext {
 public:
  // `limits` is borrowed and must outlive the context.
  explicit WalkContext(const ExtractionLimits& limits) : limits_(limits) {}
  WalkContext(const WalkContext&) = delete;
  WalkContext& operator=(const WalkContext&) = delete;

  const ExtractionLimits& limits() const { return limits_; }
  // The decoded data of a form, decoded once per page; null when it cannot
  // be read. ExtractionLimitError when it would pass a byte bound.
  std::shared_ptr<const std::string> form_content(QPDFObjectHandle form);
  void add_decoded(std::size_t bytes) { decoded_bytes_ += bytes; }
  void count_form_invocation();
  void count_form_token();
  // Interrupt polling and nothing else, for the page's own tokens.
  void count_page_token();
  // Fails when the path text held plus `pending` would pass the bound.
  void check_output(std::size_t pending) const;
  void add_output(std::size_t bytes) { output_bytes_ += bytes; }
  void open_level();
  void close_levels(std::size_t n) { open_levels_ -= n; }

  // With cut names set, the walks keep only the paths painted in a cut spot
  // colour (stroked in one, or filled in one), on every layer. The spots in
  // force at a form's Do reach the form's walk through `at_do`.
  const CutNames* cut_spots = nullptr;
  struct SpotState {
    bool stroke = false;
    bool fill = false;
  };
  SpotState at_do;

 private:
  const ExtractionLimits& limits_;
  std::map<QPDFObjGen, std::shared_ptr<const std::string>> forms_;
  std::size_t decoded_bytes_ = 0;
  std::size_t form_invocations_ = 0;
  std::size_t form_tokens_ = 0;
  std::size_t tokens_since_poll_ = 0;
  std::size_t output_bytes_ = 0;
  std::size_t open_levels_ = 0;
};

// One walk over a content text.
class ContentWalk {
 public:
  // `ctx`, `frame`, `extents` and `layers` are borrowed. `xobjects` is the
  // /XObject dictionary the walk's `Do` looks names up in (null: none).
  // `depth` is -1 for the page and the form depth otherwise. `layers` is the
  // page's tracker, null in a form.
  ContentWalk(WalkContext& ctx, const PageFrame& frame, Extents& extents, const Matrix& base_ctm,
              QPDFObjectHandle xobjects, int depth, bool include_clip_paths, LayerTracker* layers);
  ~ContentWalk();
  ContentWalk(const ContentWalk&) = delete;
  ContentWalk& operator=(const ContentWalk&) = delete;

  // Walks every token of `content`, then flushes an unpainted path.
  void run(std::string_view content);
  // The resources colour operators look names up in (cut-spot mode).
  void set_resources(QPDFObjectHandle resources) { resources_ = resources; }
  // The completed paths, in order.
  std::vector<std::string>& paths() { return paths_; }

 private:
  // The last six operands and how many were pushed since the last operator.
  struct Operands {
    double v[6];
    std::size_t count = 0;
    void push(double d);
    std::span<const double> span() const { return {v, count < 6 ? count : 6}; }
  };

  void operate(std::string_view op);
  void paint(std::string_view op);
  void invoke(std::string_view name);
  void add_path(std::string d);

  WalkContext& ctx_;
  const PageFrame& frame_;
  Extents& extents_;
  QPDFObjectHandle xobjects_;
  int depth_;
  bool include_clip_paths_;
  LayerTracker* layers_;
  std::vector<Matrix> ctm_stack_;
  std::vector<WalkContext::SpotState> spot_stack_;
  QPDFObjectHandle resources_ = QPDFObjectHandle::newNull();
  PathBuilder builder_;
  Operands ops_;
  std::string_view last_name_;
  bool clip_pending_ = false;
  std::vector<std::string> paths_;
};

// The paths drawn by a form XObject invoked with the CTM `ctm_at_do`, at
// nesting `depth` (0 for a form the page invokes), as path data strings in
// order, with nested forms' paths where their `Do` stands; grows `bbox`.
// Reads the form's /Matrix (applied before `ctm_at_do`) and its own
// /Resources /XObject only (never the page's); /BBox, /OC and /Group are not
// consulted and nothing is clipped. Beyond max_form_depth, or when the data
// cannot be read or is empty: no paths. A /Matrix of six entries that are
// not all numbers, or one that is no array, fails with ValueError; budgets
// fail with ExtractionLimitError. Prints nothing.
std::vector<std::string> extract_xobject_paths(WalkContext& ctx, QPDFObjectHandle xobj, const Matrix& ctm_at_do,
                                                const PageFrame& frame, int depth, Extents& bbox,
                                                bool include_clip_paths = false);

}  // namespace quorvane::convert_pdf_svg
