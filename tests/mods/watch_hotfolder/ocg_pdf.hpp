#pragma once
// Small PDFs with optional-content groups, written with QPDF.

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::watch_hotfolder::test {

namespace fs = std::filesystem;

// A PDF whose /OCProperties /OCGs holds the given entries: a name, an empty
// name, nullopt for no /Name, or "!" for an element that is no dictionary.
inline fs::path write_ocg_pdf(const fs::path& path, const std::vector<std::optional<std::string>>& groups,
                       bool with_ocgs = true) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
  if (with_ocgs) {
    QPDFObjectHandle arr = QPDFObjectHandle::newArray();
    for (const auto& g : groups) {
      if (g && *g == "!") {
        arr.appendItem(QPDFObjectHandle::newInteger(3));
        continue;
      }
      QPDFObjectHandle d = QPDFObjectHandle::parse("<< /Type /OCG >>");
      if (g) d.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(*g));
      arr.appendItem(pdf.makeIndirectObject(d));
    }
    props.replaceKey("/OCGs", arr);
  }
  pdf.getRoot().replaceKey("/OCProperties", props);
  QPDFWriter w(pdf, path.c_str());
  w.write();
  return path;
}

}  // namespace quorvane::watch_hotfolder::test
