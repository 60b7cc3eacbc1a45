#include "quorvane_tool/mods/convert_pdf_svg/image_area_render.hpp"

#include <cairo.h>
#include <glib.h>
#include <poppler.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <bit>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/imgproc.hpp>

namespace quorvane::convert_pdf_svg {

namespace fs = std::filesystem;
using platform::PdfRenderError;

namespace {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDestroy {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// /Rotate as Poppler applies it (0, 90, 180, 270); nullopt when it cannot be
// read. Poppler's GLib layer does not tell it; its C++ layer does.
std::optional<int> page_rotation(const fs::path& path, int page_idx) {
  try {
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
    if (!doc) return std::nullopt;
    std::unique_ptr<poppler::page> page(doc->create_page(page_idx));
    if (!page) return std::nullopt;
    switch (page->orientation()) {
      case poppler::page::landscape: return 90;
      case poppler::page::upside_down: return 180;
      case poppler::page::seascape: return 270;
      default: return 0;
    }
  } catch (...) {
    return std::nullopt;
  }
}

// Poppler draws a page turned by its /Rotate onto (0, 0)-(rw, rh), the
// turned size. This matrix maps that drawing back onto the unturned page
// (w by h points, y down): a clockwise turn by 90 sends (x, y) to (h - y, x).
cairo_matrix_t unturn(int rotation, double w, double h) {
  cairo_matrix_t m;
  switch (rotation) {
    case 90: cairo_matrix_init(&m, 0, -1, 1, 0, 0, h); break;
    case 180: cairo_matrix_init(&m, -1, 0, 0, -1, w, h); break;
    case 270: cairo_matrix_init(&m, 0, 1, -1, 0, w, 0); break;
    default: cairo_matrix_init_identity(&m); break;
  }
  return m;
}

}  // namespace

int argb_alpha_byte() { return std::endian::native == std::endian::little ? 3 : 0; }

RenderedPage render_page_unrotated(const fs::path& pdf_path, int page_idx, double scale, std::int64_t max_pixels) {
  auto doc = platform::open_poppler_document(pdf_path);
  if (page_idx < 0 || page_idx >= poppler_document_get_n_pages(doc.get())) {
    throw PdfRenderError("Failed to load page.");
  }
  std::unique_ptr<PopplerPage, GObjectUnref> page(poppler_document_get_page(doc.get(), page_idx));
  if (!page) throw PdfRenderError("Failed to load page.");

  RenderedPage out;
  const std::optional<int> rotation = page_rotation(pdf_path, page_idx);
  out.rotation = rotation.value_or(-1);

  PopplerRectangle r{};
  poppler_page_get_crop_box(page.get(), &r);
  const float left = static_cast<float>(std::min(r.x1, r.x2));
  const float right = static_cast<float>(std::max(r.x1, r.x2));
  const float bottom = static_cast<float>(std::min(r.y1, r.y2));
  const float top = static_cast<float>(std::max(r.y1, r.y2));
  out.crop_box = platform::PdfRect{left, bottom, right, top};

  // Poppler's size is the turned one; undone, width and height swap back.
  double rw = 0, rh = 0;
  poppler_page_get_size(page.get(), &rw, &rh);
  const bool swap = rotation && (*rotation == 90 || *rotation == 270);
  const double uw = swap ? rh : rw;
  const double uh = swap ? rw : rh;
  // Single precision, as a page size is reported to the caller elsewhere.
  const float w = rotation ? right - left : static_cast<float>(rw);
  const float h = rotation ? top - bottom : static_cast<float>(rh);
  const int bw = platform::bitmap_side(w, scale);
  const int bh = platform::bitmap_side(h, scale);
  if (static_cast<std::int64_t>(bw) * bh > max_pixels) {
    throw PdfRenderError("Bitmap too large: " + std::to_string(bw) + " x " + std::to_string(bh) +
                         " pixels is over the limit of " + std::to_string(max_pixels));
  }
  if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, bw) != bw * 4) {
    throw PdfRenderError("Cannot create bitmap: unexpected row stride");
  }

  out.argb.create(bh, bw, CV_8UC4);
  out.argb.setTo(cv::Scalar::all(0));
  {
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_image_surface_create_for_data(out.argb.data, CAIRO_FORMAT_ARGB32, bw, bh, bw * 4));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
      throw PdfRenderError(std::string("Cannot create bitmap: ") +
                           cairo_status_to_string(cairo_surface_status(surface.get())));
    }
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), scale, scale);
    if (rotation) {
      const cairo_matrix_t m = unturn(*rotation, uw, uh);
      cairo_transform(cr.get(), &m);
    }
    poppler_page_render(page.get(), cr.get());
    const cairo_status_t status = cairo_status(cr.get());
    cr.reset();
    cairo_surface_finish(surface.get());
    if (status != CAIRO_STATUS_SUCCESS) {
      throw PdfRenderError(std::string("Render failed: ") + cairo_status_to_string(status));
    }
  }
  // Page before document.
  page.reset();
  doc.reset();
  return out;
}

cv::Mat visible_mask(const cv::Mat& pixels, int alpha_channel, int alpha_threshold) {
  cv::Mat mask;
  cv::extractChannel(pixels, mask, alpha_channel);
  // For 8-bit input the threshold keeps values strictly above it; one below
  // 0 keeps every pixel and one of 255 or more none, as a plain comparison does.
  cv::threshold(mask, mask, alpha_threshold, 1, cv::THRESH_BINARY);
  return mask;
}

}  // namespace quorvane::convert_pdf_svg
