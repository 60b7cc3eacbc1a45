#include "quorvane_tool/pdf/image_reduction.hpp"

#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "quorvane_tool/pdf/jpeg_eighth.hpp"
#include "quorvane_tool/pdf/render_worker.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "tests/support/jpeg_pages.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::pdf {
namespace {

namespace fs = std::filesystem;
using testing::JpegForm;
using testing::JpegImage;
using testing::JpegPageSpec;
using testing::TempDir;

constexpr double kThumbScale = 200 / 595.276;

Bitmap render_file(const fs::path& path, double scale) { return PdfRenderDocument(path).page(0).render_rgb(scale); }

Bitmap render_copy(const TempDir& tmp, const std::string& bytes, double scale) {
  return render_file(tmp.write("copy.pdf", bytes), scale);
}

double mean_difference(const Bitmap& a, const Bitmap& b) {
  EXPECT_EQ(a.pixels.size(), b.pixels.size());
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  return sum / static_cast<double>(a.pixels.size());
}

// An image entry of the copy's page as QPDF reads it back; `path` leads
// through /XObject dictionaries ("Fm", "X": the form's image X).
struct Entry {
  long long width = -1;
  bool dct = false;
};

Entry entry_of(const std::string& pdf, std::vector<std::string> path) {
  QPDF doc;
  doc.processMemoryFile("copy", pdf.data(), pdf.size());
  QPDFObjectHandle owner = QPDFPageDocumentHelper(doc).getAllPages().at(0).getObjectHandle();
  QPDFObjectHandle object;
  for (const std::string& name : path) {
    QPDFObjectHandle dict = owner.isStream() ? owner.getDict() : owner;
    object = dict.getKey("/Resources").getKey("/XObject").getKey("/" + name);
    owner = object;
  }
  if (!object.isStream()) return {};
  QPDFObjectHandle dict = object.getDict();
  return Entry{dict.getKey("/Width").getIntValue(),
               dict.getKey("/Filter").isName() && dict.getKey("/Filter").getName() == "/DCTDecode"};
}

std::string draw(const std::string& name, double w, double h, double x = 0, double y = 0) {
  return "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " " + std::to_string(x) + " " + std::to_string(y) +
         " cm /" + name + " Do Q\n";
}

JpegImage photo(const std::string& name, int w, int h) {
  return JpegImage{name, testing::photo_jpeg(w, h), w, h, "/DeviceRGB", ""};
}

TEST(XObjectDraws, FollowsTheMatrixOfEachDraw) {
  struct Case {
    const char* content;
    double width, height;  // of /Im; negative: not drawn with a known size
    bool unknown;
  };
  const Case cases[] = {
      {"q 100 0 0 50 10 10 cm /Im Do Q", 100, 50, false},
      {"2 0 0 2 0 0 cm q 3 0 0 4 0 0 cm /Im Do Q", 6, 8, false},
      {"q 0 30 -40 0 0 0 cm /Im Do Q", 30, 40, false},                      // turned a quarter
      {"q 10 0 0 10 0 0 cm Q /Im Do", 1, 1, false},                          // Q restores
      {"Q Q 5 0 0 5 0 0 cm /Im Do", 5, 5, false},                            // stray Q ignored
      {"q 10 0 0 10 0 0 cm /Im Do Q q 20 0 0 5 0 0 cm /Im Do Q", 20, 10, false},  // largest per side
      {"q /A 3 0 0 3 0 0 cm /Im Do Q", 3, 3, false},                         // the last six operands
      {"q 10 0 0 10 cm /Im Do Q", -1, -1, true},                             // four numbers
      {"q 10 0 0 (x) 0 0 cm /Im Do Q q 10 0 0 10 0 0 cm /Im Do Q", 10, 10, true},
      {"q 1 0 0 1 0 0 cm Q (/Im Do) Tj", -1, -1, false},                     // a string draws nothing
      {"q 7 0 0 7 0 0 cm /I#6d Do Q", 7, 7, false},                          // escaped name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const XObjectDraws d = xobject_draws(c.content);
    auto it = d.sizes.find("Im");
    if (c.width < 0) {
      EXPECT_EQ(it, d.sizes.end());
    } else {
      ASSERT_NE(it, d.sizes.end());
      EXPECT_DOUBLE_EQ(it->second.width, c.width);
      EXPECT_DOUBLE_EQ(it->second.height, c.height);
    }
    EXPECT_EQ(d.unknown.count("Im") == 1, c.unknown);
  }
}

// `pdf` with each of `page_keys` (PDF syntax) set on its page and each of
// `states` added to its resources as /ExtGState /T<n>; written in place.
void add_to_page(const fs::path& pdf, const std::vector<std::pair<std::string, std::string>>& page_keys,
                 const std::vector<std::string>& states = {}) {
  QPDF doc;
  doc.processFile(pdf.c_str());
  QPDFObjectHandle page = QPDFPageDocumentHelper(doc).getAllPages().at(0).getObjectHandle();
  for (const auto& [key, value] : page_keys) page.replaceKey(key, QPDFObjectHandle::parse(value));
  QPDFObjectHandle gs = QPDFObjectHandle::newDictionary();
  for (std::size_t i = 0; i < states.size(); ++i) gs.replaceKey("/T" + std::to_string(i), QPDFObjectHandle::parse(states[i]));
  if (!states.empty()) page.getKey("/Resources").replaceKey("/ExtGState", gs);
  const std::string out = pdf.string() + ".new";
  {
    QPDFWriter w(doc, out.c_str());
    w.write();
  }
  fs::rename(out, pdf);
}

// An opaque page keeps at least the drawn size (within half a pixel); a
// page where anything is transparent keeps twice it, as it always has.
TEST(ImageReduction, LeavesTheDrawnSizeOrTwiceItOnTransparentPages) {
  TempDir tmp;
  const JpegImage image = photo("Im0", 1600, 1600);
  struct Case {
    double scale, drawn_w, drawn_h;
    long long opaque_width, transparent_width;  // -1: no copy
  };
  const Case cases[] = {
      {1.0, 100, 100, 200, 200},    // 1/8 either way
      {1.0, 150, 150, 200, 400},
      {1.0, 200, 200, 200, 400},    // exactly the drawn size
      {1.0, 200.4, 200, 200, 800},  // under half a pixel short
      {1.0, 200.6, 200, 400, 800},  // more than that
      {1.0, 300, 300, 400, 800},
      {1.0, 300, 50, 400, 800},     // the larger side decides
      {1.0, 50, 300, 400, 800},
      {1.0, 500, 500, 800, -1},
      {1.0, 900, 900, -1, -1},      // no reduction keeps the drawn size
      {0.5, 200, 200, 200, 200},    // the render scale counts
      {0.5, 400, 400, 200, 400},
  };
  // Each way a page shows transparency; states that are not leave it opaque.
  struct Page {
    const char* label;
    std::vector<std::pair<std::string, std::string>> keys;
    std::vector<std::string> states;
    bool transparent;
  };
  const Page pages[] = {
      {"opaque", {}, {}, false},
      {"opaque states", {}, {"<< /CA 1 /ca 1 /BM /Normal /SMask /None >>", "<< /BM [/Compatible] /LW 2 >>"}, false},
      {"group", {{"/Group", "<< /S /Transparency /CS /DeviceRGB >>"}}, {}, true},
      {"alpha", {}, {"<< /ca 0.5 >>"}, true},
      {"stroke alpha", {}, {"<< /CA 0.99 >>"}, true},
      {"blend mode", {}, {"<< /BM /Multiply >>"}, true},
      {"soft mask", {}, {"<< /SMask << /S /Luminosity /G 0 >> >>"}, true},
      {"annotation alpha",
       {{"/Annots", "[<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /CA 0.4 >>]"}}, {}, true},
  };
  for (const Page& pg : pages) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(pg.label) + " " + std::to_string(c.scale) + " " + std::to_string(c.drawn_w) + " x " +
                   std::to_string(c.drawn_h));
      JpegPageSpec spec;
      spec.images = {image};
      spec.content = draw("Im0", c.drawn_w, c.drawn_h, 20, 20);
      const fs::path pdf = testing::write_jpeg_page_pdf(tmp.path() / "p.pdf", spec);
      add_to_page(pdf, pg.keys, pg.states);
      const long long expected = pg.transparent ? c.transparent_width : c.opaque_width;
      const std::optional<std::string> copy = reduced_page_pdf(pdf, 0, c.scale);
      ASSERT_EQ(copy.has_value(), expected > 0);
      if (!copy) continue;
      const Entry e = entry_of(*copy, {"Im0"});
      EXPECT_EQ(e.width, expected);
      EXPECT_FALSE(e.dct);
    }
  }
  // An image with a soft mask, and a form's transparency group, count too.
  JpegPageSpec masked;
  masked.images = {image, photo("Masked", 64, 64)};
  masked.images[1].extra = "/SMaskInData 1";
  masked.content = draw("Im0", 150, 150) + draw("Masked", 10, 10);
  const std::optional<std::string> copy =
      reduced_page_pdf(testing::write_jpeg_page_pdf(tmp.path() / "m.pdf", masked), 0, 1.0);
  ASSERT_TRUE(copy);
  EXPECT_EQ(entry_of(*copy, {"Im0"}).width, 400);
}

