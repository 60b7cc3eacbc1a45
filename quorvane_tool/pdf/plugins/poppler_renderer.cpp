// The renderer plugin: Poppler's GLib layer drawing with cairo, behind the
// table of pdf/render_backend.hpp. Loaded the first time a page is rendered.
#include <cairo.h>
#include <glib.h>
#include <poppler.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "quorvane_tool/pdf/render_backend.hpp"
#include "quorvane_tool/platform/plugin_export.hpp"

namespace quorvane::pdf {

namespace fs = std::filesystem;

namespace {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDestroy {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct DateTimeUnref {
  void operator()(GDateTime* d) const {
    if (d) g_date_time_unref(d);
  }
};

using GText = std::unique_ptr<gchar, GFree>;

std::optional<std::string> take_text(gchar* s) {
  GText owned(s);
  if (!owned || !*owned) return std::nullopt;
  return std::string(owned.get());
}

std::optional<std::string> date_text(GDateTime* dt) {
  std::unique_ptr<GDateTime, DateTimeUnref> owned(dt);
  if (!owned) return std::nullopt;
  std::unique_ptr<GDateTime, DateTimeUnref> utc(g_date_time_to_utc(owned.get()));
  if (!utc) return std::nullopt;
  return take_text(g_date_time_format(utc.get(), "%a %b %d %H:%M:%S %Y UTC"));
}

PdfOpenStatus status_of(const GError* error) {
  if (!error || error->domain != POPPLER_ERROR) return PdfOpenStatus::kUnknown;
  switch (error->code) {
    case POPPLER_ERROR_ENCRYPTED: return PdfOpenStatus::kPassword;
    case POPPLER_ERROR_OPEN_FILE: return PdfOpenStatus::kFile;
    case POPPLER_ERROR_INVALID:
    case POPPLER_ERROR_BAD_CATALOG:
    case POPPLER_ERROR_DAMAGED: return PdfOpenStatus::kFormat;
    default: return PdfOpenStatus::kUnknown;
  }
}

using PopplerDocumentPtr = std::unique_ptr<PopplerDocument, GObjectUnref>;

// Opens `path` with Poppler's GLib layer (no password when `password` is
// empty). Throws PdfOpenError.
PopplerDocumentPtr open_poppler_document(const fs::path& path, const std::string& password = {}) {
  std::error_code ec;
  if (!fs::exists(path, ec) || fs::is_directory(path, ec)) {
    throw PdfOpenError(PdfOpenStatus::kFile, "cannot open " + path.string());
  }
  const fs::path absolute = fs::absolute(path, ec);
  GError* raw = nullptr;
  GText uri(g_filename_to_uri(absolute.c_str(), nullptr, &raw));
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (!uri) throw PdfOpenError(PdfOpenStatus::kFile, error ? error->message : "bad file name");
  raw = nullptr;
  PopplerDocumentPtr doc(
      poppler_document_new_from_file(uri.get(), password.empty() ? nullptr : password.c_str(), &raw));
  error.reset(raw);
  if (!doc) throw PdfOpenError(status_of(error.get()), error ? error->message : "cannot open document");
  return doc;
}

// /Rotate as Poppler applies it (0, 90, 180, 270), read through its C++
// layer (the GLib layer does not tell it); throws when it cannot be read.
int rotation_of(poppler::document& doc, int index) {
  std::unique_ptr<poppler::page> page(doc.create_page(index));
  if (!page) throw PdfRenderError("Failed to load page.");
  switch (page->orientation()) {
    case poppler::page::landscape: return 90;
    case poppler::page::upside_down: return 180;
    case poppler::page::seascape: return 270;
    default: return 0;
  }
}

// Poppler draws a page turned by its /Rotate onto (0, 0)-(rw, rh), the
// turned size. This matrix maps that drawing back onto the upright page (w
// by h points, y down): turned point (xr, yr) -> upright point (xu, yu):
//   90: (yr, H - xr); 180: (W - xr, H - yr); 270: (W - yr, xr).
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

inline std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>((c * 255u + a / 2u) / a);
}

// Cairo's native-endian premultiplied ARGB32 into our layout: straight RGBA,
// or (`alpha` false) RGB composed over white, c + (255 - a) for each
// premultiplied channel, which is exactly cairo's DEST_OVER of white paint.
Bitmap from_surface(cairo_surface_t* surface, bool alpha) {
  cairo_surface_flush(surface);
  Bitmap out;
  out.width = cairo_image_surface_get_width(surface);
  out.height = cairo_image_surface_get_height(surface);
  out.channels = alpha ? 4 : 3;
  out.format = alpha ? PixelFormat::kRgba : PixelFormat::kRgb;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::uint8_t* dst = out.pixels.data();
  for (int y = 0; y < out.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < out.width; ++x) {
      std::uint32_t px = row[x];
      std::uint8_t a = static_cast<std::uint8_t>(px >> 24);
      std::uint8_t r = static_cast<std::uint8_t>(px >> 16);
      std::uint8_t g = static_cast<std::uint8_t>(px >> 8);
      std::uint8_t b = static_cast<std::uint8_t>(px);
      if (alpha) {
        if (a == 0) {
          r = g = b = 0;
        } else if (a != 255) {
          r = unpremultiply(r, a);
          g = unpremultiply(g, a);
          b = unpremultiply(b, a);
        }
        *dst++ = r;
        *dst++ = g;
        *dst++ = b;
        *dst++ = a;
      } else {
        const std::uint8_t paper = static_cast<std::uint8_t>(255 - a);
        *dst++ = static_cast<std::uint8_t>(r + paper);
        *dst++ = static_cast<std::uint8_t>(g + paper);
        *dst++ = static_cast<std::uint8_t>(b + paper);
      }
    }
  }
  return out;
}

// The bytes of a document opened from memory, kept for as long as either
// of Poppler's layers may read them.
using SharedBytes = std::shared_ptr<const std::string>;

void release_bytes(gpointer data) { delete static_cast<SharedBytes*>(data); }

PopplerDocumentPtr open_poppler_bytes(const SharedBytes& bytes, const std::string& password) {
  std::unique_ptr<GBytes, void (*)(GBytes*)> data(
      g_bytes_new_with_free_func(bytes->data(), bytes->size(), release_bytes, new SharedBytes(bytes)),
      g_bytes_unref);
  GError* raw = nullptr;
  PopplerDocumentPtr doc(
      poppler_document_new_from_bytes(data.get(), password.empty() ? nullptr : password.c_str(), &raw));
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (!doc) throw PdfOpenError(status_of(error.get()), error ? error->message : "cannot open document");
  return doc;
}

class PopplerBackendDocument final : public RenderBackendDocument,
                                     public std::enable_shared_from_this<PopplerBackendDocument> {
 public:
  PopplerBackendDocument(PopplerDocumentPtr doc, std::string path, SharedBytes bytes, std::string password)
      : doc_(std::move(doc)), path_(std::move(path)), bytes_(std::move(bytes)), password_(std::move(password)) {}

  int page_count() const override { return poppler_document_get_n_pages(doc_.get()); }
  std::unique_ptr<RenderBackendPage> page(int index) const override;
  PdfInfo info() const override;

  // Poppler's GLib layer does not tell a page's /Rotate; its C++ layer does,
  // so that document is opened only when a rotation is asked for.
  int rotation_of(int index) const {
    std::lock_guard lock(rotation_mutex_);
    if (!cpp_doc_) {
      if (bytes_) {
        cpp_doc_.reset(poppler::document::load_from_raw_data(bytes_->data(), static_cast<int>(bytes_->size()),
                                                             password_, password_));
      } else {
        cpp_doc_.reset(poppler::document::load_from_file(path_, password_, password_));
      }
      if (!cpp_doc_) throw PdfRenderError("Failed to read the page rotation");
    }
    return pdf::rotation_of(*cpp_doc_, index);
  }

  PopplerDocument* get() const { return doc_.get(); }

 private:
  PopplerDocumentPtr doc_;
  std::string path_;
  SharedBytes bytes_;  // null for a file
  std::string password_;
  mutable std::mutex rotation_mutex_;
  mutable std::unique_ptr<poppler::document> cpp_doc_;
};

// The drawing matrix of a page `scale` pixels per point, `undo_rotation`
// (0, 90, 180 or 270) mapping Poppler's turned drawing back onto the
// upright page.
void set_page_matrix(cairo_t* cr, PopplerPage* page, double scale, int undo_rotation) {
  cairo_scale(cr, scale, scale);
  if (undo_rotation != 0) {
    // Upright sides of the visible box, unrounded, as Poppler lays it out.
    double turned_w = 0, turned_h = 0;
    poppler_page_get_size(page, &turned_w, &turned_h);
    const bool swap = undo_rotation == 90 || undo_rotation == 270;
    const double up_w = swap ? turned_h : turned_w;
    const double up_h = swap ? turned_w : turned_h;
    const cairo_matrix_t m = unturn(undo_rotation, up_w, up_h);
    cairo_transform(cr, &m);
  }
}

// Draws `page` into rows [first, last) of `surface` (the whole page's
// bitmap): the clip is whole pixels, so each pixel comes out as in a
// drawing of the whole page.
cairo_status_t draw_rows(PopplerPage* page, cairo_surface_t* surface, int first, int last, double scale,
                         int undo_rotation) {
  std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface));
  cairo_rectangle(cr.get(), 0, first, cairo_image_surface_get_width(surface), last - first);
  cairo_clip(cr.get());
  set_page_matrix(cr.get(), page, scale, undo_rotation);
  poppler_page_render(page, cr.get());
  return cairo_status(cr.get());
}

