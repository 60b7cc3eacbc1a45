#include "quorvane_tool/mods/nest_pdf/source_layers.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/page_frame.hpp"

namespace quorvane::nest_pdf {

namespace {

using pdf::Instruction;

bool is_one_of(std::string_view op, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), op) != set.end();
}

bool is_path_construction(std::string_view op) { return is_one_of(op, {"m", "l", "c", "v", "y", "h", "re"}); }
bool is_path_paint(std::string_view op) {
  return is_one_of(op, {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "n"});
}
bool is_single_state(std::string_view op) {
  return is_one_of(op, {"w", "J", "j", "M", "d", "ri", "i", "Tc", "Tw", "Tz", "TL", "Tf", "Tr", "Ts"});
}
bool is_fill_colour(std::string_view op) { return is_one_of(op, {"cs", "sc", "scn", "g", "rg", "k"}); }
bool is_stroke_colour(std::string_view op) { return is_one_of(op, {"CS", "SC", "SCN", "G", "RG", "K"}); }
bool draws(const Instruction& ins) {
  const std::string& op = ins.op;
  return ins.is_inline_image() || (is_path_paint(op) && op != "n") ||
         is_one_of(op, {"Do", "sh", "Tj", "TJ", "'", "\""});
}

Instruction bare(std::string op) { return Instruction{{}, std::move(op), std::nullopt}; }

// The graphics state one q level set up: what a piece starting inside it
// must repeat. Singletons and colours keep their last setting only, so a
// long run of colour changes does not grow it.
struct StateLevel {
  std::vector<Instruction> sequence;  // cm, gs and clipping paths, in order
  std::map<std::string, Instruction> singles;
  std::vector<Instruction> fill, stroke;

  void colour(std::vector<Instruction>& group, const Instruction& ins, bool component_only) {
    if (component_only) {
      std::erase_if(group, [](const Instruction& i) {
        return is_one_of(i.op, {"sc", "scn", "SC", "SCN"});
      });
    } else {
      group.clear();
    }
    group.push_back(ins);
  }

  void add(const Instruction& ins) {
    const std::string& op = ins.op;
    if (is_single_state(op)) {
      singles.insert_or_assign(op, ins);
    } else if (is_fill_colour(op)) {
      colour(fill, ins, op == "sc" || op == "scn");
    } else if (is_stroke_colour(op)) {
      colour(stroke, ins, op == "SC" || op == "SCN");
    } else {
      sequence.push_back(ins);
    }
  }

  void emit(std::vector<Instruction>& out) const {
    out.insert(out.end(), sequence.begin(), sequence.end());
    for (const auto& [op, ins] : singles) out.push_back(ins);
    out.insert(out.end(), fill.begin(), fill.end());
    out.insert(out.end(), stroke.begin(), stroke.end());
  }
};

// Follows the graphics state over the whole content, inside blocks and out,
// as the page draws it.
class StateTracker {
 public:
  StateTracker() : levels_(1) {}

  std::vector<Instruction> prefix() const {
    std::vector<Instruction> out;
    for (std::size_t i = 0; i < levels_.size(); ++i) {
      if (i > 0) out.push_back(bare("q"));
      levels_[i].emit(out);
    }
    if (in_text_) out.push_back(bare("BT"));
    return out;
  }

  void follow(const Instruction& ins) {
    const std::string& op = ins.op;
    if (op == "q") {
      levels_.emplace_back();
    } else if (op == "Q") {
      if (levels_.size() > 1) levels_.pop_back();
    } else if (op == "BT") {
      in_text_ = true;
    } else if (op == "ET") {
      in_text_ = false;
    } else if (is_path_construction(op)) {
      path_.push_back(ins);
    } else if (op == "W" || op == "W*") {
      clip_ = true;
      path_.push_back(ins);
    } else if (is_path_paint(op)) {
      if (clip_) {
        StateLevel& level = levels_.back();
        level.sequence.insert(level.sequence.end(), path_.begin(), path_.end());
        level.sequence.push_back(bare("n"));
      }
      path_.clear();
      clip_ = false;
    } else if (is_single_state(op) || is_fill_colour(op) || is_stroke_colour(op) || op == "cm" ||
               op == "gs") {
      levels_.back().add(ins);
    }
  }