// The samples of the copy's image `name`, as stored (unfiltered).
std::string copy_samples(const std::string& pdf, const std::string& name) {
  QPDF doc;
  doc.processMemoryFile("copy", pdf.data(), pdf.size());
  QPDFObjectHandle page = QPDFPageDocumentHelper(doc).getAllPages().at(0).getObjectHandle();
  const std::shared_ptr<Buffer> data =
      page.getKey("/Resources").getKey("/XObject").getKey("/" + name).getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// A large photo drawn at 1/8 or less is decoded by the threaded decoder on
// an opaque page; a page with transparency keeps libjpeg's own samples.
TEST(ImageReduction, LargeJpegsAtAnEighthAreDecodedOnThreadsSaveOnTransparentPages) {
  TempDir tmp;
  JpegPageSpec spec = testing::photo_page(16, 16);
  spec.images.at(0) = JpegImage{"Im0", testing::grainy_photo_jpeg(2480, 3508), 2480, 3508, "/DeviceRGB", ""};
  ASSERT_GE(spec.images[0].data.size(), std::size_t{512} << 10) << "the fixture must be a large JPEG";
  const std::string& jpeg = spec.images[0].data;
  const std::optional<EighthImage> threaded =
      decode_jpeg_eighth(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), 4);
  ASSERT_TRUE(threaded);
  const std::optional<testing::LibjpegEighth> reference =
      testing::libjpeg_eighth(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  ASSERT_TRUE(reference);
  const std::string libjpeg(reference->samples.begin(), reference->samples.end());
  ASSERT_EQ(libjpeg.size(), threaded->samples.size());

  const double scale = 100 / 595.276;  // drawn 100 pixels wide: 1/8 leaves twice that
  const fs::path opaque = testing::write_jpeg_page_pdf(tmp.path() / "opaque.pdf", spec);
  const fs::path transparent = testing::write_jpeg_page_pdf(tmp.path() / "group.pdf", spec);
  add_to_page(transparent, {{"/Group", "<< /S /Transparency /CS /DeviceRGB >>"}});
  const std::optional<std::string> opaque_copy = reduced_page_pdf(opaque, 0, scale);
  const std::optional<std::string> transparent_copy = reduced_page_pdf(transparent, 0, scale);
  ASSERT_TRUE(opaque_copy && transparent_copy);
  EXPECT_EQ(entry_of(*opaque_copy, {"Im0"}).width, 310);
  EXPECT_EQ(entry_of(*transparent_copy, {"Im0"}).width, 310);
  const std::string opaque_samples = copy_samples(*opaque_copy, "Im0");
  EXPECT_TRUE(opaque_samples == std::string(threaded->samples.begin(), threaded->samples.end()));
  EXPECT_TRUE(copy_samples(*transparent_copy, "Im0") == libjpeg);
  double sum = 0;
  for (std::size_t i = 0; i < libjpeg.size(); ++i) {
    sum += std::abs(int(static_cast<unsigned char>(opaque_samples[i])) - int(static_cast<unsigned char>(libjpeg[i])));
  }
  EXPECT_LT(sum / static_cast<double>(libjpeg.size()), 0.1);
}

TEST(ImageReduction, ReducedRenderMatchesTheNormalOne) {
  TempDir tmp;
  JpegPageSpec spec = testing::photo_page(1240, 1754);
  spec.images.push_back(JpegImage{"Gray", testing::photo_jpeg(900, 600, 1), 900, 600, "/DeviceGray", ""});
  spec.content += "0.2 0.3 0.8 rg 40 40 200 120 re f\n" + draw("Gray", 150, 100, 400, 700);
  JpegPageSpec turned = spec;
  turned.rotate = 90;
  turned.crop_box = testing::PdfBox{30, 40, 560, 800};
  for (const JpegPageSpec& s : {spec, turned}) {
    SCOPED_TRACE(s.rotate);
    const fs::path pdf = testing::write_jpeg_page_pdf(tmp.path() / "photo.pdf", s);
    const std::optional<std::string> copy = reduced_page_pdf(pdf, 0, kThumbScale);
    ASSERT_TRUE(copy);
    EXPECT_LT(entry_of(*copy, {"Im0"}).width, 1240);
    EXPECT_LT(entry_of(*copy, {"Gray"}).width, 900);
    const fs::path written = tmp.write("copy.pdf", *copy);
    EXPECT_TRUE(testing::qpdf_check(written).ok()) << testing::qpdf_check(written).output;

    const Bitmap normal = render_file(pdf, kThumbScale);
    const Bitmap reduced = render_file(written, kThumbScale);
    EXPECT_EQ(reduced.width, normal.width);
    EXPECT_EQ(reduced.height, normal.height);
    EXPECT_LT(mean_difference(normal, reduced), 2.0);
  }
}

// Each case puts image X on a page beside /Big, which is reduced; X must
// reach the copy as it was.
TEST(ImageReduction, LeavesAloneWhatItCannotReduceExactly) {
  TempDir tmp;
  const std::string big_draw = draw("Big", 100, 100, 300, 300);
  const JpegImage big = photo("Big", 1600, 1600);
  const JpegImage x = photo("X", 800, 800);
  auto with = [&](std::string extra) {
    JpegImage i = x;
    i.extra = std::move(extra);
    return i;
  };
  JpegImage cmyk{"X", testing::cmyk_jpeg(800, 800), 800, 800, "/DeviceCMYK", ""};
  JpegImage broken = x;
  broken.data.resize(broken.data.size() / 2);
  JpegImage gray_as_rgb{"X", testing::photo_jpeg(800, 800, 1), 800, 800, "/DeviceRGB", ""};
  JpegImage wrong_size = x;
  wrong_size.width = 400;

  struct Case {
    const char* label;
    JpegImage image;
    std::string content;
    std::optional<JpegForm> form;
    std::vector<std::string> path{"X"};
  };
  const std::string small = draw("X", 50, 50);
  std::vector<Case> cases = {
      {"drawn large", x, draw("X", 450, 450), {}},
      {"drawn small and large", x, small + draw("X", 450, 450, 100, 100), {}},
      {"CMYK", cmyk, small, {}},
      {"colour transform", with("/DecodeParms << /ColorTransform 1 >>"), small, {}},
      {"colour-key mask", with("/Mask [0 10 0 10 0 10]"), small, {}},
      {"a decode array", with("/Decode [1 0 1 0 1 0]"), small, {}},
      {"matrix not followed", x, "q 50 0 0 cm /X Do Q\n", {}},
      {"broken JPEG", broken, small, {}},
      {"components differ", gray_as_rgb, small, {}},
      {"size differs", wrong_size, small, {}},
      {"also drawn by a form through the page", x, small + draw("Fm", 400, 400),
       JpegForm{{}, "/X Do", true, false}},
  };
  Case in_form{"in a form", photo("Y", 800, 800), draw("Fm", 50, 50), JpegForm{{x}, "/X Do", false, false}};
  in_form.path = {"Fm", "X"};
  cases.push_back(in_form);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    JpegPageSpec spec;
    spec.images = {big, c.image};
    spec.content = big_draw + c.content;
    spec.form = c.form;
    const fs::path pdf = testing::write_jpeg_page_pdf(tmp.path() / "p.pdf", spec);
    const std::optional<std::string> copy = reduced_page_pdf(pdf, 0, 1.0);
    ASSERT_TRUE(copy);
    EXPECT_EQ(entry_of(*copy, {"Big"}).width, 200);
    const Entry e = entry_of(*copy, c.path);
    EXPECT_EQ(e.width, c.image.width);
    EXPECT_TRUE(e.dct);
  }
}

