/*
 * Converts source pages into form XObjects of a bin page, keeping their layers. A page is split
 * into pieces by marked content; if a piece names a listed property, each piece becomes its own
 * form, otherwise the whole page becomes one. BinLayers holds the state shared by all sources of a
 * bin: the cache of prepared sources, the page's /Properties and the map from source groups to
 * their copies. groups() reads that same dictionary, so it reports only what prepare has
 * registered by then.
 */
#include "quorvane_tool/mods/nest_pdf/source_layers.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/foreign_copy.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/page_frame.hpp"

namespace quorvane::nest_pdf {

namespace {

using pdf::Instruction;

QPDFObjectHandle box_array(const geometry::Box& b) {
  return pdf::array_of({b.min_x, b.min_y, b.max_x, b.max_y});
}

}  // namespace

PageSplit split_content_by_ocg(const std::vector<Instruction>& ops) { return pdf::split_by_layer(ops); }

PageSplit split_page_by_ocg(QPDFObjectHandle source_page) {
  return split_content_by_ocg(pdf::content_instructions(source_page, pdf::ParseErrors::kThrow));
}

SourceFrame source_frame(QPDFObjectHandle page) {
  std::optional<pdf::PageFrame> media = pdf::page_box(page, "/MediaBox");
  if (!media) throw ValueError("source page has no /MediaBox");
  SourceFrame f;
  f.box = media->box();
  f.clip = f.box;
  // A media box of 0 to 600 and a crop box of -10 to 500 clip to 0 to 500. When the two do not
  // overlap, the clip stays the whole media box, so a form never gets an empty or inverted box.
  if (std::optional<pdf::PageFrame> crop = pdf::page_box(page, "/CropBox")) {
    // What a viewer shows: the crop box clipped to the media box.
    double l = std::max(f.box.min_x, crop->left()), b = std::max(f.box.min_y, crop->bottom());
    double r = std::min(f.box.max_x, crop->right()), t = std::min(f.box.max_y, crop->top());
    if (l < r && b < t) f.clip = {l, b, r, t};
  }
  return f;
}

BinLayers::BinLayers(QPDF& output, QPDFObjectHandle page_resources)
    : out_(output), resources_(page_resources) {}

// Different sources often use the same property name for different groups. If "/MC0" is taken, the
// next ones become "/MC0_1" and "/MC0_2", so an earlier group is not overwritten.
std::string BinLayers::free_key(const std::string& wanted) const {
  QPDFObjectHandle properties = properties_;
  if (!properties.isDictionary() || !properties.hasKey(wanted)) return wanted;
  for (int k = 1;; ++k) {
    std::string key = wanted + "_" + std::to_string(k);
    if (!properties.hasKey(key)) return key;
  }
}

std::string BinLayers::output_key_for(QPDF& source, const std::string& src_key, QPDFObjectHandle value) {
  // A group already copied from this source keeps its first key, even when the source lists it
  // under a second name; one layer therefore does not turn into two.
  QPDFObjectHandle known = groups_.find(source, value);
  if (!known.isNull()) return key_of_copy_.at(known.getObjGen());
  QPDFObjectHandle copy = pdf::copy_foreign(out_, value);
  // key_of_copy_ is looked up by object number, and direct objects have none of their own. Making
  // the copy indirect gives it a distinct identity.
  if (!copy.isIndirect()) copy = out_.makeIndirectObject(copy);
  std::string key = free_key(src_key);
  properties_.replaceKey(key, copy);
  groups_.add(source, value, copy);
  key_of_copy_.emplace(copy.getObjGen(), key);
  return key;
}

const LayerInfo& BinLayers::prepare(QPDF& source, QPDFObjectHandle page, const std::string& source_key) {
  // The key alone decides a hit: a later call with the same source_key returns the first result
  // and does not look at `page`.
  if (auto it = cache_.find(source_key); it != cache_.end()) return *it->second;

  QPDFObjectHandle src_resources = pdf::inherited_attribute(page, "/Resources");
  if (!src_resources.isDictionary()) throw ValueError("source page has no /Resources");
  SourceFrame frame = source_frame(page);
  PageSplit split = split_page_by_ocg(page);

  QPDFObjectHandle src_properties = src_resources.getKey("/Properties");
  // A block whose key the page's /Properties does not list names no group:
  // its drawing is kept outside the layers.
  auto listed = [&](const SourcePiece& p) {
    return p.layered() && src_properties.isDictionary() && src_properties.hasKey(p.prop_name);
  };
  bool layered = std::any_of(split.pieces.begin(), split.pieces.end(), listed);

  QPDFObjectHandle xobjects = resources_.getKey("/XObject");
  if (!xobjects.isDictionary()) throw RuntimeError("bin page resources have no /XObject dictionary");
  // The cache grows only at the end of this method, so its size is an unused number for this
  // source and keeps the form names of different sources apart.
  std::string n = std::to_string(cache_.size());
  auto info = std::make_unique<LayerInfo>();
  // The recorded box is the whole media box, while the forms below are clipped to frame.clip.
  // Cropping hides drawing without changing the recorded size.
  info->bbox = frame.box;

  if (!layered) {
    // False leaves the page's own rotation and scaling out of the form, and /Matrix is removed
    // below, so the form stays in the coordinates of the boxes read above.
    QPDFObjectHandle form = QPDFPageObjectHelper(page).getFormXObjectForPage(false);
    QPDFObjectHandle dict = form.getDict();
    dict.replaceKey("/BBox", box_array(frame.clip));
    dict.replaceKey("/Resources", src_resources);
    dict.removeKey("/Matrix");
    info->xobj_name = "/Src" + n;
    xobjects.replaceKey(info->xobj_name, out_.copyForeignObject(form));
  } else {
    // Taken on first need, reusing a dictionary the page already has. The handle refers to the
    // same object as the page resources, so keys added through it later appear on the page.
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
      if (key != "/Properties") res.replaceKey(key, pdf::copy_foreign(out_, src_resources.getKey(key)));
    }
    std::map<std::string, std::string> key_map;
    if (src_properties.isDictionary()) {
      QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
      for (const std::string& key : src_properties.getKeys()) {
        QPDFObjectHandle value = src_properties.getKey(key);
        // qpdf's hasKey treats null values as absent, so listed() rejects these keys too and
        // key_map.at below finds an entry for each listed piece.
        if (value.isNull()) continue;
        std::string out_key = output_key_for(source, key, value);
        key_map.emplace(key, out_key);
        props.replaceKey(key, properties_.getKey(out_key));
      }
      res.replaceKey("/Properties", props);
    }
    // As an indirect object the dictionary is stored once and referenced by each form, not written
    // out in all of them.
    res = out_.makeIndirectObject(res);

    int layer_index = 0, stretch_index = 0;
    // Forms are appended in the order of the pieces, which preserves the source's stacking. In
    // source 2, a layer, a loose stretch and another layer become /S2L0, /S2U0 and /S2L1.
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
        // Loose stretches leave layer_key unset. Their order key starts with '#', so it cannot
        // equal a layer's key, which is a PDF name starting with '/'.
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
    // /Properties may also hold entries that are not layer groups; these are left out. Two keys
    // that lead to the same object yield it once, at the first key in sorted order.
    if (!pdf::is_ocg(v)) continue;
    if (seen.insert(v.getObjGen()).second) out.push_back(v);
  }
  return out;
}

}  // namespace quorvane::nest_pdf
