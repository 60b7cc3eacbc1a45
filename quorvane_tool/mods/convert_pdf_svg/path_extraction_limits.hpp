#pragma once
// Bounds of one page extraction. Every PDF is a customer's file: these keep a
// malformed or hostile page from taking unbounded time or memory. A page over
// a bound fails with ExtractionLimitError, whose message names the bound.

#include <cstddef>
#include <string>

#include "quorvane_tool/pdf/stream_data.hpp"

namespace quorvane::convert_pdf_svg {

struct ExtractionLimits {
  // Forms invoked by the page have depth 0; a form invoked from a form at this
  // depth contributes nothing (nine levels in all).
  int max_form_depth = 8;
  // Form walks on one page, nested ones included. A form that invokes itself
  // k times grows as k^9 without this.
  std::size_t max_form_invocations = 10'000;
  // Tokens walked inside forms on one page, over all form walks.
  std::size_t max_form_tokens = 50'000'000;
  // Decoded bytes of one stream: the page's joined content, or one form.
  std::size_t max_stream_bytes = std::size_t{256} << 20;
  // Decoded bytes of the page content and all distinct forms together.
  std::size_t max_decoded_bytes = std::size_t{512} << 20;
  // Bytes of path data held (result paths and the path under construction),
  // each result path counted with its string's own bookkeeping.
  std::size_t max_output_bytes = std::size_t{512} << 20;
  // Open `q` levels (page and forms together) and open marked-content levels.
  std::size_t max_nesting = std::size_t{1} << 18;
};

// A page went over one of the ExtractionLimits (the stream readers' own
// error, so a bounded read and a walk budget fail the same way).
using ExtractionLimitError = pdf::LimitError;

}  // namespace quorvane::convert_pdf_svg
