#pragma once
// Job PDFs and hot folders for the page worker and the PDF-to-SVG runner:
// pages whose content marks a cut-line layer with /OC /MCn BDC ... EMC.

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

struct LayeredPage {
  std::string content;
  // /Properties of the page: property name (without slash) → layer name.
  std::vector<std::pair<std::string, std::string>> layers{{"MC0", "칼선"}};
  std::string media_box = "[0 0 200 100]";
};

// A closed box on the layer "칼선".
inline LayeredPage closed_cutline_page() {
  return {"q 1 0 0 rg 0 0 200 100 re f Q\n/OC /MC0 BDC\n0 0 0 RG\n10 30 100 50 re S\nEMC\n"};
}
// An open curve on the layer "칼선" (ends far apart).
inline LayeredPage open_cutline_page() {
  return {"/OC /MC0 BDC\n0 0 0 RG\n20 20 m 100 20 l 150 20 180 50 180 80 c 100 90 l S\nEMC\n"};
}
// Artwork without any layer: a filled box only.
inline LayeredPage artwork_only_page() { return {"0 0 1 rg 40 20 120 60 re f\n", {}}; }

inline std::filesystem::path write_layered_pdf(const std::filesystem::path& path,
                                               const std::vector<LayeredPage>& pages) {
  std::filesystem::create_directories(path.parent_path());
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper doc(pdf);
  for (const LayeredPage& spec : pages) {
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox " + spec.media_box + " /Resources << >> >>"));
    QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
    for (const auto& [key, name] : spec.layers) {
      QPDFObjectHandle ocg = QPDFObjectHandle::newDictionary();
      ocg.replaceKey("/Type", QPDFObjectHandle::newName("/OCG"));
      ocg.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(name));
      properties.replaceKey("/" + key, pdf.makeIndirectObject(ocg));
    }
    page.getKey("/Resources").replaceKey("/Properties", properties);
    page.replaceKey("/Contents", pdf.newStream(spec.content));
    doc.addPage(QPDFPageObjectHelper(page), false);
  }
  const std::string name = path.string();  // the writer keeps the pointer
  QPDFWriter writer(pdf, name.c_str());
  writer.setCompressStreams(true);
  writer.write();
  return path;
}

// queued/<job>/original.pdf under `hot` with `pages`.
inline std::filesystem::path write_job(const std::filesystem::path& hot, const std::string& job,
                                       const std::vector<LayeredPage>& pages) {
  return write_layered_pdf(hot / "queued" / job / "original.pdf", pages);
}

}  // namespace quorvane::testing
