#pragma once
// The pdf/ layer's content-reading names as the path extraction uses them.

#include "quorvane_tool/geometry/affine.hpp"
#include "quorvane_tool/pdf/content_scanner.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/page_frame.hpp"
#include "quorvane_tool/pdf/stream_data.hpp"

namespace quorvane::convert_pdf_svg {

// The current transformation matrix. `cm` and a form's /Matrix are taken in
// with ctm.pre(m): m applies first, as the full 3×3 product.
using Matrix = geometry::Affine;
using geometry::kIdentity;

using pdf::tokenize_content;
using pdf::ContentScanner;
using pdf::count_content_tokens;
using pdf::Extents;
using pdf::page_frame;
using pdf::PageFrame;
using pdf::PathPoint;
using pdf::pdf_number;
using pdf::read_pdf_number;
using pdf::read_stream_data;
using pdf::Token;
using pdf::TokenKind;

}  // namespace quorvane::convert_pdf_svg