TEST(ImageReduction, NoCopyWhenNothingIsReduced) {
  TempDir tmp;
  JpegPageSpec broken = testing::photo_page(1600, 2000);
  broken.images[0].data.resize(broken.images[0].data.size() * 2 / 3);
  JpegPageSpec large = testing::photo_page(300, 424);
  JpegPageSpec none;
  none.content = "0 0 1 rg 10 10 100 100 re f\n";
  for (const JpegPageSpec* spec : {&broken, &large, &none}) {
    const fs::path pdf = testing::write_jpeg_page_pdf(tmp.path() / "p.pdf", *spec);
    EXPECT_FALSE(reduced_page_pdf(pdf, 0, kThumbScale));
  }
  const fs::path pdf = testing::write_jpeg_page_pdf(tmp.path() / "p.pdf", testing::photo_page(1600, 2000));
  EXPECT_TRUE(reduced_page_pdf(pdf, 0, kThumbScale));
  EXPECT_FALSE(reduced_page_pdf(pdf, 1, kThumbScale));
  EXPECT_FALSE(reduced_page_pdf(pdf, 0, 0.0));
  EXPECT_FALSE(reduced_page_pdf(testing::write_damaged_pdf(tmp.path() / "bad.pdf"), 0, kThumbScale));
  // A cross-reference table that must be rebuilt: the renderer may find the pages otherwise.
  std::string bytes = testing::read_file(pdf);
  const std::size_t at = bytes.rfind("startxref");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, std::string::npos, "startxref\n99\n%%EOF\n");
  EXPECT_FALSE(reduced_page_pdf(tmp.write("repaired.pdf", bytes), 0, kThumbScale));
  EXPECT_FALSE(reduced_page_pdf(tmp.path() / "missing.pdf", 0, kThumbScale));
}

