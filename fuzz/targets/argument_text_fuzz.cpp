// The command line's argument text (-j): JSON, literals, relaxed JSON, key=value.
#include <exception>

#include "fuzz/fuzz_target.hpp"
#include "quorvane_tool/argdict.hpp"
#include "quorvane_tool/core/errors.hpp"

QV_FUZZ_TARGET(argument_text) {
  std::string_view text = quorvane::fuzz::as_text(data, size);
  // "@file" reads a file; the fuzzer is no file chooser.
  if (text.find('@') != std::string_view::npos) return 0;
  try {
    quorvane::parse_argdict(text);
  } catch (const quorvane::Error&) {
  }
  quorvane::parse_literal(text);
  return 0;
}