// Threads of this process; 0 when it cannot tell.
int thread_count() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return 0;
  char line[256];
  int n = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "Threads:", 8) == 0) {
      n = std::atoi(line + 8);
      break;
    }
  }
  std::fclose(f);
  return n;
}

// Whether this process runs one thread. A thread that was just joined may
// be counted for a moment longer (the kernel lets it go after it has woken
// the joiner), so a higher count is read again a few times.
bool single_threaded() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int n = thread_count();
    if (n == 1) return true;
    if (n == 0) return false;
    ::usleep(50);
  }
  return false;
}

// Pixel rows of a band, and the most bands: a page heavy with paths is
// drawn by cairo one shape at a time, so its rows are shared out.
constexpr int kMinBandRows = 32;
constexpr long kMaxBands = 4;

// Bands [first, last) of `rows` rows for `n` bands.
int band_edge(int rows, int n, int i) { return static_cast<int>(static_cast<long long>(rows) * i / n); }

// Draws `page` into `surface` in `n` bands of rows, one in this process and
// each other one in a child forked for it: the children share the bitmap's
// memory and the open document as it stood, so nothing is drawn twice into
// one pixel and nothing of the renderer is shared between threads (a
// child is a process of its own). A band whose child fails is drawn here
// afterwards. Only a single-threaded process forks.
cairo_status_t draw_in_bands(PopplerPage* page, cairo_surface_t* surface, int n, double scale, int undo_rotation) {
  const int rows = cairo_image_surface_get_height(surface);
  const pid_t parent = ::getpid();
  std::vector<pid_t> children(static_cast<std::size_t>(n), -1);
  for (int i = 1; i < n; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child dies with its parent (a render past its time limit is
      // ended by killing the parent) and says nothing: the parent's own
      // band reads the whole content too and reports what it finds.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(2);
      const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      const cairo_status_t status = draw_rows(page, surface, band_edge(rows, n, i), band_edge(rows, n, i + 1),
                                              scale, undo_rotation);
      cairo_surface_flush(surface);
      ::_exit(status == CAIRO_STATUS_SUCCESS ? 0 : 1);
    }
    children[static_cast<std::size_t>(i)] = pid;  // -1: not started, drawn here
  }
  cairo_status_t status = draw_rows(page, surface, 0, band_edge(rows, n, 1), scale, undo_rotation);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int i = 1; i < n; ++i) {
    const pid_t pid = children[static_cast<std::size_t>(i)];
    int child_status = -1;
    if (pid > 0) {
      while (::waitpid(pid, &child_status, 0) < 0 && errno == EINTR) {
      }
    }
    if (pid > 0 && WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0) continue;
    const int first = band_edge(rows, n, i), last = band_edge(rows, n, i + 1);
    cairo_surface_flush(surface);
    std::memset(data + static_cast<std::size_t>(first) * stride, 0, static_cast<std::size_t>(last - first) * stride);
    cairo_surface_mark_dirty(surface);
    const cairo_status_t again = draw_rows(page, surface, first, last, scale, undo_rotation);
    if (status == CAIRO_STATUS_SUCCESS) status = again;
  }
  return status;
}