TEST(ImageReduction, HiddenLayersStayHidden) {
  TempDir tmp;
  JpegPageSpec spec = testing::photo_page(1600, 2000);
  spec.content = "/OC /L BDC\n" + spec.content + "EMC\n";
  spec.hidden_layer = true;
  const fs::path pdf = testing::write_jpeg_page_pdf(tmp.path() / "layer.pdf", spec);
  const std::optional<std::string> copy = reduced_page_pdf(pdf, 0, kThumbScale);
  ASSERT_TRUE(copy);
  const Bitmap reduced = render_copy(tmp, *copy, kThumbScale);
  for (std::uint8_t v : reduced.pixels) ASSERT_EQ(v, 255);
  EXPECT_EQ(mean_difference(render_file(pdf, kThumbScale), reduced), 0.0);
}

// A form that shares the page's resource dictionary draws the image large:
// only the page's own draw may use the reduced copy.
TEST(ImageReduction, SharedResourcesKeepTheOriginalImage) {
  TempDir tmp;
  JpegPageSpec spec;
  spec.images = {photo("Im0", 1600, 1600)};
  spec.content = draw("Im0", 50, 50, 500, 750) + draw("Fm", 400, 400, 50, 50);
  spec.form = JpegForm{{}, "/Im0 Do", false, true};
  const fs::path pdf = testing::write_jpeg_page_pdf(tmp.path() / "shared.pdf", spec);
  const std::optional<std::string> copy = reduced_page_pdf(pdf, 0, 1.0);
  ASSERT_TRUE(copy);
  EXPECT_EQ(entry_of(*copy, {"Im0"}).width, 200);
  EXPECT_EQ(entry_of(*copy, {"Fm", "Im0"}).width, 1600);
  EXPECT_LT(mean_difference(render_file(pdf, 1.0), render_copy(tmp, *copy, 1.0)), 1.0);
}

