// A nested sticker page as the production step takes it apart: the page's
// content and a form it draws both hold the input; a second form holds a
// stroked cut and a third the input again inside an optional-content layer.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <exception>
#include <string>

#include "fuzz/fuzz_target.hpp"
#include "fuzz/quiet_output.hpp"
#include "quorvane_tool/production/sticker_production/nest_cuts.hpp"
#include "quorvane_tool/production/sticker_production/nest_page.hpp"

QV_FUZZ_TARGET(nest_page) {
  using namespace quorvane::production::sticker_production;
  const std::string content(quorvane::fuzz::as_text(data, size));
  const quorvane::fuzz::QuietOutput quiet;
  QPDF pdf;
  pdf.emptyPDF();
  auto form = [&](const std::string& bytes) {
    QPDFObjectHandle f = pdf.newStream(bytes);
    f.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    f.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    f.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 100]"));
    return f;
  };
  QPDFObjectHandle ocg = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (CutContour) >>"));
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 200 100] /Resources << /XObject << >> /Properties << >> >> >>"));
  QPDFObjectHandle resources = page.getKey("/Resources");
  resources.getKey("/Properties").replaceKey("/OC1", ocg);
  QPDFObjectHandle xobjects = resources.getKey("/XObject");
  xobjects.replaceKey("/Fm0", form(content));
  xobjects.replaceKey("/Fm1", form("q 1 0 0 RG 0.5 w 10 10 m 90 10 l 90 90 l 10 90 l h S Q"));
  xobjects.replaceKey("/Fm2", form("/OC /OC1 BDC " + content + "\nEMC"));
  xobjects.getKey("/Fm0").getDict().replaceKey("/Resources", resources);
  page.replaceKey("/Contents", pdf.newStream(content));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  try {
    const NestPage parsed = parse_nest_page(page);
    for (const PlacedPart& part : parsed.parts) classify_cuts(part);
  } catch (const std::exception&) {
    // ValueError for pages beyond the decomposition's limits.
  }
  return 0;
}
