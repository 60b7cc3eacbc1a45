#pragma once
// The name of the die-cut layer in the shop's PDFs: the layer the PDF-to-SVG
// conversion reads by default, the one the spot-colour step recolours and a
// cut layer the production sheet knows.

#include <string_view>

namespace quorvane {

inline constexpr std::string_view kCutLayerName = "칼선";

}  // namespace quorvane