 private:
  std::vector<StateLevel> levels_;
  std::vector<Instruction> path_;
  bool clip_ = false;
  bool in_text_ = false;
};

// Drops closers without an opener and closes what is left open, so the
// piece stands as a form's content on its own.
void balance(std::vector<Instruction>& ops) {
  std::vector<Instruction> out;
  out.reserve(ops.size() + 4);
  int q = 0, marked = 0;
  bool text = false;
  for (Instruction& ins : ops) {
    const std::string& op = ins.op;
    if (op == "q") {
      ++q;
    } else if (op == "Q") {
      if (q == 0) continue;
      --q;
    } else if (op == "BMC" || op == "BDC") {
      ++marked;
    } else if (op == "EMC") {
      if (marked == 0) continue;
      --marked;
    } else if (op == "BT") {
      if (text) continue;
      text = true;
    } else if (op == "ET") {
      if (!text) continue;
      text = false;
    }
    out.push_back(std::move(ins));
  }
  if (text) out.push_back(bare("ET"));
  for (; marked > 0; --marked) out.push_back(bare("EMC"));
  for (; q > 0; --q) out.push_back(bare("Q"));
  ops = std::move(out);
}

bool opens_layer(const Instruction& ins) {
  if (ins.op != "BDC" || ins.operands.size() < 2) return false;
  QPDFObjectHandle tag = ins.operands[0], prop = ins.operands[1];
  return tag.isName() && tag.getName() == "/OC" && prop.isName();
}

std::string property_operand(const Instruction& ins) {
  QPDFObjectHandle prop = ins.operands[1];
  return prop.getName();
}

std::string group_name(QPDFObjectHandle group) {
  QPDFObjectHandle n = group.getKey("/Name");
  if (n.isString()) return n.getUTF8Value();
  if (n.isName()) return n.getName();
  return {};
}

bool is_ocg(QPDFObjectHandle v) {
  if (!v.isDictionary()) return false;
  QPDFObjectHandle t = v.getKey("/Type");
  return t.isName() && t.getName() == "/OCG";
}

QPDFObjectHandle box_array(const std::array<double, 4>& b) {
  return pdf::array_of({b[0], b[1], b[2], b[3]});
}

}  // namespace

PageSplit split_content_by_ocg(const std::vector<Instruction>& ops) {
  PageSplit split;
  StateTracker state;
  std::optional<SourcePiece> piece;
  bool piece_draws = false;
  bool in_block = false;
  int nested = 0;  // marked content opened inside the block

  auto finish = [&] {
    if (piece && piece_draws) {
      balance(piece->ops);
      split.has_ocg = split.has_ocg || piece->layered();
      split.pieces.push_back(std::move(*piece));
    }
    piece.reset();
    piece_draws = false;
  };
  auto start = [&](std::string prop) {
    piece = SourcePiece{std::move(prop), state.prefix()};
    piece_draws = false;
  };

  for (const Instruction& ins : ops) {
    if (!in_block && opens_layer(ins)) {
      finish();
      in_block = true;
      nested = 0;
      start(property_operand(ins));
      continue;
    }
    if (in_block) {
      if (ins.op == "EMC" && nested == 0) {
        finish();
        in_block = false;
        continue;
      }
      if (ins.op == "BMC" || ins.op == "BDC") ++nested;
      if (ins.op == "EMC") --nested;
    } else if (!piece) {
      start({});
    }
    piece->ops.push_back(ins);
    piece_draws = piece_draws || draws(ins);
    state.follow(ins);
  }
  finish();
  return split;
}

