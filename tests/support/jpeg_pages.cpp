/*
 * Makes synthetic JPEG pictures, decodes JPEG data at reduced size with libjpeg, and wraps JPEG
 * files in one-page PDFs. The built-in pictures share one BGR drawing, which goes through OpenCV's
 * encoder for gray and colour files and through the libjpeg encoder for CMYK. The PDF side stores
 * the JPEG bytes as already encoded stream data, so nothing is compressed a second time. The page
 * writer gathers images, an optional form and an optional hidden layer into one resource
 * dictionary, then attaches the page and writes the file.
 */
#include "tests/support/jpeg_pages.hpp"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace quorvane::testing {

namespace fs = std::filesystem;

namespace {

// The channel ranges stay inside a byte, so the casts cannot wrap: blue runs from 40 to below 210,
// green from 60 to below 210, and red swings between 38 and 218.
cv::Mat photo_bgr(int width, int height) {
  cv::Mat img(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    auto* row = img.ptr<cv::Vec3b>(y);
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      const double v = static_cast<double>(y) / height;
      row[x] = cv::Vec3b(static_cast<uchar>(40 + 170 * u), static_cast<uchar>(60 + 150 * v),
                         static_cast<uchar>(128 + 90 * std::sin(12 * u + 7 * v)));
    }
  }
  // Disc radii and blur follow the shorter side, so the picture keeps its look across sizes: 2480
  // x 3508 gives radii 496 and 620 and a blur sigma of 12.4, while a shorter side of 200 or less
  // gets the minimum sigma of 1.
  const int s = std::min(width, height);
  cv::circle(img, {width / 3, height / 3}, s / 5, cv::Scalar(30, 40, 220), cv::FILLED, cv::LINE_AA);
  cv::circle(img, {2 * width / 3, 2 * height / 3}, s / 4, cv::Scalar(230, 200, 40), cv::FILLED, cv::LINE_AA);
  cv::GaussianBlur(img, img, cv::Size(0, 0), std::max(1.0, s / 200.0));
  return img;
}

QPDFObjectHandle image_stream(QPDF& pdf, const JpegImage& image) {
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
  stream.replaceStreamData(image.data, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  QPDFObjectHandle dict = stream.getDict();
  QPDFObjectHandle entries = QPDFObjectHandle::parse(
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
      std::to_string(image.height) + " /ColorSpace " + image.colour_space + " /BitsPerComponent 8 " + image.extra +
      " >>");
  // Merged key by key, because swapping in the parsed dictionary whole would lose the /Filter set
  // with the stream data. An entry from `extra` can still replace a key that is already there.
  for (const std::string& key : entries.getKeys()) dict.replaceKey(key, entries.getKey(key));
  return stream;
}

// When two images share a name, the later one replaces the earlier.
QPDFObjectHandle xobjects_of(QPDF& pdf, const std::vector<JpegImage>& images) {
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  for (const JpegImage& image : images) xobjects.replaceKey("/" + image.name, image_stream(pdf, image));
  return xobjects;
}

}  // namespace

// Only a count of 1 converts to gray; any other value leaves the three-channel picture.
std::string photo_jpeg(int width, int height, int channels, int quality) {
  cv::Mat img = photo_bgr(width, height);
  if (channels == 1) cv::cvtColor(img, img, cv::COLOR_BGR2GRAY);
  std::vector<uchar> out;
  if (!cv::imencode(".jpg", img, out, {cv::IMWRITE_JPEG_QUALITY, quality})) throw std::runtime_error("imencode");
  return std::string(out.begin(), out.end());
}

std::string grainy_photo_jpeg(int width, int height) {
  const std::string smooth = photo_jpeg(width, height);
  cv::Mat img = cv::imdecode(cv::Mat(1, static_cast<int>(smooth.size()), CV_8U, const_cast<char*>(smooth.data())),
                             cv::IMREAD_COLOR);
  // The grain is signed 16-bit because about half of its values are negative. The add below
  // saturates to bytes, so 3 plus -7 gives 0 instead of wrapping, and the fixed seed repeats the
  // same grain on each run.
  cv::Mat grain(img.size(), CV_16SC3);
  cv::RNG rng(51);
  rng.fill(grain, cv::RNG::NORMAL, 0, 7);
  cv::Mat grained;
  cv::add(img, grain, grained, cv::noArray(), CV_8UC3);
  std::vector<uchar> out;
  if (!cv::imencode(".jpg", grained, out, {cv::IMWRITE_JPEG_QUALITY, 90})) throw std::runtime_error("imencode");
  return std::string(out.begin(), out.end());
}

std::string libjpeg_encode(const unsigned char* pixels, std::size_t stride, int width, int height, int components,
                           const std::function<void(jpeg_compress_struct&)>& configure) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  // Any count other than 1 or 3 is taken as CMYK. The input space has to be set before
  // jpeg_set_defaults, which derives the file's colour space from it; `configure` runs after the
  // defaults so that they do not overwrite its choices.
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  if (configure) configure(cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(pixels + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Given a null buffer, jpeg_mem_dest allocates its own, and destroying the compressor does not
  // release it, so the bytes are copied out before the free.
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

namespace {

// `mgr` has to stay the first member: libjpeg hands the callbacks a jpeg_error_mgr pointer, which
// they cast back to this whole struct.
struct EighthErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool warned = false;
};

// libjpeg expects error_exit not to return, so this jumps back to the setjmp in libjpeg_eighth.
void eighth_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<EighthErrors*>(cinfo->err)->jump, 1); }
// Level -1 marks a warning about damaged data; levels from 0 up are trace messages and are
// dropped.
void eighth_message(j_common_ptr cinfo, int level) {
  if (level < 0) reinterpret_cast<EighthErrors*>(cinfo->err)->warned = true;
}

}  // namespace