// The render worker's thumbnails and renders at a scale draw the reduced
// copy; a page whose JPEG is broken renders as it always did.
TEST(ImageReduction, RenderWorkerDrawsTheReducedCopy) {
  TempDir tmp;
  const fs::path photo = testing::write_jpeg_page_pdf(tmp.path() / "photo.pdf", testing::photo_page(1600, 2263));
  JpegPageSpec broken_spec = testing::photo_page(1600, 2263);
  broken_spec.images[0].data.resize(broken_spec.images[0].data.size() / 2);
  const fs::path broken = testing::write_jpeg_page_pdf(tmp.path() / "broken.pdf", broken_spec);

  for (const fs::path& pdf : {photo, broken}) {
    SCOPED_TRACE(pdf.filename().string());
    PdfRenderDocument doc(pdf);
    const PdfRenderPage page = doc.page(0);
    const double scale = 200 / page.width();
    const Bitmap plain = page.render_rgb(scale);
    const Bitmap expected = pdf == photo ? render_rgb_reduced(pdf, 0, page, scale) : plain;
    if (pdf == photo) {
      ASSERT_NE(expected.pixels, plain.pixels);  // else this test shows nothing
    }
    EXPECT_EQ(render_rgb_to_width(pdf, 0, 200).bitmap.pixels, expected.pixels);
    EXPECT_EQ(render_rgb_bounded(pdf, 0, scale).pixels, expected.pixels);
  }
}

// Photo-like samples (gradients and soft stripes), `channels` per pixel.
std::string flate_samples(int w, int h, int channels) {
  std::string out(static_cast<std::size_t>(w) * h * channels, '\0');
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < channels; ++k) {
        const double v = 128 + 90 * std::sin(x * 0.01 * (k + 1) + y * 0.004) + 30 * std::cos((x + y * (k + 2)) * 0.05);
        out[(static_cast<std::size_t>(y) * w + x) * channels + k] = static_cast<char>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return out;
}

// `data` deflated, each row led by PNG filter byte 0 when `predictor`.
std::string deflated(const std::string& data, int row_bytes, bool predictor) {
  std::string rows;
  for (std::size_t at = 0; at < data.size(); at += static_cast<std::size_t>(row_bytes)) {
    if (predictor) rows.push_back('\0');
    rows.append(data, at, static_cast<std::size_t>(row_bytes));
  }
  Pl_Buffer buffer("deflated");
  Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(rows.data()), rows.size());
  flate.finish();
  std::unique_ptr<Buffer> b(buffer.getBuffer());
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

struct FlateImage {
  int width = 1600, height = 1600, channels = 3;
  bool predictor = false;
  std::size_t cut = 0;    // bytes of samples left out
  std::size_t extra = 0;  // bytes past the samples
};

// A page drawing Flate image /Im at `drawn` points square; `page_group`
// makes it a transparency page.
fs::path write_flate_page(const fs::path& path, const FlateImage& image, double drawn, bool page_group = false) {
  QPDF pdf;
  pdf.emptyPDF();
  std::string samples = flate_samples(image.width, image.height, image.channels);
  samples.resize(samples.size() - image.cut);
  samples.append(image.extra, '\x7f');
  QPDFObjectHandle im = QPDFObjectHandle::newStream(&pdf);
  const std::string row = std::to_string(image.width);
  im.replaceStreamData(deflated(samples, image.width * image.channels, image.predictor),
                       QPDFObjectHandle::newName("/FlateDecode"),
                       image.predictor ? QPDFObjectHandle::parse("<< /Predictor 15 /Colors " +
                                                                 std::to_string(image.channels) + " /Columns " + row + " >>")
                                       : QPDFObjectHandle::newNull());
  for (const auto& [k, v] : QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width " + row + " /Height " +
                                                    std::to_string(image.height) + " /BitsPerComponent 8 /ColorSpace " +
                                                    (image.channels == 3 ? "/DeviceRGB" : "/DeviceGray") + " >>")
                                .ditems()) {
    im.getDict().replaceKey(k, v);
  }
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      std::string("<< /Type /Page /MediaBox [0 0 595.276 841.89] ") +
      (page_group ? "/Group << /S /Transparency /CS /DeviceRGB >> " : "") + "/Resources << /XObject << >> >> >>"));
  page.getKey("/Resources").getKey("/XObject").replaceKey("/Im", im);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "0.9 0.1 0.1 rg 20 20 100 40 re f\n" +
                                                                      draw("Im", drawn, drawn, 50, 300)));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  QPDFWriter w(pdf, path.c_str());
  w.setStreamDataMode(qpdf_s_preserve);
  w.write();
  return path;
}

