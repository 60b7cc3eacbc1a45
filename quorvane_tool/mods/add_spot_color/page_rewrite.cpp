/*
 * Recolours what one page draws in the target layer, in its own content and in the forms it
 * reaches. names_bound_to turns the target groups into the property names that open the layer's
 * blocks, and both passes look for blocks by those names. modify_page_contents writes `cs_name`
 * into the content without registering it, so the page's /ColorSpace has to hold that name.
 * modify_form_xobjects walks the forms through FormRewrite, which leaves the old form streams
 * alone and hangs new ones into copied /XObject dictionaries, from the deepest form upwards.
 */
#include "quorvane_tool/mods/add_spot_color/page_rewrite.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "quorvane_tool/mods/add_spot_color/spot_colour.hpp"
#include "quorvane_tool/mods/add_spot_color/stream_patch.hpp"
#include "quorvane_tool/mods/add_spot_color/target_layer.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/marked_content.hpp"

namespace quorvane::add_spot_color {

namespace {

// Decodes every filter, lossy ones too, so the result can be stored in a stream without /Filter.
// qpdf throws when the data cannot be decoded. The length is passed on, so NUL bytes survive.
std::string decoded(QPDFObjectHandle stream) {
  std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_all);
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Applies every name in turn; nothing when no name changed the data.
std::optional<std::string> patch_all(std::string data, const std::vector<std::string>& names,
                                     const std::string& cs_name, double tint, bool* recoloured) {
  bool changed = false;
  for (const std::string& name : names) {
    // Each name works on the output of the one before. A block with no colour or painting operator
    // still gets the colour run inserted, so the data can change while `*recoloured` stays as it
    // was.
    if (std::optional<std::string> patched = patch_stream_with_spot(data, name, cs_name, tint, recoloured)) {
      data = std::move(*patched);
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return data;
}

}  // namespace

bool binds_layer(QPDFObjectHandle value, const TargetLayers& targets) {
  if (!value.isDictionary()) return false;
  if (is_target(value, targets)) return true;
  QPDFObjectHandle type = value.getKey("/Type");
  if (!type.isName() || type.getName() != "/OCMD") return false;
  // One target among the groups of the membership dictionary is enough.
  for (QPDFObjectHandle g : pdf::oc_groups(value))
    if (is_target(g, targets)) return true;
  return false;
}

std::vector<std::string> names_bound_to(QPDFObjectHandle resources, const TargetLayers& targets) {
  std::vector<std::string> names;
  if (!resources.isDictionary()) return names;
  QPDFObjectHandle properties = resources.getKey("/Properties");
  if (!properties.isDictionary()) return names;
  // The keys keep their leading slash, and two keys bound to the same group are both returned.
  for (const std::string& key : properties.getKeys()) {
    if (binds_layer(properties.getKey(key), targets)) names.push_back(key);
  }
  return names;
}

bool modify_page_contents(QPDF& doc, QPDFObjectHandle page, const std::vector<std::string>& mc_names,
                          const std::string& cs_name, double tint, bool* recoloured) {
  QPDFObjectHandle contents = page.getKey("/Contents");
  std::vector<QPDFObjectHandle> streams;
  if (contents.isStream()) {
    streams.push_back(contents);
  } else if (contents.isArray()) {
    for (int i = 0; i < contents.getArrayNItems(); ++i) streams.push_back(contents.getArrayItem(i));
  }
  if (streams.empty()) return false;
  std::vector<std::string> parts;
  bool changed = false;
  for (QPDFObjectHandle s : streams) {
    std::string data = decoded(s);
    if (std::optional<std::string> patched = patch_all(data, mc_names, cs_name, tint, recoloured)) {
      data = std::move(*patched);
      changed = true;
    }
    // Unchanged streams are kept as well, since one change anywhere replaces the whole content
    // with the joined parts.
    parts.push_back(std::move(data));
  }
  // Without a change the page keeps its original streams and their filters.
  if (!changed) return false;
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    joined += parts[i];
    // Separate streams never run their last and first tokens together.
    if (i + 1 < parts.size() && (parts[i].empty() || (parts[i].back() != '\n' && parts[i].back() != '\r'))) {
      joined += '\n';
    }
  }
  pdf::replace_content(doc, page, joined);
  return true;
}

namespace {

// Forms rebuilt with their layer drawing in the spot colour, each form
// rebuilt at most once for each way it is drawn (in the layer or not).
class FormRewrite {
 public:
  FormRewrite(QPDF& doc, const TargetLayers& targets, QPDFObjectHandle spot, double tint)
      : doc_(doc), targets_(targets), spot_(spot), tint_(tint) {}

  // The rebuilt form, or nothing when nothing in it changed. `in_layer`:
  // it is drawn inside the layer, so all of it is the layer's drawing.
  std::optional<QPDFObjectHandle> form(QPDFObjectHandle form, bool in_layer) {
    QPDFObjectHandle dict = form.getDict();
    // A form's own /OC tag counts wherever it is drawn, so it is whole even when drawn outside the
    // blocks.
    const bool whole = in_layer || binds_layer(dict.getKey("/OC"), targets_);
    // The same form can need two results: all in the spot colour where the layer draws it, only
    // its blocks elsewhere. Hence `whole` is part of the key.
    const std::pair<QPDFObjGen, bool> key{form.getObjGen(), whole};
    // Direct objects all share the object number 0, so looking them up here would mix different
    // forms.
    if (form.isIndirect()) {
      if (auto it = done_.find(key); it != done_.end()) return it->second;
      // The inner reference then keeps the old form. A form that draws itself inside its own layer
      // block is entered as (form, false), then as (form, true), and stops at the second (form,
      // true).
      if (!open_.insert(key).second) return std::nullopt;  // a form that draws itself
    }
    std::optional<QPDFObjectHandle> result = rebuild(form, whole);
    if (form.isIndirect()) {
      open_.erase(key);
      // An empty result is stored too, so an unchanged form is not decoded again.
      done_[key] = result;
    }
    return result;
  }

