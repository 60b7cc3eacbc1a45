// A JPEG from a PDF's DCT image, decoded at 1/8 on one thread and on several
// (pieces of 64 bytes, so that small inputs take the speculative path too).
#include <cstdlib>

#include "fuzz/fuzz_target.hpp"
#include "quorvane_tool/pdf/jpeg_eighth.hpp"

QV_FUZZ_TARGET(jpeg_eighth) {
  // It never throws: nothing or samples, whatever the bytes; and the
  // threads' pieces meet exactly, so both give the same answer.
  const auto one = quorvane::pdf::jpeg_eighth_detail::decode(data, size, 1, 64);
  const auto several = quorvane::pdf::jpeg_eighth_detail::decode(data, size, 4, 64);
  if (one.has_value() != several.has_value() || (one && one->samples != several->samples)) std::abort();
  return 0;
}