// Shared memory for a bitmap that children draw into.
struct SharedPixels {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  SharedPixels(const SharedPixels&) = delete;
  SharedPixels& operator=(const SharedPixels&) = delete;
  explicit SharedPixels(std::size_t bytes) : size(bytes) {
    data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  }
  ~SharedPixels() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
};

// Draws `page` into a ceil(w × scale) by ceil(h × scale) bitmap. Poppler
// always draws a page turned by its /Rotate; `undo_rotation` (0, 90, 180 or
// 270) maps its turned drawing back onto the upright page before anything is
// rasterised, so pixel (0, 0) stays at the crop box's top-left corner and the
// spare fraction of a pixel stays at the right and bottom edges. A page on
// white (`alpha` false) is drawn in bands of rows side by side when the
// caller asks for it and the process may fork (draw_in_bands).
Bitmap render_page(PopplerPage* page, double w, double h, double scale, bool alpha, int undo_rotation,
                   bool in_bands = false) {
  const int bw = bitmap_side(w, scale);
  const int bh = bitmap_side(h, scale);
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  const int bands = static_cast<int>(std::min({processors, kMaxBands, static_cast<long>(bh / kMinBandRows)}));
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, bw);
  std::optional<SharedPixels> shared;
  if (in_bands && !alpha && bands >= 2 && stride > 0 && single_threaded()) {
    shared.emplace(static_cast<std::size_t>(stride) * static_cast<std::size_t>(bh));
    if (shared->data == MAP_FAILED) shared.reset();
  }
  // Always drawn on transparent black, also for a page on white: blend
  // modes and knockout groups compose with the page's own backdrop, which
  // is transparent, and the paper goes behind the finished drawing
  // (from_surface). On an opaque white surface a Difference blend turns a
  // crimson shape cyan against the paper, and a knockout group holding a
  // soft-masked shape knocks the paper out to black.
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      shared ? cairo_image_surface_create_for_data(static_cast<unsigned char*>(shared->data), CAIRO_FORMAT_ARGB32,
                                                   bw, bh, stride)
             : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bw, bh));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw PdfRenderError(std::string("Cannot create bitmap: ") +
                         cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  // A new surface is transparent black already (and so is fresh shared memory).
  const cairo_status_t status = shared ? draw_in_bands(page, surface.get(), bands, scale, undo_rotation)
                                       : draw_rows(page, surface.get(), 0, bh, scale, undo_rotation);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw PdfRenderError(std::string("Render failed: ") + cairo_status_to_string(status));
  }
  return from_surface(surface.get(), alpha);
}

