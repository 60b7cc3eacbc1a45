/*
 * Interprets a content stream token by token and collects the paths it completes. run gathers
 * operands and the latest name until an operator arrives, and operate passes that operator to the
 * graphics state, the layer tracker, the path builder or paint. For a form, invoke goes through
 * extract_xobject_paths, which runs a fresh ContentWalk and returns its paths to be placed where
 * the Do stood. One WalkContext is shared by all these walks, so budgets, decoded form data and
 * the colour state handed over at Do span the whole page.
 */
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_walk.hpp"

#include <algorithm>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/pdf/cut_paint.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/content_diagnostics.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/content_names.hpp"

namespace quorvane::convert_pdf_svg {

namespace {

// Tokens between two calls of check_interrupt, 1,048,576 of them, with page and form tokens
// counted together.
constexpr std::size_t kPollEvery = std::size_t{1} << 20;

// What a held path costs besides its text: the string itself and its heap
// block. Many tiny paths cost more in these than in text.
constexpr std::size_t kHeldPathOverhead = sizeof(std::string) + 16;

bool is_paint(std::string_view op) {
  return op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" || op == "b" || op == "b*" || op == "s" ||
         op == "S" || op == "n";
}

// Painting operators that close the path (all but S and n).
bool closes(std::string_view op) { return op != "S" && op != "n"; }

// True when `xobj` is a form: a stream (or dictionary) whose /Subtype is the
// name /Form. A lookup error makes it no form.
bool is_form(QPDFObjectHandle xobj) {
  try {
    QPDFObjectHandle dict = xobj.isStream() ? xobj.getDict() : xobj;
    if (!dict.isDictionary()) return false;
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    return subtype.isName() && subtype.getName() == "/Form";
  } catch (const std::exception&) {
    return false;
  }
}

std::string form_name(QPDFObjectHandle form) {
  QPDFObjGen og = form.getObjGen();
  return "form XObject " + std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " R";
}

}  // namespace

std::shared_ptr<const std::string> WalkContext::form_content(QPDFObjectHandle form) {
  QPDFObjGen og = form.getObjGen();
  // Object number 0 marks a direct object, which has no identity to cache under, so its data is
  // read on every call.
  bool cacheable = og.getObj() != 0;
  if (cacheable) {
    auto it = forms_.find(og);
    if (it != forms_.end()) return it->second;
  }
  std::shared_ptr<const std::string> data;
  // The comparison guards the unsigned subtraction from wrapping. With a total of 512 MiB and 400
  // already decoded, 112 are left, so room becomes 112 rather than the 256 allowed for one stream.
  std::size_t left = limits_.max_decoded_bytes > decoded_bytes_ ? limits_.max_decoded_bytes - decoded_bytes_ : 0;
  std::size_t room = std::min(limits_.max_stream_bytes, left);
  try {
    std::string bytes = read_stream_data(form, room);
    decoded_bytes_ += bytes.size();
    data = std::make_shared<const std::string>(std::move(bytes));
  } catch (const ExtractionLimitError&) {
    // room tells which bound was hit: if it equals the stream bound, the stream itself is too
    // large, otherwise the page's total had already narrowed it.
    if (room == limits_.max_stream_bytes) {
      throw ExtractionLimitError("data of " + form_name(form) + " over the limit of " +
                                 std::to_string(limits_.max_stream_bytes) + " bytes");
    }
    throw ExtractionLimitError("decoded data of the page and its forms over the limit of " +
                               std::to_string(limits_.max_decoded_bytes) + " bytes");
  } catch (const std::exception&) {
    data = nullptr;  // unreadable: the form draws nothing
  }
  // A null result is cached too, so an unreadable form is not tried again. Cached forms add to
  // decoded_bytes_ just once, however often they are invoked.
  if (cacheable) forms_.emplace(og, data);
  return data;
}

void WalkContext::count_form_invocation() {
  // Incremented before the comparison: with a limit of 10,000, call 10,000 passes and call 10,001
  // throws.
  if (++form_invocations_ > limits_.max_form_invocations) {
    throw ExtractionLimitError("form XObjects invoked more than " + std::to_string(limits_.max_form_invocations) +
                               " times on one page");
  }
}

void WalkContext::count_form_token() {
  if (++form_tokens_ > limits_.max_form_tokens) {
    throw ExtractionLimitError("form XObjects hold more than " + std::to_string(limits_.max_form_tokens) +
                               " tokens on one page");
  }
  count_page_token();
}

void WalkContext::count_page_token() {
  if (++tokens_since_poll_ >= kPollEvery) {
    tokens_since_poll_ = 0;
    check_interrupt();
  }
}

void WalkContext::check_output(std::size_t pending) const {
  // Written as a subtraction so that a large sum cannot overflow, with the first test keeping the
  // difference from wrapping. With a limit of 100 and 30 pending, it throws once more than 70
  // bytes are held.
  if (pending > limits_.max_output_bytes || output_bytes_ > limits_.max_output_bytes - pending) {
    throw ExtractionLimitError("path data over the limit of " + std::to_string(limits_.max_output_bytes) + " bytes");
  }
}

void WalkContext::open_level() {
  if (open_levels_ >= limits_.max_nesting) {
    throw ExtractionLimitError("graphics state nested deeper than " + std::to_string(limits_.max_nesting) +
                               " levels");
  }
  ++open_levels_;
}

// Keeps the last six operands while count goes on rising: pushing 1 to 7 leaves 2 to 7 and a count
// of 7. Tests for a minimum number of operands therefore still work after older ones are dropped.
void ContentWalk::Operands::push(double d) {
  if (count < 6) {
    v[count] = d;
  } else {
    std::copy(v + 1, v + 6, v);
    v[5] = d;
  }
  ++count;
}

// Both stacks start with one base entry that belongs to the walk itself. The colour entry is
// copied from ctx.at_do, so the context must hold the caller's state before a form's walk is
// constructed.
ContentWalk::ContentWalk(WalkContext& ctx, const PageFrame& frame, Extents& extents, const Matrix& base_ctm,
                         QPDFObjectHandle xobjects, int depth, bool include_clip_paths, LayerTracker* layers)
    : ctx_(ctx),
      frame_(frame),
      extents_(extents),
      xobjects_(xobjects),
      depth_(depth),
      include_clip_paths_(include_clip_paths),
      layers_(layers),
      ctm_stack_{base_ctm},
      spot_stack_{ctx.at_do},
      builder_(frame, extents) {}

// Gives back the levels this walk left open, also when an exception ends it; the base entry was
// never counted. Three q and one Q leave three entries, so two levels are returned.
ContentWalk::~ContentWalk() { ctx_.close_levels(ctm_stack_.size() - 1); }

void ContentWalk::add_path(std::string d) {
  if (d.empty()) return;
  const std::size_t held = d.size() + kHeldPathOverhead;
  ctx_.check_output(held);
  ctx_.add_output(held);
  paths_.push_back(std::move(d));
}

void ContentWalk::run(std::string_view content) {
  ContentScanner scanner(content);
  Token tok;
  // Forms have depth 0 or more, so a negative depth marks the page's own walk, whose tokens do not
  // use up the form budget.
  const bool in_form = depth_ >= 0;
  while (scanner.next(tok)) {
    if (in_form) {
      ctx_.count_form_token();
    } else {
      ctx_.count_page_token();
    }
    switch (tok.kind) {
      case TokenKind::num:
        ops_.push(tok.num);
        break;
      case TokenKind::name:
        // Just the latest name is kept: for /OC /MC0 BDC that is MC0, the property name, and the
        // tag is overwritten.
        last_name_ = tok.text;
        break;
      case TokenKind::str:
        break;
      case TokenKind::op:
        operate(tok.text);
        // Operands and name belong to one operator, so they are dropped even after one that
        // operate does not handle. Otherwise they would leak into the next.
        ops_.count = 0;
        last_name_ = {};
        break;
    }
  }
  if (!builder_.empty()) add_path(builder_.take());  // ignores layers and a pending clip
}

void ContentWalk::operate(std::string_view op) {
  // Colour is tracked ahead of the dispatch and regardless of layer, because a colour set outside
  // a section still applies inside it.
  if (ctx_.cut_spots) {
    WalkContext::SpotState& spots = spot_stack_.back();
    if (op == "CS" || op == "cs") {
      bool cut = false;
      if (!last_name_.empty()) {
        // The name is resolved against the resources given to this walk. A colour space without a
        // name, or one that is not a listed spot, switches the flag off.
        const std::optional<std::string> spot =
            pdf::spot_colourant(QPDFObjectHandle::newName("/" + decode_name(last_name_)), resources_);
        cut = spot && ctx_.cut_spots->contains(*spot);
      }
      (op == "CS" ? spots.stroke : spots.fill) = cut;
    } else if (op == "K" || op == "RG" || op == "G") {
      // These operators select a device colour space and so end any spot colour. SCN and scn are
      // not handled, as they set a colour within the space already chosen.
      spots.stroke = false;
    } else if (op == "k" || op == "rg" || op == "g") {
      spots.fill = false;
    }
  }
  if (op == "q") {
    // May throw, so it comes before the pushes: the shared count and the stack sizes then stay in
    // step for the destructor.
    ctx_.open_level();
    Matrix top = ctm_stack_.back();
    ctm_stack_.push_back(top);
    spot_stack_.push_back(spot_stack_.back());
  } else if (op == "Q") {
    // A Q without a q of this walk is ignored, which keeps the base entry in place and stops a
    // form from popping its caller's state.
    if (ctm_stack_.size() > 1) {
      ctm_stack_.pop_back();
      spot_stack_.pop_back();
      ctx_.close_levels(1);
    }
  } else if (op == "cm") {
    if (ops_.count >= 6) {
      auto o = ops_.span();
      // Changes the top entry alone, so the matching Q brings back the matrix copied by q.
      ctm_stack_.back() = ctm_stack_.back().pre(Matrix{o[0], o[1], o[2], o[3], o[4], o[5]});
    }
  } else if (op == "BDC" || op == "BMC") {
    // Section marks are handled before the in_target test below, since a walk that is off target
    // could otherwise never enter the target layer. Form walks have no tracker and skip them.
    if (layers_) layers_->begin(op == "BDC" ? last_name_ : std::string_view());
  } else if (op == "EMC") {
    if (layers_) layers_->end();
  } else if (is_paint(op)) {
    // Wherever it stands, a painting operator ends the path under
    // construction, so that paths of two sections never run together.
    paint(op);
  } else if (layers_ && !layers_->in_target()) {
    // Outside the target layer nothing is drawn.
  } else if (builder_.apply(op, ops_.span(), ctm_stack_.back())) {
    // The growing path is not yet part of the counted output, so its size is checked on top of
    // that after each operator.
    ctx_.check_output(builder_.size());
  } else if (op == "Do") {
    // Reached on target only, so a form invoked outside the target layer is not walked at all.
    invoke(last_name_);
  } else if (op == "W" || op == "W*") {
    clip_pending_ = true;
  }
}

void ContentWalk::paint(std::string_view op) {
  if (builder_.empty()) {
    clip_pending_ = false;
    return;
  }
  if (ctx_.cut_spots) {
    // Only what is painted in a cut spot colour.
    const WalkContext::SpotState& spots = spot_stack_.back();
    const bool strokes = op == "S" || op == "s" || op == "B" || op == "B*" || op == "b" || op == "b*";
    const bool fills = op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" || op == "b" || op == "b*";
    // One matching side is enough: B with a cut colour for the stroke and another for the fill
    // keeps the path.
    if (!((strokes && spots.stroke) || (fills && spots.fill))) {
      // The rejected path still has to be taken out, or its pieces would run into the next one.
      builder_.take();
      clip_pending_ = false;
      return;
    }
  }
  if (closes(op)) builder_.close_for_fill();
  // Only n makes a pending clip a pure outline: "re W n" is left out, while "re W f" is kept
  // because it also paints.
  bool clip_only = clip_pending_ && op == "n" && !include_clip_paths_;
  std::string d = builder_.take();
  if (!clip_only) add_path(std::move(d));
  clip_pending_ = false;
}

void ContentWalk::invoke(std::string_view name) {
  if (name.empty()) return;
  QPDFObjectHandle xobj;
  try {
    if (!xobjects_.isDictionary()) return;
    xobj = xobjects_.getKey("/" + decode_name(name));
  } catch (const std::exception&) {
    return;
  }
  if (!is_form(xobj)) return;
  // An unpainted path comes out ahead of the form's paths.
  if (!builder_.empty()) add_path(builder_.take());
  // Hands the colours in force to the form, whose walk copies them when constructed. Nested forms
  // may overwrite this field later without harm, as running walks use their own stacks.
  ctx_.at_do = spot_stack_.back();
  std::vector<std::string> sub =
      extract_xobject_paths(ctx_, xobj, ctm_stack_.back(), frame_, depth_ + 1, extents_, include_clip_paths_);
  std::size_t count = sub.size();
  for (std::string& d : sub) {
    if (!d.empty()) paths_.push_back(std::move(d));  // counted when the form completed them
  }
  // A form's walk has no tracker, so this line is printed for forms the page invokes itself, with
  // the count including paths from nested forms.
  if (layers_ && count > 0) {
    const std::string* layer = layers_->current_layer_name();
    print_diagnostic("      ✓ XObject /" + latin1_to_utf8(name) + " 펼침 → path " + std::to_string(count) +
                     "개 추출 (레이어 '" + (layer ? *layer : std::string("None")) + "')");
  }
}

std::vector<std::string> extract_xobject_paths(WalkContext& ctx, QPDFObjectHandle xobj, const Matrix& ctm_at_do,
                                                const PageFrame& frame, int depth, Extents& bbox,
                                                bool include_clip_paths) {
  if (depth > ctx.limits().max_form_depth) return {};
  // Counted before the content is fetched, so empty, unreadable and cached forms use up the budget
  // too. Forms beyond the depth bound have already returned and do not.
  ctx.count_form_invocation();
  std::shared_ptr<const std::string> content = ctx.form_content(xobj);
  if (!content || content->empty()) return {};
  QPDFObjectHandle dict = xobj.getDict();

  Matrix base = ctm_at_do;
  QPDFObjectHandle matrix;
  try {
    matrix = dict.getKey("/Matrix");
  } catch (const std::exception&) {
    matrix = QPDFObjectHandle::newNull();
  }
  if (!matrix.isNull()) {
    if (!matrix.isArray()) throw ValueError("/Matrix of " + form_name(xobj) + " is not an array");
    // An array of any other length is passed over and the form is drawn with the CTM at its Do, as
    // if it had no /Matrix.
    if (matrix.getArrayNItems() == 6) {
      double v[6];
      for (int i = 0; i < 6; ++i) {
        auto number = pdf_number(matrix.getArrayItem(i));
        if (!number) throw ValueError("/Matrix of " + form_name(xobj) + " holds a non-number");
        v[i] = *number;
      }
      base = ctm_at_do.pre(Matrix{v[0], v[1], v[2], v[3], v[4], v[5]});
    }
  }

  // Names inside the form are looked up in its own /Resources. When that holds no /XObject
  // dictionary, this stays null and invoke returns without drawing.
  QPDFObjectHandle xobjects = QPDFObjectHandle::newNull();
  QPDFObjectHandle own = QPDFObjectHandle::newNull();
  try {
    QPDFObjectHandle resources = dict.getKey("/Resources");
    if (resources.isDictionary()) {
      own = resources;
      QPDFObjectHandle x = resources.getKey("/XObject");
      if (x.isDictionary()) xobjects = x;
    }
  } catch (const std::exception&) {
    xobjects = QPDFObjectHandle::newNull();
  }

  // The null tracker makes everything in the form count, since the layer was already decided at
  // its Do. The extents are the page's own, so the form's points widen them directly.
  ContentWalk walk(ctx, frame, bbox, base, xobjects, depth, include_clip_paths, nullptr);
  walk.set_resources(own);
  walk.run(*content);
  return std::move(walk.paths());
}

}  // namespace quorvane::convert_pdf_svg
