#include "quorvane_tool/image/png_writer.hpp"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::image {

namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string encode_png(const std::uint8_t* pixels, int width, int height, int channels, std::size_t row_stride) {
  if (width <= 0 || height <= 0) throw RuntimeError("PNG encoding failed: empty image");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  switch (channels) {
    case 1: image.format = PNG_FORMAT_GRAY; break;
    case 3: image.format = PNG_FORMAT_RGB; break;
    case 4: image.format = PNG_FORMAT_RGBA; break;
    default: throw RuntimeError("PNG encoding failed: " + std::to_string(channels) + " channels");
  }
  if (row_stride > static_cast<std::size_t>(std::numeric_limits<png_int_32>::max())) {
    throw RuntimeError("PNG encoding failed: rows too long");
  }
  // One pass of the compressor into a growing buffer (the memory writer of
  // the simplified API would compress twice to learn the size first).
  char* data = nullptr;
  std::size_t size = 0;
  std::unique_ptr<std::FILE, FileClose> out(::open_memstream(&data, &size));
  if (!out) throw RuntimeError("PNG encoding failed: out of memory");
  const bool ok = png_image_write_to_stdio(&image, out.get(), 0, pixels, static_cast<png_int_32>(row_stride),
                                           nullptr) != 0;
  const bool flushed = std::fflush(out.get()) == 0;
  out.reset();  // data and size are final once the stream is closed
  std::unique_ptr<char, decltype(&std::free)> owned(data, &std::free);
  if (!ok) throw RuntimeError(std::string("PNG encoding failed: ") + image.message);
  if (!flushed) throw RuntimeError("PNG encoding failed: out of memory");
  return std::string(owned.get(), size);
}

}  // namespace quorvane::image
