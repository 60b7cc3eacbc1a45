#pragma once
// PDF pieces shared by the benchmarks' source files.

#include <cstddef>
#include <random>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace quorvane::bench {

// A `side` x `side` RGB image of noise (seeded, so every run is the same),
// dark enough to compress poorly: each source stores its own bytes.
inline QPDFObjectHandle noise_image(QPDF& doc, unsigned seed, int side) {
  std::mt19937 rng(seed);
  std::string pixels(static_cast<std::size_t>(side) * side * 3, '\0');
  for (char& c : pixels) c = static_cast<char>(rng() & 0x3f);
  QPDFObjectHandle image = QPDFObjectHandle::newStream(&doc, pixels);
  image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(side));
  image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(side));
  image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  return image;
}

}  // namespace quorvane::bench
