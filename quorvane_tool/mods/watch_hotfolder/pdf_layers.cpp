// Layer listing of a queued PDF: the optional-content groups it declares.

#include "quorvane_tool/mods/watch_hotfolder/pdf_layers.hpp"

#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/layers.hpp"

namespace quorvane::watch_hotfolder {

// Opens the PDF and turns each entry from list_layers into a name and index record, in the order
// given; if anything throws midway, the records gathered so far are dropped and an empty array is
// returned.
Json extract_pdf_ocg_layers(const fs::path& pdf_path) {
  try {
    auto pdf = pdf::open_document(pdf_path);
    Json out = Json::array();
    for (const pdf::LayerEntry& layer : pdf::list_layers(*pdf)) {
      Json rec = Json::object();
      rec["name"] = layer.name;
      rec["index"] = layer.index;
      out.push_back(std::move(rec));
    }
    return out;
  } catch (...) {
    return Json::array();
  }
}

}  // namespace quorvane::watch_hotfolder
