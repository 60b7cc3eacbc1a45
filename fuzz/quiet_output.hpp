#pragma once
// Standard output dropped while a target runs: the parsers' progress lines
// would only slow the fuzzer down.
#include <string_view>

#include "quorvane_tool/core/result_sink.hpp"

namespace quorvane::fuzz {

class NullStream : public OutputStream {
 public:
  void write(std::string_view) override {}
  void flush() override {}
};

// Silences standard output for its lifetime.
class QuietOutput {
 public:
  QuietOutput() : redirect_(stream_) {}

 private:
  NullStream stream_;
  StdoutRedirect redirect_;
};

}  // namespace quorvane::fuzz
