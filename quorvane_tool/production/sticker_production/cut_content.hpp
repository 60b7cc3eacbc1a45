#pragma once
// The content of a cut layer's form.

#include <string>
#include <vector>

#include "quorvane_tool/production/sticker_production/nest_page.hpp"

namespace quorvane::production::sticker_production {

// The content of one cut layer's form: the colour, /QVGS, each path with the
// line-state lines that changed, stroked.
std::string cut_content(const std::vector<const CutPath*>& paths, const std::string& color_ops);

}  // namespace quorvane::production::sticker_production
