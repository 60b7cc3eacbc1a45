// Page content through the PDF layer's content splitter, under each of the
// rules its callers choose.
#include <exception>
#include <vector>

#include "fuzz/fuzz_target.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/layer_split.hpp"

QV_FUZZ_TARGET(layer_split) {
  using namespace quorvane::pdf;
  try {
    const std::vector<Instruction> ops = parse_content_or_empty(quorvane::fuzz::as_text(data, size));
    for (int rules = 0; rules < 8; ++rules) {
      LayerSplitOptions options;
      options.keep_blank_layers = (rules & 1) != 0;
      options.flat_layer_prefix = (rules & 2) != 0;
      options.any_property_operand = (rules & 4) != 0;
      split_by_layer(ops, options);
    }
  } catch (const std::exception&) {
    // ValueError for content beyond the parser's limits.
  }
  return 0;
}
