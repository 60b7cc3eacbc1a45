#pragma once
// Where a layered sticker PDF places its image: the open source document, its
// /ImgData XObject, the six operands of the `cm` before "/ImgData Do" and the
// MediaBox size.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/geometry/affine.hpp"

namespace quorvane::resize_diecut {

struct ImagePlacement {
  std::shared_ptr<QPDF> pdf;   // stays open while the image is copied and saved
  QPDFObjectHandle image;      // /Resources /XObject /ImgData of the first page
  geometry::Affine cm;  // sx shy shx sy tx ty
  double media_width = 0.0;
  double media_height = 0.0;
};

// The six number texts of the first "<six numbers> cm ... /ImgData Do" in
// `content` (from the `cm`, no "/" before "/ImgData"); nullopt when none.
std::optional<std::array<std::string_view, 6>> find_image_placement(std::string_view content);

// Throws RuntimeError "원본 PDF 에서 /ImgData Do 배치 파라미터를 찾지 못했습니다." when no
// placement is found, the library's or the number conversion's error else.
ImagePlacement extract_image_placement(const std::filesystem::path& pdf_path);

}  // namespace quorvane::resize_diecut
