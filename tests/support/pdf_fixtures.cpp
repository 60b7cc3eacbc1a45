/*
 * Builds test PDFs in memory with QPDF and runs QPDF's own check on files in process. A spec is
 * turned into objects page by page, then document-wide entries are added, and the finished
 * document is serialised to a byte string that the file writers store on disk. The page tree has
 * to be complete before inherited boxes are set, and encryption is chosen on the writer before it
 * runs. The slow-rendering document takes its own route and writes straight to its path.
 */
#include "tests/support/pdf_fixtures.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFJob.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvane::testing {

namespace fs = std::filesystem;

namespace {

// Uses the shortest text that reads back as the same double, whatever the locale, so 595.276 stays
// "595.276".
std::string num(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

QPDFObjectHandle box_array(const PdfBox& box) {
  QPDFObjectHandle a = QPDFObjectHandle::newArray();
  for (double v : box) a.appendItem(QPDFObjectHandle::newReal(num(v)));
  return a;
}

// Rectangles are painted in order, so later ones cover earlier ones. Nothing saves or restores the
// graphics state, so the extra content starts with the last rectangle's fill colour.
std::string page_content(const PdfPageSpec& page) {
  std::string s;
  for (const FilledRect& r : page.rects) {
    s += num(r.r) + " " + num(r.g) + " " + num(r.b) + " rg " + num(r.x) + " " + num(r.y) + " " +
         num(r.w) + " " + num(r.h) + " re f\n";
  }
  s += page.extra_content;
  return s;
}

void write_bytes(const fs::path& path, const std::string& data) {
  // A bare file name has an empty parent path, for which there is no folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << data;
  // Catches a failed open as well as a failed write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string pdf_bytes(const PdfSpec& spec) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper pages(pdf);
  std::vector<QPDFObjectHandle> made;
  for (const PdfPageSpec& p : spec.pages) {
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    // A page without a box of its own carries A4 only while the tree is built; the loop after the
    // last page removes it again.
    page.replaceKey("/MediaBox", box_array(p.media_box.value_or(kA4Box)));
    if (p.crop_box) page.replaceKey("/CropBox", box_array(*p.crop_box));
    if (p.rotate != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(p.rotate));
    if (!p.extra_keys.empty()) {
      // These entries replace a box or rotation set above under the same key, but /Resources,
      // /Contents and /Annots are written later and win over them.
      QPDFObjectHandle extra = QPDFObjectHandle::parse("<< " + p.extra_keys + " >>");
      for (const std::string& k : extra.getKeys()) page.replaceKey(k, extra.getKey(k));
    }
    page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, page_content(p)));
    if (!p.annots.empty()) {
      QPDFObjectHandle annots = QPDFObjectHandle::newArray();
      for (const FilledRect& r : p.annots) {
        QPDFObjectHandle ap = QPDFObjectHandle::newStream(
            &pdf, num(r.r) + " " + num(r.g) + " " + num(r.b) + " rg 0 0 " + num(r.w) + " " + num(r.h) + " re f\n");
        ap.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        ap.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        // The appearance is drawn from the origin and /Rect puts it in place: x 50, y 60, w 20, h
        // 10 gives /BBox [0 0 20 10] and /Rect [50 60 70 70].
        ap.getDict().replaceKey("/BBox", box_array({0, 0, r.w, r.h}));
        QPDFObjectHandle annot = QPDFObjectHandle::newDictionary();
        annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
        annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Square"));
        annot.replaceKey("/Rect", box_array({r.x, r.y, r.x + r.w, r.y + r.h}));
        annot.replaceKey("/F", QPDFObjectHandle::newInteger(4));  // print
        QPDFObjectHandle appearance = QPDFObjectHandle::newDictionary();
        appearance.replaceKey("/N", ap);
        annot.replaceKey("/AP", appearance);
        annots.appendItem(pdf.makeIndirectObject(annot));
      }
      page.replaceKey("/Annots", annots);
    }
    page = pdf.makeIndirectObject(page);
    pages.addPage(QPDFPageObjectHelper(page), false);
    // The handle refers to the same indirect object as the page tree, so removing a key through it
    // later changes the document. Indexes match those of spec.pages.
    made.push_back(page);
  }
  // Boxes meant to be inherited go on the tree after every page is in, so
  // that adding pages cannot push them down again.
  QPDFObjectHandle tree = pdf.getRoot().getKey("/Pages");
  if (spec.tree_media_box) tree.replaceKey("/MediaBox", box_array(*spec.tree_media_box));
  for (std::size_t i = 0; i < spec.pages.size(); ++i) {
    // Such a page now inherits the tree's box, or has none at all when the spec gives no tree box
    // either.
    if (!spec.pages[i].media_box) made[i].removeKey("/MediaBox");
  }
  if (!spec.info.empty()) {
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    for (const auto& [k, v] : spec.info) info.replaceKey(k, QPDFObjectHandle::newUnicodeString(v));
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
  }
  if (spec.xmp) {
    QPDFObjectHandle meta = QPDFObjectHandle::newStream(&pdf, *spec.xmp);
    meta.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    meta.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    pdf.getRoot().replaceKey("/Metadata", meta);
  }
  if (spec.output_intents > 0) {
    QPDFObjectHandle arr = QPDFObjectHandle::newArray();
    for (int i = 0; i < spec.output_intents; ++i) {
      QPDFObjectHandle oi = QPDFObjectHandle::newDictionary();
      oi.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
      oi.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFX"));
      oi.replaceKey("/OutputConditionIdentifier",
                    QPDFObjectHandle::newUnicodeString("Old" + std::to_string(i)));
      arr.appendItem(pdf.makeIndirectObject(oi));
    }
    pdf.getRoot().replaceKey("/OutputIntents", arr);
  }
  QPDFWriter w(pdf);
  w.setOutputMemory();
  // Keeps the file identifier from changing between runs.
  w.setStaticID(true);
  if (!spec.compress) w.setCompressStreams(false);
  if (!spec.user_password.empty()) {
    // The owner password is derived so that it differs from the user password: "abc" gives
    // "abc-owner". All permissions are granted.
    std::string owner = spec.user_password + "-owner";
    w.setR6EncryptionParameters(spec.user_password.c_str(), owner.c_str(), true, true, true, true,
                                true, true, qpdf_r3p_full, true);
  }
  w.write();
  std::shared_ptr<Buffer> buf(w.getBufferSharedPointer());
  // Copies by size, since PDF bytes may contain zeros; the string outlives the writer's buffer.
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

fs::path write_pdf(const fs::path& path, const PdfSpec& spec) {
  write_bytes(path, pdf_bytes(spec));
  return path;
}

fs::path write_damaged_pdf(const fs::path& path) {
  // The text stops inside the first object's dictionary, with no cross-reference table or trailer
  // to follow.
  write_bytes(path, "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Cat");
  return path;
}

PdfSpec pages_spec(int count, const PdfBox& box) {
  PdfSpec spec;
  // A default spec already holds one page, which would make the result count + 1 pages.
  spec.pages.clear();
  for (int i = 0; i < count; ++i) {
    PdfPageSpec page;
    page.media_box = box;
    // The left edge moves one point per page and repeats after ten: page index 3 starts at 53,
    // index 10 at 50 again.
    page.rects.push_back({50.0 + i % 10, 50, 200, 300, 0.9, 0.1, 0.1});
    spec.pages.push_back(page);
  }
  return spec;
}

QpdfCheck qpdf_check(const fs::path& path) {
  std::ostringstream out;
  auto logger = QPDFLogger::create();
  // Normal and error output go to the same text, in the order printed.
  logger->setOutputStreams(&out, &out);
  QPDFJob job;
  job.setLogger(logger);
  std::string file = path.string();
  const char* argv[] = {"qpdf", "--check", file.c_str(), nullptr};
  QpdfCheck result;
  try {
    job.initializeFromArgv(argv);
    job.run();
    result.exit_code = job.getExitCode();
  } catch (const std::exception& e) {
    out << e.what();
    // An exception counts as the error exit code, with its message added to the output, so callers
    // need no handler.
    result.exit_code = 2;
  }
  result.output = out.str();
  return result;
}

std::filesystem::path write_slow_render_pdf(const std::filesystem::path& path, int fills) {
  QPDF pdf;
  pdf.emptyPDF();
  // Takes x and y, computes one value from sines, cosines and an arctangent, drops both inputs and
  // leaves that value three times, one for each RGB component.
  QPDFObjectHandle fn = pdf.newStream(
      "{ 2 copy mul sin exch 3 mul cos add 2 copy exch atan sin 3 1 roll pop pop dup dup }");
  fn.getDict().replaceKey("/FunctionType", QPDFObjectHandle::newInteger(4));
  fn.getDict().replaceKey("/Domain", QPDFObjectHandle::parse("[0 1000 0 1000]"));
  fn.getDict().replaceKey("/Range", QPDFObjectHandle::parse("[-2 2 -2 2 -2 2]"));
  QPDFObjectHandle shading = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1000 0 1000] >>"));
  shading.replaceKey("/Function", fn);
  QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Shading << >> >>");
  resources.getKey("/Shading").replaceKey("/Sh0", shading);
  std::string content;
  // The scale of 14 stretches the 1000-unit domain to 14000 of the page's 14400 units. Each fill
  // repaints the same area, so drawing time grows with the count while the file gains only one
  // short line.
  for (int i = 0; i < fills; ++i) content += "q 14 0 0 14 0 0 cm /Sh0 sh Q\n";
  QPDFObjectHandle page = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 14400 14400] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", pdf.newStream(content));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  std::filesystem::create_directories(path.parent_path());
  QPDFWriter w(pdf, path.c_str());
  w.write();
  return path;
}

}  // namespace quorvane::testing
