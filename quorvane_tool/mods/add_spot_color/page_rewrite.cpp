#include "quorvane_tool/mods/add_spot_color/page_rewrite.hpp"

#include <optional>

#include "quorvane_tool/mods/add_spot_color/spot_colour.hpp"
#include "quorvane_tool/mods/add_spot_color/stream_patch.hpp"
#include "quorvane_tool/mods/add_spot_color/target_layer.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"

namespace quorvane::add_spot_color {

namespace {

std::string decoded(QPDFObjectHandle stream) {
  std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_all);
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Applies every name in turn; nothing when no name changed the data.
std::optional<std::string> patch_all(std::string data, const std::vector<std::string>& names,
                                     const std::string& cs_name, double tint) {
  bool changed = false;
  for (const std::string& name : names) {
    if (std::optional<std::string> patched = patch_stream_with_spot(data, name, cs_name, tint)) {
      data = std::move(*patched);
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return data;
}

}  // namespace

std::vector<std::string> names_bound_to(QPDFObjectHandle resources, QPDFObjectHandle target) {
  std::vector<std::string> names;
  if (!resources.isDictionary()) return names;
  QPDFObjectHandle properties = resources.getKey("/Properties");
  if (!properties.isDictionary()) return names;
  for (const std::string& key : properties.getKeys()) {
    if (same_group(properties.getKey(key), target)) names.push_back(key);
  }
  return names;
}

bool modify_page_contents(QPDF& doc, QPDFObjectHandle page, const std::vector<std::string>& mc_names,
                          const std::string& cs_name, double tint) {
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
    if (std::optional<std::string> patched = patch_all(data, mc_names, cs_name, tint)) {
      data = std::move(*patched);
      changed = true;
    }
    parts.push_back(std::move(data));
  }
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

bool modify_form_xobjects(QPDF& doc, QPDFObjectHandle page, QPDFObjectHandle target, QPDFObjectHandle spot,
                          double tint) {
  QPDFObjectHandle resources = page.getKey("/Resources");
  if (!resources.isDictionary()) return false;
  QPDFObjectHandle xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary()) return false;
  bool replaced = false;
  for (const std::string& key : xobjects.getKeys()) {
    QPDFObjectHandle form = xobjects.getKey(key);
    if (!form.isStream()) continue;
    QPDFObjectHandle dict = form.getDict();
    if (to_text(dict.getKey("/Subtype")) != std::string("/Form")) continue;
    QPDFObjectHandle form_resources = dict.getKey("/Resources");
    if (!form_resources.isDictionary() || !form_resources.hasKey("/Properties")) continue;
    const std::vector<std::string> names = names_bound_to(form_resources, target);
    if (names.empty()) continue;
    // The rebuilt form gets resources of its own, so forms and pages that
    // share the old dictionary see no new name.
    QPDFObjectHandle own = form_resources.shallowCopy();
    const std::string cs_name = ensure_colorspace(own, spot);
    std::optional<std::string> patched = patch_all(decoded(form), names, cs_name, tint);
    if (!patched) continue;
    QPDFObjectHandle rebuilt = doc.newStream(*patched);
    QPDFObjectHandle rebuilt_dict = rebuilt.getDict();
    for (const std::string& k : dict.getKeys()) {
      if (k == "/Length" || k == "/Filter" || k == "/DecodeParms") continue;
      rebuilt_dict.replaceKey(k, dict.getKey(k));
    }
    rebuilt_dict.replaceKey("/Resources", own);
    xobjects.replaceKey(key, rebuilt);
    replaced = true;
  }
  return replaced;
}

}  // namespace quorvane::add_spot_color