  // The XObject dictionary `xobjects` with every form entry rebuilt that
  // changed: `inside` names those drawn in the layer. Nothing when none did.
  std::optional<QPDFObjectHandle> xobjects(QPDFObjectHandle xobjects, const std::vector<std::string>& inside,
                                           bool all_inside) {
    if (!xobjects.isDictionary()) return std::nullopt;
    std::optional<QPDFObjectHandle> copy;
    for (const std::string& name : xobjects.getKeys()) {
      QPDFObjectHandle x = xobjects.getKey(name);
      if (!x.isStream() || to_text(x.getDict().getKey("/Subtype")) != std::string("/Form")) continue;
      const bool in_layer = all_inside || std::find(inside.begin(), inside.end(), name) != inside.end();
      if (std::optional<QPDFObjectHandle> rebuilt = form(x, in_layer)) {
        // The copy is made at the first change and the loop reads the original, so replacing
        // entries does not disturb the walk.
        if (!copy) copy = xobjects.shallowCopy();
        copy->replaceKey(name, *rebuilt);
      }
    }
    return copy;
  }

  bool recoloured() const { return recoloured_; }

 private:
  std::optional<QPDFObjectHandle> rebuild(QPDFObjectHandle form, bool whole) {
    QPDFObjectHandle dict = form.getDict();
    QPDFObjectHandle resources = dict.getKey("/Resources");
    // The rebuilt form gets resources of its own, so forms and pages that
    // share the old dictionary see no new name.
    QPDFObjectHandle own = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
    const std::string data = decoded(form);
    std::optional<std::string> patched;
    std::vector<std::string> inside;
    if (whole) {
      const std::string cs_name = ensure_colorspace(own, spot_);
      // Gives nothing when the form has no colour or painting operator, so a result here always
      // means something was recoloured. `inside` stays empty because `whole` is handed to xobjects
      // as `all_inside`.
      patched = patch_whole_stream_with_spot(data, cs_name, tint_);
      if (patched) recoloured_ = true;
    } else {
      const std::vector<std::string> names = names_bound_to(resources, targets_);
      if (!names.empty()) {
        const std::string cs_name = ensure_colorspace(own, spot_);
        patched = patch_all(data, names, cs_name, tint_, &recoloured_);
        const std::set<std::string> blocks(names.begin(), names.end());
        // Reads the unpatched data: the patch adds colour operators but does not move a form into
        // or out of a block.
        inside = pdf::xobjects_by_block(pdf::parse_content_or_empty(data), blocks).inside;
      }
    }
    std::optional<QPDFObjectHandle> children = xobjects(own.getKey("/XObject"), inside, whole);
    if (!patched && !children) return std::nullopt;
    // The colour space was registered before it was known whether the content would change. A form
    // rebuilt only for its children uses no spot colour, so its resources are copied afresh.
    if (!patched) own = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
    if (children) own.replaceKey("/XObject", *children);
    // The new stream holds decoded data, so the old length and filter keys must not follow it. The
    // other keys, such as /BBox and /Matrix, do; /Resources is among them and is therefore
    // replaced after the loop.
    QPDFObjectHandle rebuilt = doc_.newStream(patched ? *patched : data);
    QPDFObjectHandle rebuilt_dict = rebuilt.getDict();
    for (const std::string& k : dict.getKeys()) {
      if (k == "/Length" || k == "/Filter" || k == "/DecodeParms") continue;
      rebuilt_dict.replaceKey(k, dict.getKey(k));
    }
    rebuilt_dict.replaceKey("/Resources", own);
    return rebuilt;
  }

  QPDF& doc_;
  // Held by reference, as the document is, so both must outlive this object.
  const TargetLayers& targets_;
  bool recoloured_ = false;  // some colour or painting was rewritten
  QPDFObjectHandle spot_;
  double tint_;
  // Finished results, empty ones included.
  std::map<std::pair<QPDFObjGen, bool>, std::optional<QPDFObjectHandle>> done_;
  // Forms on the current path of the recursion, removed once their result is known.
  std::set<std::pair<QPDFObjGen, bool>> open_;
};

}  // namespace

bool modify_form_xobjects(QPDF& doc, QPDFObjectHandle page, const TargetLayers& targets, QPDFObjectHandle spot,
                          double tint, bool* recoloured) {
  QPDFObjectHandle resources = page.getKey("/Resources");
  if (!resources.isDictionary()) return false;
  QPDFObjectHandle xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary()) return false;
  // Forms the page draws inside its own blocks of the layer are all layer.
  std::vector<std::string> inside;
  const std::vector<std::string> names = names_bound_to(resources, targets);
  if (!names.empty()) {
    const std::set<std::string> blocks(names.begin(), names.end());
    inside = pdf::xobjects_by_block(pdf::content_instructions(page, pdf::ParseErrors::kEmpty), blocks).inside;
  }
  // Results are remembered for this call only; a form that two pages draw is rebuilt once for each
  // page.
  FormRewrite rewrite(doc, targets, spot, tint);
  // The page itself is not in the layer, so only the names in `inside` start as layer drawing.
  std::optional<QPDFObjectHandle> rebuilt = rewrite.xobjects(xobjects, inside, false);
  // The flag is raised but not cleared, so one variable can collect over several calls.
  if (recoloured && rewrite.recoloured()) *recoloured = true;
  if (!rebuilt) return false;
  resources.replaceKey("/XObject", *rebuilt);
  return true;
}

}  // namespace quorvane::add_spot_color