// Flate images are averaged in whole blocks down to at least the drawn
// size; what QPDF cannot decode to exactly the image's samples, an image
// drawn large and one on a transparency page are left as they are.
TEST(ImageReduction, FlateImagesAveragedDownToTheDrawnSize) {
  TempDir tmp;
  struct Case {
    const char* label;
    FlateImage image;
    double drawn;
    bool page_group;
    long long width;  // -1: no copy
  };
  const Case cases[] = {
      {"RGB", {}, 150, false, 160},            // 1600 / 10
      {"gray, PNG predictors", {1600, 1200, 1, true, 0}, 99, false, 134},  // the height decides: / 12
      {"odd size", {1001, 999, 3, false, 0}, 300, false, 334},             // 1001 / 3, last block partial
      {"drawn large", {}, 900, false, -1},
      {"samples short", {1600, 1600, 3, false, 4800}, 150, false, -1},
      {"samples running on", {1600, 1600, 3, false, 0, 4800}, 150, false, -1},
      {"transparency page", {}, 150, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path pdf = write_flate_page(tmp.path() / "flate.pdf", c.image, c.drawn, c.page_group);
    const std::optional<std::string> copy = reduced_page_pdf(pdf, 0, 1.0);
    ASSERT_EQ(copy.has_value(), c.width > 0);
    if (!copy) continue;
    const Entry e = entry_of(*copy, {"Im"});
    EXPECT_EQ(e.width, c.width);
    EXPECT_FALSE(e.dct);
    for (double scale : {1.0, 0.7}) {
      SCOPED_TRACE(scale);
      EXPECT_LT(mean_difference(render_copy(tmp, *copy, scale), render_file(pdf, scale)), 2.0);
    }
  }
}

// The copy made before the renderer has read the page is made at the scale
// the renderer's own page width gives, for the boxes and turns pages have,
// and is then the very copy made afterwards; a page whose size cannot be
// read that way gets no early copy.
TEST(ImageReduction, EarlyCopyAtTheRenderersScale) {
  TempDir tmp;
  struct Case {
    const char* label;
    std::optional<testing::PdfBox> crop;
    int rotate;
    std::int64_t width;
  };
  const Case cases[] = {
      {"A4", std::nullopt, 0, 200},
      {"A4 at twice the size", std::nullopt, 0, 800},
      {"turned", std::nullopt, 90, 200},
      {"turned back", std::nullopt, -90, 300},
      {"cropped", testing::PdfBox{30.3, 40.7, 560.1, 800.9}, 0, 200},
      {"cropped and turned", testing::PdfBox{30.3, 40.7, 560.1, 800.9}, 270, 200},
      {"crop box past the media box", testing::PdfBox{-50, 100, 700, 900}, 180, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    JpegPageSpec spec = testing::photo_page(1600, 2263);
    spec.crop_box = c.crop;
    spec.rotate = c.rotate;
    const fs::path pdf = testing::write_jpeg_page_pdf(tmp.path() / "p.pdf", spec);
    const double scale = static_cast<double>(c.width) / PdfRenderDocument(pdf).page(0).width();
    const EarlyCopy early = reduced_page_pdf_to_width(pdf, 0, c.width);
    EXPECT_EQ(early.scale, scale);
    ASSERT_TRUE(early.pdf);
    const std::optional<std::string> later = reduced_page_pdf(pdf, 0, scale);
    ASSERT_TRUE(later);
    // The same copy but for the trailer's /ID, which QPDF makes from the time.
    EXPECT_TRUE(early.pdf->substr(0, early.pdf->rfind("trailer")) == later->substr(0, later->rfind("trailer")));
  }
  JpegPageSpec spec = testing::photo_page(1600, 2263);
  spec.rotate = 45;
  const fs::path odd = testing::write_jpeg_page_pdf(tmp.path() / "odd.pdf", spec);
  EXPECT_EQ(reduced_page_pdf_to_width(odd, 0, 200).scale, 0.0);
  EXPECT_EQ(reduced_page_pdf_to_width(odd, 1, 200).scale, 0.0);
  EXPECT_EQ(reduced_page_pdf_to_width(tmp.path() / "missing.pdf", 0, 200).scale, 0.0);
  // A copy made at another scale is not used: the render is the one of the
  // page's own scale.
  const fs::path pdf = testing::write_jpeg_page_pdf(tmp.path() / "p.pdf", testing::photo_page(1600, 2263));
  PdfRenderDocument doc(pdf);
  const PdfRenderPage page = doc.page(0);
  const double scale = 200 / page.width();
  const Bitmap expected = render_rgb_reduced(pdf, 0, page, scale);
  EarlyCopy stale{scale * 2, reduced_page_pdf(pdf, 0, scale * 2), std::nullopt};
  ASSERT_TRUE(stale.pdf);
  ASSERT_FALSE(stale.pdf == reduced_page_pdf(pdf, 0, scale));  // else this shows nothing
  EXPECT_EQ(render_rgb_reduced(pdf, 0, page, scale, std::move(stale)).pixels, expected.pixels);
  EXPECT_EQ(render_rgb_reduced(pdf, 0, page, scale, reduced_page_pdf_to_width(pdf, 0, 200)).pixels,
            expected.pixels);
}

// ---- Deep marked content ------------------------------------------------------

// `depth` marked-content sequences (properties inline, named or none) around `inner`.
std::string nested(int depth, const std::string& inner, bool close = true) {
  std::string out;
  for (int i = 0; i < depth; ++i) {
    out += i % 3 == 0 ? "/Span << /MCID " + std::to_string(i) + " >> BDC\n" : i % 3 == 1 ? "/P BMC " : "/Artifact /Pr BDC\n";
  }
  out += inner;
  if (close) {
    for (int i = 0; i < depth; ++i) out += "EMC\n";
  }
  return out;
}

// Sequences nested deep are dropped from the copy, all but optional
// content, and the copy draws the very pixels of the page.
TEST(ImageReduction, DeepMarkedContentIsDroppedAndDrawsTheSame) {
  TempDir tmp;
  const std::string shape = "0.8 0.1 0.2 rg 100 100 300 200 re f\n";
  const std::string hidden = "0 0 1 rg 50 400 200 200 re f\n";
  struct Case {
    const char* label;
    std::string content;
    bool copied;
  };
  const Case cases[] = {
      {"deep", nested(200, shape), true},
      {"a hidden layer inside", nested(40, "/OC /L BDC " + nested(40, hidden) + "EMC\n" + shape), true},
      {"left open at the end", nested(100, shape, false), true},
      {"an end too many", nested(100, shape) + "EMC EMC\n", true},
      {"shallow", nested(20, shape), false},
      {"too many operands", nested(100, "/A /B /C BDC " + shape + "EMC\n"), false},
      {"too few operands", nested(100, "/A BDC " + shape + "EMC\n"), false},
      {"a form that ends what it did not begin", nested(100, "/Fm Do\n" + shape), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    JpegPageSpec spec;
    spec.content = c.content;
    spec.hidden_layer = true;
    if (std::string(c.label).find("form") != std::string::npos) spec.form = JpegForm{{}, "EMC", false, false};
    const fs::path pdf = testing::write_jpeg_page_pdf(tmp.path() / "marks.pdf", spec);
    const std::optional<std::string> copy = reduced_page_pdf(pdf, 0, kThumbScale);
    ASSERT_EQ(copy.has_value(), c.copied);
    if (!copy) continue;
    EXPECT_EQ(copy->find("/Span"), std::string::npos);
    EXPECT_EQ(copy->find("BMC"), std::string::npos);
    EXPECT_EQ(copy->find("/OC /L BDC") != std::string::npos, c.content.find("/OC /L BDC") != std::string::npos);
    for (double scale : {kThumbScale, 1.0}) {
      EXPECT_EQ(render_copy(tmp, *copy, scale).pixels, render_file(pdf, scale).pixels);
    }
  }
  // The render worker draws the copy.
  JpegPageSpec spec;
  spec.content = nested(40, "/OC /L BDC " + nested(40, hidden) + "EMC\n" + shape);
  spec.hidden_layer = true;
  const fs::path pdf = testing::write_jpeg_page_pdf(tmp.path() / "marks.pdf", spec);
  PdfRenderDocument doc(pdf);
  EXPECT_EQ(render_rgb_to_width(pdf, 0, 200).bitmap.pixels, doc.page(0).render_rgb(200 / doc.page(0).width()).pixels);
}

// ---- Heavy pages of paths, drawn in bands -----------------------------------

// An A4 page of `shapes` filled and stroked curves with text, a soft-masked
// transparency group, and `extra` content and resources.
fs::path paths_page(const fs::path& path, int shapes, const std::string& extra_content = {},
                    const std::string& extra_resources = {}) {
  QPDF pdf;
  pdf.emptyPDF();
  std::string c;
  for (int i = 0; i < shapes; ++i) {
    const double x = 20 + std::fmod(i * 37.3, 540), y = 20 + std::fmod(i * 53.9, 800), r = 4 + std::fmod(i * 7.1, 18);
    c += std::to_string(std::fmod(i * 0.13, 1.0)) + " " + std::to_string(std::fmod(i * 0.29, 1.0)) + " 0.5 rg " +
         std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + r) + " " + std::to_string(y - r) +
         " " + std::to_string(x + 2 * r) + " " + std::to_string(y + r) + " " + std::to_string(x + r) + " " +
         std::to_string(y + 2 * r) + " c h b\n";
  }
  c += "0 0 0 rg BT /F1 11 Tf 30 800 Td 13 TL\n";
  for (int i = 0; i < 40; ++i) c += "(Kiss cut and die cut, line " + std::to_string(i) + ") '\n";
  c += "ET q /SM gs /G Do Q\n" + extra_content;
  QPDFObjectHandle resources = QPDFObjectHandle::parse(
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> " + extra_resources + " >>");
  QPDFObjectHandle mask = QPDFObjectHandle::newStream(&pdf, "0.3 g 0 0 595 842 re f 1 g 100 300 300 300 re f");
  for (const auto& [k, v] : QPDFObjectHandle::parse(
           "<< /Type /XObject /Subtype /Form /BBox [0 0 595 842] /Group << /S /Transparency /CS /DeviceGray >> >>")
           .ditems()) {
    mask.getDict().replaceKey(k, v);
  }
  QPDFObjectHandle group = QPDFObjectHandle::newStream(&pdf, "0.9 0.2 0.1 rg 50 250 400 400 re f");
  for (const auto& [k, v] : QPDFObjectHandle::parse(
           "<< /Type /XObject /Subtype /Form /BBox [0 0 595 842] /Group << /S /Transparency /K true >> >>")
           .ditems()) {
    group.getDict().replaceKey(k, v);
  }
  QPDFObjectHandle states = QPDFObjectHandle::parse("<< /SM << /SMask << /S /Luminosity >> >> >>");
  states.getKey("/SM").getKey("/SMask").replaceKey("/G", mask);
  resources.replaceKey("/ExtGState", states);
  if (!resources.hasKey("/XObject")) resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  resources.getKey("/XObject").replaceKey("/G", group);
  QPDFObjectHandle page =
      pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595.276 841.89] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, c));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  QPDFWriter w(pdf, path.c_str());
  w.write();
  return path;
}

