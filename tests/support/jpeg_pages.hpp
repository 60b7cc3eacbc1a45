#pragma once
// Pages holding JPEG photos, as scans and photo layouts are: JPEG files made
// with OpenCV's writer (CMYK ones with libjpeg), placed as DCT image XObjects
// in PDFs written with QPDF.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/pdf_fixtures.hpp"

struct jpeg_compress_struct;

namespace quorvane::testing {

// A JPEG of smooth photo-like content (gradients, discs, soft stripes):
// 3 channels (RGB) or 1 (gray), at `quality`.
std::string photo_jpeg(int width, int height, int channels = 3, int quality = 90);
// The same content with the fine grain of a camera's picture, at quality 90
// (the smooth one compresses like a drawing; a photo of 2480 x 3508 this way
// is about 2 MB).
std::string grainy_photo_jpeg(int width, int height);
// The same content as a 4-component (CMYK, Adobe-inverted) JPEG.
std::string cmyk_jpeg(int width, int height);

// `height` rows of `width` samples of `components` (gray, RGB or CMYK),
// `stride` bytes apart, written by libjpeg: its defaults, then whatever
// `configure` sets (quality, sampling, restarts, markers, scans).
std::string libjpeg_encode(const unsigned char* pixels, std::size_t stride, int width, int height, int components,
                           const std::function<void(jpeg_compress_struct&)>& configure);

// libjpeg's own decode at scale 1/8 (gray, or RGB from three components):
// the judge of the reduced decodes. `warned`: libjpeg read the data only
// with a warning.
struct LibjpegEighth {
  std::vector<unsigned char> samples;
  int width = 0, height = 0, components = 0;
  bool warned = false;
};
// Nothing when libjpeg fails.
std::optional<LibjpegEighth> libjpeg_eighth(const unsigned char* data, std::size_t size);

struct JpegImage {
  std::string name;  // the /XObject entry, no slash
  std::string data;  // the JPEG file
  int width = 0;
  int height = 0;
  std::string colour_space = "/DeviceRGB";  // PDF syntax
  std::string extra;                        // more dictionary entries, PDF syntax
};

// A form XObject /Fm in the page's resources.
struct JpegForm {
  std::vector<JpegImage> images;  // its own /Resources /XObject
  std::string content;
  // No /Resources of its own (names fall back to the page's); `images` unused.
  bool no_resources = false;
  // Its /Resources are the page's own dictionary (one shared object).
  bool shares_page_resources = false;
};

struct JpegPageSpec {
  PdfBox media_box = kA4Box;
  std::optional<PdfBox> crop_box;
  int rotate = 0;  // /Rotate, written when not 0
  std::vector<JpegImage> images;
  std::string content;
  std::optional<JpegForm> form;
  // Declares the optional-content group /L (in /Properties) hidden by the
  // default configuration.
  bool hidden_layer = false;
};

// One page with `spec`'s images and content, written to `path`.
std::filesystem::path write_jpeg_page_pdf(const std::filesystem::path& path, const JpegPageSpec& spec);

// An A4 page filled by one `width` x `height` RGB photo (the image-heavy page
// of a thumbnail).
JpegPageSpec photo_page(int width = 2480, int height = 3508);

}  // namespace quorvane::testing
