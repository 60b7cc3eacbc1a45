// Page content parsed, written back by the content writer and parsed again:
// the second parse must give the same instructions (an inline image whose
// dictionary gave no length may have gained /L, its data's length), and
// writing those must give the same bytes. Content that does not parse is left
// out.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"

QV_FUZZ_TARGET(content_round_trip) {
  using namespace quorvane::pdf;
  std::vector<Instruction> first;
  try {
    first = parse_content(quorvane::fuzz::as_text(data, size));
  } catch (const std::exception&) {
    return 0;  // ContentSyntaxError and the nesting limit: nothing to write
  }
  const std::string written = unparse_content(first);
  bool same = false;
  try {
    std::vector<Instruction> again = parse_content(written);
    std::vector<Instruction> expected = first;
    for (std::size_t i = 0; i < expected.size() && i < again.size(); ++i) {
      InlineImage* image = expected[i].image ? &*expected[i].image : nullptr;
      if (image && again[i].image && inline_image_length(image->dict) != image->data.size() &&
          again[i].image->dict.getKey("/L").isInteger() &&
          again[i].image->dict.getKey("/L").getIntValue() == static_cast<long long>(image->data.size())) {
        image->dict = image->dict.shallowCopy();
        image->dict.replaceKey("/L", QPDFObjectHandle::newInteger(static_cast<long long>(image->data.size())));
      }
    }
    same = same_instructions(expected, again) && unparse_content(again) == written;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "written content does not parse: %s\n", e.what());
  }
  if (!same) {
    std::fprintf(stderr, "written content reads back otherwise:\n");
    std::fwrite(written.data(), 1, written.size(), stderr);
    std::abort();
  }
  return 0;
}