class PopplerBackendPage final : public RenderBackendPage {
 public:
  PopplerBackendPage(std::shared_ptr<const PopplerBackendDocument> doc, PopplerPage* page, int index)
      : doc_(std::move(doc)), page_(page), index_(index) {}

  double width() const override {
    double w = 0, h = 0;
    poppler_page_get_size(page_.get(), &w, &h);
    return static_cast<float>(w);
  }

  double height() const override {
    double w = 0, h = 0;
    poppler_page_get_size(page_.get(), &w, &h);
    return static_cast<float>(h);
  }

  int rotation() const override { return doc_->rotation_of(index_); }

  PdfRect crop_box() const override {
    PopplerRectangle r{};
    poppler_page_get_crop_box(page_.get(), &r);
    return PdfRect{std::min(r.x1, r.x2), std::min(r.y1, r.y2), std::max(r.x1, r.x2), std::max(r.y1, r.y2)};
  }

  Bitmap render_rgba(double scale, bool apply_rotation) const override {
    const int rot = apply_rotation ? 0 : rotation();
    const bool swap = rot == 90 || rot == 270;
    const double w = swap ? height() : width();
    const double h = swap ? width() : height();
    return render_page(page_.get(), w, h, scale, true, rot);
  }

  Bitmap render_rgb(double scale, bool in_bands) const override {
    return render_page(page_.get(), width(), height(), scale, false, 0, in_bands);
  }

 private:
  // Declared first: the page is released before its document.
  std::shared_ptr<const PopplerBackendDocument> doc_;
  std::unique_ptr<PopplerPage, GObjectUnref> page_;
  int index_ = 0;
};

std::unique_ptr<RenderBackendPage> PopplerBackendDocument::page(int index) const {
  if (index < 0 || index >= page_count()) throw PdfRenderError("Failed to load page.");
  PopplerPage* page = poppler_document_get_page(doc_.get(), index);
  if (!page) throw PdfRenderError("Failed to load page.");
  return std::make_unique<PopplerBackendPage>(shared_from_this(), page, index);
}

