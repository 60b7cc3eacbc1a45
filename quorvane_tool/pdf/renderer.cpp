/*
 * Forwards opening, page queries and drawing to the function table a plugin supplies, and turns
 * finished bitmaps by quarter turns without it. Opening a document by path or from bytes, or
 * asking for an unrotated render, goes through backend(), so a plugin that fails to load surfaces
 * there as PdfRenderError. Later calls on documents and pages go straight to the backend objects
 * held behind each Impl. A moved-from document or page has no Impl left and may only be destroyed
 * or assigned to.
 */
#include "quorvane_tool/pdf/renderer.hpp"

#include <bit>
#include <string>
#include <string_view>

#include "quorvane_tool/pdf/render_backend.hpp"
#include "quorvane_tool/platform/plugin.hpp"

namespace quorvane::pdf {

namespace fs = std::filesystem;

namespace {

// The drawing libraries are loaded with the first render (see
// platform/plugin.hpp); a failure to load them is a render failure.
const RenderBackendApi& backend() {
  try {
    return platform::plugin<RenderBackendApi>(kRenderPlugin, kRenderEntry);
  } catch (const platform::PluginError& e) {
    // Under a tight address-space limit the loader cannot map the drawing
    // libraries: that is the render's memory running out, and says so.
    const std::string_view why = e.what();
    const bool no_memory = why.find("failed to map segment") != std::string_view::npos ||
                           why.find("Cannot allocate memory") != std::string_view::npos;
    // The words "out of memory" matter: serve() in render_worker.cpp searches the message for them
    // and then answers with its own out-of-memory text.
    throw PdfRenderError(std::string("The renderer cannot be loaded: ") + (no_memory ? "out of memory: " : "") +
                         e.what());
  }
}

}  // namespace

Bitmap rotate_bitmap(const Bitmap& src, int degrees) {
  // The second modulo brings negative angles into range: -90 % 360 is -90, plus 360 gives 270.
  degrees = ((degrees % 360) + 360) % 360;
  if (degrees == 0) return src;
  Bitmap out;
  out.channels = src.channels;
  out.format = src.format;
  const bool swap = degrees == 90 || degrees == 270;
  out.width = swap ? src.height : src.width;
  out.height = swap ? src.width : src.height;
  out.pixels.resize(src.pixels.size());
  const int c = src.channels;
  // Walks the source and computes where each pixel lands. At 90 degrees a source 2 wide and 3 high
  // gives an output 3 wide and 2 high, and its top-left pixel (0, 0) goes to (2, 0), the top
  // right.
  for (int y = 0; y < src.height; ++y) {
    for (int x = 0; x < src.width; ++x) {
      int dx = 0, dy = 0;
      switch (degrees) {
        case 90: dx = src.height - 1 - y; dy = x; break;
        case 180: dx = src.width - 1 - x; dy = src.height - 1 - y; break;
        default: dx = y; dy = src.width - 1 - x; break;  // 270
      }
      const std::uint8_t* s = src.at(x, y);
      // The cast widens dy first, so the offset is computed in size_t and not in int.
      std::uint8_t* d = out.pixels.data() + (static_cast<std::size_t>(dy) * out.width + dx) * c;
      for (int i = 0; i < c; ++i) d[i] = s[i];
    }
  }
  return out;
}

struct PdfRenderDocument::Impl {
  std::shared_ptr<RenderBackendDocument> doc;
};

struct PdfRenderPage::Impl {
  std::unique_ptr<RenderBackendPage> page;
};

PdfRenderDocument::PdfRenderDocument(const fs::path& path, const std::string& password)
    : impl_(std::make_shared<Impl>()) {
  impl_->doc = backend().open_file(path, password);
}

PdfRenderDocument::PdfRenderDocument(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PdfRenderDocument PdfRenderDocument::from_bytes(std::string bytes, const std::string& password) {
  auto impl = std::make_shared<Impl>();
  impl->doc = backend().open_bytes(std::move(bytes), password);
  return PdfRenderDocument(std::move(impl));
}

PdfRenderDocument::~PdfRenderDocument() = default;
PdfRenderDocument::PdfRenderDocument(PdfRenderDocument&&) noexcept = default;
PdfRenderDocument& PdfRenderDocument::operator=(PdfRenderDocument&&) noexcept = default;

int PdfRenderDocument::page_count() const { return impl_->doc->page_count(); }

PdfRenderPage PdfRenderDocument::page(int index) const {
  auto impl = std::make_unique<PdfRenderPage::Impl>();
  impl->page = impl_->doc->page(index);
  return PdfRenderPage(std::move(impl));
}

PdfInfo PdfRenderDocument::info() const { return impl_->doc->info(); }

PdfRenderPage::PdfRenderPage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
PdfRenderPage::~PdfRenderPage() = default;
PdfRenderPage::PdfRenderPage(PdfRenderPage&&) noexcept = default;
PdfRenderPage& PdfRenderPage::operator=(PdfRenderPage&&) noexcept = default;

double PdfRenderPage::width() const { return impl_->page->width(); }
double PdfRenderPage::height() const { return impl_->page->height(); }
int PdfRenderPage::rotation() const { return impl_->page->rotation(); }
PdfRect PdfRenderPage::crop_box() const { return impl_->page->crop_box(); }

Bitmap PdfRenderPage::render_rgba(double scale, bool apply_rotation) const {
  return impl_->page->render_rgba(scale, apply_rotation);
}

Bitmap PdfRenderPage::render_rgb(double scale, bool in_bands) const {
  return impl_->page->render_rgb(scale, in_bands);
}

// Alpha is the top byte of the 32-bit word: little-endian memory stores it last, at byte 3, and
// big-endian memory first, at byte 0.
int argb_alpha_byte() { return std::endian::native == std::endian::little ? 3 : 0; }

UnrotatedRender render_page_unrotated(const fs::path& pdf_path, int page_idx, double scale, std::int64_t max_pixels) {
  return backend().render_page_unrotated(pdf_path, page_idx, scale, max_pixels);
}

}  // namespace quorvane::pdf