PageSplit _split_page_by_ocg(QPDFObjectHandle source_page) {
  return split_content_by_ocg(pdf::content_instructions(source_page, pdf::ParseErrors::kThrow));
}

SourceFrame source_frame(QPDFObjectHandle page) {
  std::optional<pdf::PageFrame> media = pdf::page_box(page, "/MediaBox");
  if (!media) throw ValueError("source page has no /MediaBox");
  SourceFrame f;
  f.box = {media->left(), media->bottom(), media->right(), media->top()};
  f.clip = f.box;
  if (std::optional<pdf::PageFrame> crop = pdf::page_box(page, "/CropBox")) {
    // What a viewer shows: the crop box clipped to the media box.
    double l = std::max(f.box[0], crop->left()), b = std::max(f.box[1], crop->bottom());
    double r = std::min(f.box[2], crop->right()), t = std::min(f.box[3], crop->top());
    if (l < r && b < t) f.clip = {l, b, r, t};
  }
  return f;
}

QPDFObjectHandle copy_into(QPDF& output, QPDFObjectHandle value) {
  if (value.isIndirect()) return output.copyForeignObject(value);
  if (value.isDictionary()) {
    QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
    for (const std::string& key : value.getKeys()) d.replaceKey(key, copy_into(output, value.getKey(key)));
    return d;
  }
  if (value.isArray()) {
    QPDFObjectHandle a = QPDFObjectHandle::newArray();
    for (int i = 0, n = value.getArrayNItems(); i < n; ++i) a.appendItem(copy_into(output, value.getArrayItem(i)));
    return a;
  }
  return value.shallowCopy();
}

BinLayers::BinLayers(QPDF& output, QPDFObjectHandle page_resources)
    : out_(output), resources_(page_resources) {}

std::string BinLayers::free_key(const std::string& wanted) const {
  QPDFObjectHandle properties = properties_;
  if (!properties.isDictionary() || !properties.hasKey(wanted)) return wanted;
  for (int k = 1;; ++k) {
    std::string key = wanted + "_" + std::to_string(k);
    if (!properties.hasKey(key)) return key;
  }
}

std::string BinLayers::output_key_for(QPDF& source, const std::string& src_key, QPDFObjectHandle value) {
  std::pair<const QPDF*, QPDFObjGen> id{&source, value.getObjGen()};
  bool has_id = value.isIndirect();
  if (has_id) {
    if (auto it = key_by_group_.find(id); it != key_by_group_.end()) return it->second;
  }
  std::string name = is_ocg(value) ? group_name(value) : std::string();
  if (!name.empty()) {
    if (auto it = key_by_layer_name_.find(name); it != key_by_layer_name_.end()) {
      if (has_id) key_by_group_.emplace(id, it->second);
      return it->second;
    }
  }
  QPDFObjectHandle copy = copy_into(out_, value);
  if (!copy.isIndirect()) copy = out_.makeIndirectObject(copy);
  std::string key = free_key(src_key);
  properties_.replaceKey(key, copy);
  if (!name.empty()) key_by_layer_name_.emplace(name, key);
  if (has_id) key_by_group_.emplace(id, key);
  return key;
}