std::optional<LibjpegEighth> libjpeg_eighth(const unsigned char* data, std::size_t size) {
  jpeg_decompress_struct cinfo{};
  EighthErrors errors{};
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = eighth_fail;
  errors.mgr.emit_message = eighth_message;
  // The direct call yields 0 and decoding goes on; a libjpeg error in a later call arrives here
  // with 1. It is set up before jpeg_create_decompress so that a failure there lands here too.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // jpeg_read_header resets these fields to defaults, so they are set after it, and before
  // jpeg_start_decompress, which fixes the output size. Sizes round up: 2480 x 3508 becomes 310 x
  // 439.
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  jpeg_start_decompress(&cinfo);
  LibjpegEighth ref;
  ref.width = static_cast<int>(cinfo.output_width);
  ref.height = static_cast<int>(cinfo.output_height);
  ref.components = cinfo.output_components;
  const std::size_t row = static_cast<std::size_t>(ref.width) * ref.components;
  ref.samples.resize(row * ref.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW line = ref.samples.data() + row * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  ref.warned = errors.warned;
  return ref;
}

// Ink is 255 minus light and the file stores 255 minus ink, so red, green and blue can be copied
// straight into cyan, magenta and yellow. OpenCV's pixels are BGR, hence index 2 first.
std::string cmyk_jpeg(int width, int height) {
  const cv::Mat bgr = photo_bgr(width, height);
  std::vector<unsigned char> cmyk(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const auto* src = bgr.ptr<cv::Vec3b>(y);
    unsigned char* row = cmyk.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      // Adobe's CMYK JPEGs store inverted values: 255 is no ink.
      row[4 * x + 0] = src[x][2];
      row[4 * x + 1] = src[x][1];
      row[4 * x + 2] = src[x][0];
      row[4 * x + 3] = 255;
    }
  }
  return libjpeg_encode(cmyk.data(), static_cast<std::size_t>(width) * 4, width, height, 4,
                        [](jpeg_compress_struct& cinfo) { jpeg_set_quality(&cinfo, 90, TRUE); });
}

fs::path write_jpeg_page_pdf(const fs::path& path, const JpegPageSpec& spec) {
  QPDF pdf;
  pdf.emptyPDF();
  // Indirect, so that a form can refer to this same object although the dictionary in turn holds
  // the form.
  QPDFObjectHandle resources = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  QPDFObjectHandle xobjects = xobjects_of(pdf, spec.images);
  if (spec.form) {
    QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, spec.form->content);
    form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    // The box clips the form to the unit square, so the page's content has to scale it up, as it
    // does for an image.
    form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 1 1]"));
    // Sharing wins when both flags are set, and under either flag the form's own images are not
    // read.
    if (spec.form->shares_page_resources) {
      form.getDict().replaceKey("/Resources", resources);
    } else if (!spec.form->no_resources) {
      QPDFObjectHandle own = QPDFObjectHandle::newDictionary();
      own.replaceKey("/XObject", xobjects_of(pdf, spec.form->images));
      form.getDict().replaceKey("/Resources", own);
    }
    // Added after the images, so the form takes the place of an image named "Fm".
    xobjects.replaceKey("/Fm", form);
  }
  resources.replaceKey("/XObject", xobjects);
  // Content marked "/OC /L BDC" belongs to this group, and listing the group under /OFF is what
  // hides it by default.
  if (spec.hidden_layer) {
    QPDFObjectHandle ocg = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Hidden) >>"));
    QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
    properties.replaceKey("/L", ocg);
    resources.replaceKey("/Properties", properties);
    QPDFObjectHandle ocgs = QPDFObjectHandle::newArray();
    ocgs.appendItem(ocg);
    QPDFObjectHandle config = QPDFObjectHandle::newDictionary();
    config.replaceKey("/OFF", ocgs);
    config.replaceKey("/Order", ocgs);
    QPDFObjectHandle oc = QPDFObjectHandle::newDictionary();
    oc.replaceKey("/OCGs", ocgs);
    oc.replaceKey("/D", config);
    pdf.getRoot().replaceKey("/OCProperties", oc);
  }
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  QPDFObjectHandle box = QPDFObjectHandle::newArray();
  for (double v : spec.media_box) box.appendItem(QPDFObjectHandle::newReal(v, 3));
  page.replaceKey("/MediaBox", box);
  if (spec.crop_box) {
    QPDFObjectHandle crop = QPDFObjectHandle::newArray();
    for (double v : *spec.crop_box) crop.appendItem(QPDFObjectHandle::newReal(v, 3));
    page.replaceKey("/CropBox", crop);
  }
  if (spec.rotate != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(spec.rotate));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, spec.content));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  QPDFWriter writer(pdf, path.c_str());
  writer.write();
  return path;
}

JpegPageSpec photo_page(int width, int height) {
  JpegPageSpec spec;
  spec.images.push_back(JpegImage{"Im0", photo_jpeg(width, height), width, height, "/DeviceRGB", ""});
  // The matrix stretches the image's unit square over the A4 page in points, whatever the pixel
  // proportions. The default 2480 pixels across 595.276 points come to about 300 per inch.
  spec.content = "q 595.276 0 0 841.89 0 0 cm /Im0 Do Q\n";
  return spec;
}

}  // namespace quorvane::testing