PdfInfo PopplerBackendDocument::info() const {
  PopplerDocument* d = doc_.get();
  PdfInfo info;
  info.pages = poppler_document_get_n_pages(d);
  info.title = take_text(poppler_document_get_title(d));
  info.author = take_text(poppler_document_get_author(d));
  info.subject = take_text(poppler_document_get_subject(d));
  info.keywords = take_text(poppler_document_get_keywords(d));
  info.creator = take_text(poppler_document_get_creator(d));
  info.producer = take_text(poppler_document_get_producer(d));
  info.creation_date = date_text(poppler_document_get_creation_date_time(d));
  info.mod_date = date_text(poppler_document_get_modification_date_time(d));
  info.pdf_version = take_text(poppler_document_get_pdf_version_string(d)).value_or("");
  return info;
}

std::shared_ptr<RenderBackendDocument> open_file(const fs::path& path, const std::string& password) {
  PopplerDocumentPtr doc = open_poppler_document(path, password);
  return std::make_shared<PopplerBackendDocument>(std::move(doc), path.string(), nullptr, password);
}

std::shared_ptr<RenderBackendDocument> open_bytes(std::string bytes, const std::string& password) {
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  PopplerDocumentPtr doc = open_poppler_bytes(shared, password);
  return std::make_shared<PopplerBackendDocument>(std::move(doc), std::string(), std::move(shared), password);
}

UnrotatedRender render_unrotated(const fs::path& pdf_path, int page_idx, double scale, std::int64_t max_pixels) {
  auto doc = open_poppler_document(pdf_path);
  if (page_idx < 0 || page_idx >= poppler_document_get_n_pages(doc.get())) {
    throw PdfRenderError("Failed to load page.");
  }
  std::unique_ptr<PopplerPage, GObjectUnref> page(poppler_document_get_page(doc.get(), page_idx));
  if (!page) throw PdfRenderError("Failed to load page.");

  UnrotatedRender out;
  std::optional<int> rotation;
  try {
    std::unique_ptr<poppler::document> cpp_doc(poppler::document::load_from_file(pdf_path.string()));
    if (cpp_doc) rotation = rotation_of(*cpp_doc, page_idx);
  } catch (...) {
    rotation.reset();
  }
  out.rotation = rotation.value_or(-1);

  PopplerRectangle r{};
  poppler_page_get_crop_box(page.get(), &r);
  const float left = static_cast<float>(std::min(r.x1, r.x2));
  const float right = static_cast<float>(std::max(r.x1, r.x2));
  const float bottom = static_cast<float>(std::min(r.y1, r.y2));
  const float top = static_cast<float>(std::max(r.y1, r.y2));
  out.crop_box = PdfRect{left, bottom, right, top};

  // Poppler's size is the turned one; undone, width and height swap back.
  double rw = 0, rh = 0;
  poppler_page_get_size(page.get(), &rw, &rh);
  const bool swap = rotation && (*rotation == 90 || *rotation == 270);
  const double uw = swap ? rh : rw;
  const double uh = swap ? rw : rh;
  // Single precision, as a page size is reported to the caller elsewhere.
  const float w = rotation ? right - left : static_cast<float>(rw);
  const float h = rotation ? top - bottom : static_cast<float>(rh);
  const int bw = bitmap_side(w, scale);
  const int bh = bitmap_side(h, scale);
  if (static_cast<std::int64_t>(bw) * bh > max_pixels) {
    throw PdfRenderError("Bitmap too large: " + std::to_string(bw) + " x " + std::to_string(bh) +
                         " pixels is over the limit of " + std::to_string(max_pixels));
  }
  if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, bw) != bw * 4) {
    throw PdfRenderError("Cannot create bitmap: unexpected row stride");
  }

  Bitmap& px = out.pixels;
  px.width = bw;
  px.height = bh;
  px.channels = 4;
  px.format = PixelFormat::kArgb32;
  px.pixels.assign(static_cast<std::size_t>(bw) * bh * 4, 0);
  {
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_image_surface_create_for_data(px.pixels.data(), CAIRO_FORMAT_ARGB32, bw, bh, bw * 4));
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

const RenderBackendApi kApi{open_file, open_bytes, render_unrotated};

}  // namespace
}  // namespace quorvane::pdf

QV_PLUGIN_EXPORT const void* quorvane_render_api() { return &quorvane::pdf::kApi; }
