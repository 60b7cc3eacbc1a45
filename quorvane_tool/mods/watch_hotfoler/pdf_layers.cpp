// Layer listing of a queued PDF: the optional-content groups it declares.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/mods/watch_hotfoler/watch_hotfoler.hpp"

namespace quorvane::watch_hotfoler {

namespace {

// The text of a group's /Name; the empty text leaves the group out.
std::string name_text(QPDFObjectHandle v) {
  if (v.isNull()) return {};
  if (v.isString()) return v.getUTF8Value();
  // Keeps the leading slash: the name /Cut gives "/Cut".
  if (v.isName()) return v.getName();
  return v.unparse();
}

}  // namespace

// Follows the catalog to /OCProperties and its /OCGs array, returning an empty array as soon as a
// step is missing or has the wrong type.
Json extract_pdf_ocg_layers(const fs::path& pdf_path) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(pdf_path.c_str());
    QPDFObjectHandle root = pdf.getRoot();
    if (!root.hasKey("/OCProperties")) return Json::array();
    QPDFObjectHandle props = root.getKey("/OCProperties");
    if (!props.isDictionary()) return Json::array();
    if (!props.hasKey("/OCGs")) return Json::array();
    QPDFObjectHandle ocgs = props.getKey("/OCGs");
    if (!ocgs.isArray()) return Json::array();
    Json out = Json::array();
    int n = ocgs.getArrayNItems();
    for (int i = 0; i < n; ++i) {
      QPDFObjectHandle group = ocgs.getArrayItem(i);
      // One entry that is no dictionary discards the groups already collected too.
      if (!group.isDictionary()) return Json::array();
      std::string name = group.hasKey("/Name") ? name_text(group.getKey("/Name")) : "";
      if (name.empty()) continue;
      Json rec = Json::object();
      rec["name"] = name;
      // Position in /OCGs, not in the result: names "A", "" and "B" give indexes 0 and 2.
      rec["index"] = i;
      out.push_back(std::move(rec));
    }
    return out;
  } catch (...) {
    // An unreadable or damaged PDF therefore looks the same to the caller as one without layers.
    return Json::array();
  }
}

}  // namespace quorvane::watch_hotfoler
