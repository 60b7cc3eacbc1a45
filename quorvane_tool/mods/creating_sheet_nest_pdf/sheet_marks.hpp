#pragma once
// Register marks of a board sheet: filled K100 circles at up to eight
// border positions, or L shapes at the four corners, each its own q ... Q
// piece of page content.

#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/vocabulary.hpp"

namespace quorvane::creating_sheet_nest_pdf {

// Six decimals, trailing zeros and point removed ("-0" kept).
std::string fmt6(double v);

// "[creating_sheet_nest_pdf]" and the texts, each after one blank.
void sheet_log(const std::vector<std::string>& texts);

// Appends the marks `register_mark` asks for to `content_ops`; nothing when
// it (or its `enabled`) is off. TypeError for a size or `positions` of the
// wrong type, before anything is appended.
void draw_register_marks(std::vector<std::string>& content_ops, double sheet_w_pt, double sheet_h_pt,
                         const Json& register_mark);

}  // namespace quorvane::creating_sheet_nest_pdf
