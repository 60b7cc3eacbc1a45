#pragma once
// A PDF built object by object with QPDF in memory, for tests of content
// reading: pages with given content streams, forms, layers and resources.

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

// A document under construction; pages and objects are added in order.
class PdfFixture {
 public:
  PdfFixture() : pdf_(std::make_unique<QPDF>()) { pdf_->emptyPDF(); }

  QPDF& pdf() { return *pdf_; }

  QPDFObjectHandle stream(const std::string& data) { return QPDFObjectHandle::newStream(pdf_.get(), data); }

  // An optional-content group whose /Name is the UTF-8 text `name` (written
  // as a PDF text string, UTF-16 with a BOM when not ASCII).
  QPDFObjectHandle layer(const std::string& name) {
    QPDFObjectHandle ocg = QPDFObjectHandle::newDictionary();
    ocg.replaceKey("/Type", QPDFObjectHandle::newName("/OCG"));
    ocg.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(name));
    return pdf_->makeIndirectObject(ocg);
  }

  // A form XObject with `content`, an optional /Matrix and /Resources.
  QPDFObjectHandle form(const std::string& content, std::optional<std::vector<double>> matrix = std::nullopt,
                        QPDFObjectHandle resources = QPDFObjectHandle::newNull()) {
    QPDFObjectHandle f = stream(content);
    QPDFObjectHandle d = f.getDict();
    d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    d.replaceKey("/BBox", numbers({0, 0, 1000, 1000}));
    if (matrix) d.replaceKey("/Matrix", numbers(*matrix));
    if (!resources.isNull()) d.replaceKey("/Resources", resources);
    return f;
  }

  // An image XObject (1x1 gray).
  QPDFObjectHandle image() {
    QPDFObjectHandle im = stream(std::string(1, '\x80'));
    QPDFObjectHandle d = im.getDict();
    d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    d.replaceKey("/Width", QPDFObjectHandle::newInteger(1));
    d.replaceKey("/Height", QPDFObjectHandle::newInteger(1));
    d.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    return im;
  }

  // Resources with /Properties and /XObject entries (either may be empty).
  static QPDFObjectHandle resources(const std::vector<std::pair<std::string, QPDFObjectHandle>>& properties,
                                    const std::vector<std::pair<std::string, QPDFObjectHandle>>& xobjects) {
    QPDFObjectHandle r = QPDFObjectHandle::newDictionary();
    if (!properties.empty()) r.replaceKey("/Properties", dictionary(properties));
    if (!xobjects.empty()) r.replaceKey("/XObject", dictionary(xobjects));
    return r;
  }

  static QPDFObjectHandle dictionary(const std::vector<std::pair<std::string, QPDFObjectHandle>>& entries) {
    QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
    for (const auto& [k, v] : entries) d.replaceKey(k, v);
    return d;
  }

  static QPDFObjectHandle numbers(const std::vector<double>& values) {
    QPDFObjectHandle a = QPDFObjectHandle::newArray();
    for (double v : values) {
      if (v == static_cast<long long>(v)) {
        a.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(v)));
      } else {
        a.appendItem(QPDFObjectHandle::newReal(v, 4));
      }
    }
    return a;
  }

  // Adds a page with one content stream (or, with several texts, a /Contents
  // array of streams) and returns its page dictionary.
  QPDFObjectHandle add_page(const std::vector<std::string>& contents, std::vector<double> media_box = {0, 0, 595, 842},
                            QPDFObjectHandle resources = QPDFObjectHandle::newNull()) {
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    if (!media_box.empty()) page.replaceKey("/MediaBox", numbers(media_box));
    if (contents.size() == 1) {
      page.replaceKey("/Contents", stream(contents[0]));
    } else if (!contents.empty()) {
      QPDFObjectHandle array = QPDFObjectHandle::newArray();
      for (const std::string& c : contents) array.appendItem(stream(c));
      page.replaceKey("/Contents", array);
    }
    page.replaceKey("/Resources", resources.isNull() ? QPDFObjectHandle::newDictionary() : resources);
    page = pdf_->makeIndirectObject(page);
    QPDFPageDocumentHelper(*pdf_).addPage(QPDFPageObjectHelper(page), false);
    return page;
  }

  QPDFObjectHandle add_page(const std::string& content, std::vector<double> media_box = {0, 0, 595, 842},
                            QPDFObjectHandle resources = QPDFObjectHandle::newNull()) {
    return add_page(std::vector<std::string>{content}, std::move(media_box), resources);
  }

  // Writes the document with compressed streams and reads it back, so that
  // the content arrives Flate-encoded as in a saved file.
  void round_trip() {
    QPDFWriter w(*pdf_);
    w.setOutputMemory();
    w.setCompressStreams(true);
    w.setStreamDataMode(qpdf_s_compress);
    w.write();
    buffer_ = w.getBufferSharedPointer();
    auto reread = std::make_unique<QPDF>();
    reread->processMemoryFile("fixture.pdf", reinterpret_cast<const char*>(buffer_->getBuffer()),
                              buffer_->getSize());
    pdf_ = std::move(reread);
  }

 private:
  std::unique_ptr<QPDF> pdf_;
  std::shared_ptr<Buffer> buffer_;
};

// The decoded data of stream `s` as text (a page's content, a form's).
inline std::string stream_text(QPDFObjectHandle s) {
  auto b = s.getStreamData();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

}  // namespace quorvane::testing