// Only pages of paths, text and groups heavy enough to gain are drawn in
// bands; images and shadings are sampled a little differently along a
// band's edge, so a page with any is drawn in one piece.
TEST(BandedRender, OnlyHeavyPagesOfPathsAndText) {
  TempDir tmp;
  struct Case {
    const char* name;
    int shapes;
    std::string content, resources;
    bool bands;
  };
  const Case cases[] = {
      {"paths and text", 4000, "", "", true},
      {"a light page", 50, "", "", false},
      {"an inline image", 4000, "q 10 0 0 10 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q\n", "", false},
      {"a shading", 4000, "q /Sh sh Q\n",
       "/Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << /FunctionType 2 "
       "/Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pdf = paths_page(tmp.path() / "p.pdf", c.shapes, c.content, c.resources);
    EXPECT_EQ(drawn_in_bands(pdf, 0), c.bands);
  }
  // An image XObject (the page's own or a form's) rules it out too.
  JpegPageSpec with_photo = testing::photo_page(64, 64);
  for (int i = 0; i < 4000; ++i) with_photo.content += "0 0 1 rg 10 10 m 20 20 l 30 10 l h b\n";
  EXPECT_FALSE(drawn_in_bands(testing::write_jpeg_page_pdf(tmp.path() / "photo.pdf", with_photo), 0));
  EXPECT_FALSE(drawn_in_bands(tmp.path() / "missing.pdf", 0));
  EXPECT_FALSE(drawn_in_bands(paths_page(tmp.path() / "p.pdf", 4000), 1));
  // The render worker's early run makes the choice when there is no copy.
  const fs::path heavy = paths_page(tmp.path() / "heavy.pdf", 4000);
  EXPECT_EQ(reduced_page_pdf_at(heavy, 0, 1.0).bands, std::optional<bool>(true));
  EXPECT_EQ(reduced_page_pdf_to_width(heavy, 0, 200).bands, std::optional<bool>(true));
  EXPECT_EQ(reduced_page_pdf_to_width(paths_page(tmp.path() / "light.pdf", 50), 0, 200).bands,
            std::optional<bool>(false));
  const fs::path photo = testing::write_jpeg_page_pdf(tmp.path() / "big.pdf", testing::photo_page(1600, 2263));
  const EarlyCopy copied = reduced_page_pdf_to_width(photo, 0, 200);
  EXPECT_TRUE(copied.pdf);
  EXPECT_FALSE(copied.bands);
}

// Drawn in bands of rows, each in a forked process, the page is the very
// bitmap of one drawing. The render worker (a single-threaded process)
// draws such a page in bands; this test program has threads, so here the
// page is drawn in one piece.
TEST(BandedRender, BandsGiveTheSamePixels) {
  TempDir tmp;
  const fs::path pdf = paths_page(tmp.path() / "paths.pdf", 4000);
  ASSERT_TRUE(drawn_in_bands(pdf, 0));
  PdfRenderDocument doc(pdf);
  const PdfRenderPage page = doc.page(0);
  for (double scale : {200 / page.width(), 1.0, 0.77}) {
    SCOPED_TRACE(scale);
    EXPECT_EQ(render_rgb_bounded(pdf, 0, scale).pixels, page.render_rgb(scale).pixels);
  }
  EXPECT_EQ(render_rgb_to_width(pdf, 0, 200).bitmap.pixels, page.render_rgb(200 / page.width()).pixels);
}

}  // namespace
}  // namespace quorvane::pdf