const LayerInfo& BinLayers::prepare(QPDF& source, QPDFObjectHandle page, const std::string& source_key) {
  if (auto it = cache_.find(source_key); it != cache_.end()) return *it->second;

  QPDFObjectHandle src_resources = pdf::inherited_attribute(page, "/Resources");
  if (!src_resources.isDictionary()) throw ValueError("source page has no /Resources");
  SourceFrame frame = source_frame(page);
  PageSplit split = _split_page_by_ocg(page);

  QPDFObjectHandle src_properties = src_resources.getKey("/Properties");
  // A block whose key the page's /Properties does not list names no group:
  // its drawing is kept outside the layers.
  auto listed = [&](const SourcePiece& p) {
    return p.layered() && src_properties.isDictionary() && src_properties.hasKey(p.prop_name);
  };
  bool layered = std::any_of(split.pieces.begin(), split.pieces.end(), listed);

  QPDFObjectHandle xobjects = resources_.getKey("/XObject");
  if (!xobjects.isDictionary()) throw RuntimeError("bin page resources have no /XObject dictionary");
  std::string n = std::to_string(cache_.size());
  auto info = std::make_unique<LayerInfo>();
  info->bbox = frame.box;

  if (!layered) {
    QPDFObjectHandle form = QPDFPageObjectHelper(page).getFormXObjectForPage(false);
    QPDFObjectHandle dict = form.getDict();
    dict.replaceKey("/BBox", box_array(frame.clip));
    dict.replaceKey("/Resources", src_resources);
    dict.removeKey("/Matrix");
    info->xobj_name = "/Src" + n;
    xobjects.replaceKey(info->xobj_name, out_.copyForeignObject(form));
  } else {
    if (!properties_.isDictionary()) {
      properties_ = resources_.getKey("/Properties");
      if (!properties_.isDictionary()) {
        properties_ = QPDFObjectHandle::newDictionary();
        resources_.replaceKey("/Properties", properties_);
      }
    }
    // One resources dictionary for all forms of this source; its /Properties
    // keep the source's keys (nested marked content refers to them) pointing
    // at the bin's groups.
    QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
    for (const std::string& key : src_resources.getKeys()) {
      if (key != "/Properties") res.replaceKey(key, copy_into(out_, src_resources.getKey(key)));
    }
    std::map<std::string, std::string> key_map;
    if (src_properties.isDictionary()) {
      QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
      for (const std::string& key : src_properties.getKeys()) {
        QPDFObjectHandle value = src_properties.getKey(key);
        if (value.isNull()) continue;
        std::string out_key = output_key_for(source, key, value);
        key_map.emplace(key, out_key);
        props.replaceKey(key, properties_.getKey(out_key));
      }
      res.replaceKey("/Properties", props);
    }
    res = out_.makeIndirectObject(res);

    int layer_index = 0, stretch_index = 0;
    for (const SourcePiece& piece : split.pieces) {
      QPDFObjectHandle form = QPDFObjectHandle::newStream(&out_, pdf::unparse_content(piece.ops));
      QPDFObjectHandle dict = form.getDict();
      dict.replaceKey("/Type", pdf::name("/XObject"));
      dict.replaceKey("/Subtype", pdf::name("/Form"));
      dict.replaceKey("/BBox", box_array(frame.clip));
      dict.replaceKey("/Resources", res);
      PieceForm pf;
      if (listed(piece)) {
        pf.layer_key = key_map.at(piece.prop_name);
        pf.order_key = pf.layer_key;
        pf.xobj_name = "/S" + n + "L" + std::to_string(layer_index++);
      } else {
        pf.order_key = "#u" + std::to_string(stretch_index);
        pf.xobj_name = "/S" + n + "U" + std::to_string(stretch_index++);
      }
      xobjects.replaceKey(pf.xobj_name, form);
      info->forms.push_back(std::move(pf));
    }
    info->has_ocg = true;
  }
  return *cache_.emplace(source_key, std::move(info)).first->second;
}

std::vector<QPDFObjectHandle> BinLayers::groups() const {
  std::vector<QPDFObjectHandle> out;
  QPDFObjectHandle properties = properties_;
  if (!properties.isDictionary()) return out;
  std::set<QPDFObjGen> seen;
  for (const std::string& key : properties.getKeys()) {
    QPDFObjectHandle v = properties.getKey(key);
    if (!is_ocg(v)) continue;
    if (seen.insert(v.getObjGen()).second) out.push_back(v);
  }
  return out;
}

}  // namespace quorvane::nest_pdf
