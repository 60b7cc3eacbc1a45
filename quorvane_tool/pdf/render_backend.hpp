#pragma once
// The table of the renderer plugin (Poppler and cairo, with GLib and the
// font libraries under them), shared by the plugin and pdf/renderer. The
// calls mirror renderer.hpp's; its classes hold these objects.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "quorvane_tool/pdf/renderer.hpp"

namespace quorvane::pdf {

class RenderBackendPage {
 public:
  virtual ~RenderBackendPage() = default;
  virtual double width() const = 0;
  virtual double height() const = 0;
  virtual int rotation() const = 0;
  virtual PdfRect crop_box() const = 0;
  virtual Bitmap render_rgba(double scale, bool apply_rotation) const = 0;
  virtual Bitmap render_rgb(double scale, bool in_bands) const = 0;
};

// A page holds its document: pages may outlive the document's last handle.
class RenderBackendDocument {
 public:
  virtual ~RenderBackendDocument() = default;
  virtual int page_count() const = 0;
  virtual std::unique_ptr<RenderBackendPage> page(int index) const = 0;
  virtual PdfInfo info() const = 0;
};

struct RenderBackendApi {
  std::shared_ptr<RenderBackendDocument> (*open_file)(const std::filesystem::path& path, const std::string& password);
  std::shared_ptr<RenderBackendDocument> (*open_bytes)(std::string bytes, const std::string& password);
  UnrotatedRender (*render_page_unrotated)(const std::filesystem::path& pdf_path, int page_idx, double scale,
                                           std::int64_t max_pixels);
};

inline constexpr const char* kRenderPlugin = "render";
inline constexpr const char* kRenderEntry = "quorvane_render_api";

}  // namespace quorvane::pdf
