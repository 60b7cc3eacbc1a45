#pragma once
// The resized sticker PDF: a new document with the copied image, the layers
// "Image", "Kiss Cut" and "CutLine", a die-cut rectangle just inside the page
// edge and the kiss cut mapped from the generator's pixels onto the page.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/geometry/affine.hpp"
#include "quorvane_tool/pdf/canvas.hpp"

namespace quorvane::resize_diecut {

// Defaults of the request's cut options (die_cut_option, kiss_cut_regen),
// for the generator's keywords and the drawing alike.
inline constexpr double kLineWidthPt = 1.0;  // die-cut and kiss-cut stroke
inline constexpr std::array<int, 4> kKissSpotCmyk{100, 0, 0, 0};  // percent C, M, Y, K

// Maps a pixel of the cut-line generator's image onto the new page: through
// the source image's pixels (rx, ry), its placement (shear left out) and
// the centring shift.
struct PixelMapping {
  double rx = 1.0, ry = 1.0;
  double img_w_px = 0.0, img_h_px = 0.0;  // source image size
  double sx = 0.0, sy = 0.0, tx = 0.0, ty = 0.0;
  double off_x = 0.0, off_y = 0.0;
  pdf::Point map(double xp, double yp) const;
};

struct ResizedSticker {
  QPDFObjectHandle source_image;      // /ImgData of the open source document
  geometry::Affine cm;                // sx shy shx sy tx ty
  double page_w_pt = 0.0;
  double page_h_pt = 0.0;
  PixelMapping mapping;
  std::vector<std::pair<double, double>> kiss_coords;  // generator pixels
  std::vector<std::pair<double, double>> mask_coords;
  Json die_option = Json::object();
  Json kiss_option = Json::object();
};

// The content stream of the page: image block (clip, placement), kiss-cut
// block when `has_kiss`, die-cut block.
std::string page_content(const ResizedSticker& s, bool has_kiss);

// Builds and saves the document at `out_path` (through a temporary file in
// its folder, renamed when complete).
void write_resized_sticker(const ResizedSticker& s, const std::filesystem::path& out_path);

}  // namespace quorvane::resize_diecut
