/*
 * Pulls an ICC profile out of image file bytes and applies it to decoded pixels.
 * embedded_icc_profile picks a container reader by signature; each reader steps through chunks,
 * segments or directory entries, testing a declared length against the bytes left before using it,
 * and gives an empty string when it finds nothing usable. convert_to_srgb takes that string,
 * treats empty as nothing to do, and otherwise runs the pixels through Little CMS unless a trial
 * shows that the profile barely changes them.
 */
#include "quorvane_tool/image/icc_convert.hpp"

#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>

#include "quorvane_tool/image/byte_order.hpp"

namespace quorvane::image {

namespace {

// Larger profiles are no colour profile a camera or an editor writes.
constexpr std::size_t kMaxProfileBytes = 16u << 20;

// Unpacks a zlib stream in 16 KB steps, all or nothing: the text is returned only when the stream
// reaches its proper end, so truncated or corrupt data gives an empty string.
std::string inflate_bounded(std::string_view data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    // The limit is tested after every step, so a small stream that expands enormously stops at
    // most one buffer past it. The error code ends the loop and discards the output.
    if (out.size() > kMaxProfileBytes) rc = Z_DATA_ERROR;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

std::string png_profile(std::string_view b) {
  std::size_t at = 8;
  while (at + 8 <= b.size()) {
    const std::size_t len = be32(b, at);
    // The loop condition guarantees at + 8 <= size, so this subtraction cannot wrap; adding len to
    // at instead would need its own overflow care.
    if (len > b.size() - at - 8) break;
    const std::string_view type = b.substr(at + 4, 4);
    const std::string_view data = b.substr(at + 8, len);
    if (type == "iCCP") {
      const std::size_t nul = data.find('\0');
      // The profile name ends at the NUL, followed by one byte for the compression method; 0
      // (deflate) is the one method accepted.
      if (nul == std::string_view::npos || nul + 2 > data.size() || data[nul + 1] != 0) return {};
      return inflate_bounded(data.substr(nul + 2));
    }
    // PNG places iCCP before the pixel data, so the search can end here without walking the rest
    // of the file.
    if (type == "IDAT" || type == "IEND") break;
    // Twelve bytes surround the data: length, type and the trailing CRC, four each.
    at += 12 + len;
  }
  return {};
}

std::string jpeg_profile(std::string_view b) {
  // The explicit length keeps the final NUL in the tag; built from the literal alone, the view
  // would stop before it.
  constexpr std::string_view kTag("ICC_PROFILE\0", 12);
  std::map<int, std::string> parts;
  std::size_t at = 2;
  while (at + 4 <= b.size() && std::uint8_t(b[at]) == 0xFF) {
    const std::uint8_t marker = std::uint8_t(b[at + 1]);
    if (marker == 0xD9 || marker == 0xDA) break;
    const std::size_t len = (std::size_t(std::uint8_t(b[at + 2])) << 8) | std::uint8_t(b[at + 3]);
    if (len < 2 || at + 2 + len > b.size()) break;
    const std::string_view seg = b.substr(at + 4, len - 2);
    // Two bytes follow the tag, a sequence number and the number of pieces. The size test demands
    // at least one byte of profile after them.
    if (marker == 0xE2 && seg.size() > kTag.size() + 2 && seg.starts_with(kTag)) {
      // A profile too big for one segment is split. The map sorts pieces by sequence number, so
      // segments stored as 2, 1 still join as 1, 2; a repeated number keeps the later piece.
      parts[std::uint8_t(seg[kTag.size()])] = std::string(seg.substr(kTag.size() + 2));
    }
    // The segment length counts its own two bytes but not the two marker bytes, hence 2 + len here
    // and len - 2 for the payload.
    at += 2 + len;
  }
  std::string out;
  for (const auto& [seq, data] : parts) out += data;
  return out;
}

std::string webp_profile(std::string_view b) {
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::size_t len = le32(b, at + 4);
    if (len > b.size() - at - 8) break;
    if (b.substr(at, 4) == "ICCP") return std::string(b.substr(at + 8, len));
    // RIFF chunks are padded to an even length that the size field leaves out: a chunk of 5 bytes
    // advances by 8 + 5 + 1 = 14.
    at += 8 + len + (len & 1);
  }
  return {};
}

std::string tiff_profile(std::string_view t) {
  if (t.size() < 8) return {};
  const bool little = t.substr(0, 2) == "II";
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return little ? std::uint32_t(std::uint8_t(t[at])) | (std::uint32_t(std::uint8_t(t[at + 1])) << 8)
                  : (std::uint32_t(std::uint8_t(t[at])) << 8) | std::uint32_t(std::uint8_t(t[at + 1]));
  };
  auto u32 = [&](std::size_t at) { return little ? le32(t, at) : be32(t, at); };
  const std::size_t ifd = u32(4);
  // The offset is compared first so that the subtraction after it cannot wrap. The entry and data
  // checks below follow the same order.
  if (ifd > t.size() || t.size() - ifd < 2) return {};
  const std::size_t count = u16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = ifd + 2 + i * 12;
    if (e > t.size() || t.size() - e < 12) break;
    if (u16(e) != 34675) continue;
    // The entry's count is used as the profile's length in bytes.
    const std::size_t n = u32(e + 4);
    // A value of up to four bytes sits in the entry itself, where a longer one has its file
    // offset.
    if (n <= 4) return std::string(t.substr(e + 8, n));
    const std::size_t off = u32(e + 8);
    if (off > t.size() || n > t.size() - off) return {};
    return std::string(t.substr(off, n));
  }
  return {};
}

struct ProfileCloser {
  void operator()(void* h) const { cmsCloseProfile(h); }
};
struct TransformDeleter {
  void operator()(void* h) const { cmsDeleteTransform(h); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

}  // namespace

std::string embedded_icc_profile(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return png_profile(b);
  if (b.starts_with("\xFF\xD8")) return jpeg_profile(b);
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return webp_profile(b);
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))) {
    return tiff_profile(b);
  }
  return {};
}

cv::Mat convert_to_srgb(const cv::Mat& img, std::string_view profile, IccOutcome* outcome) {
  IccOutcome local = IccOutcome::kNone;
  // Binding to a local when the caller passes null lets every path below write the outcome without
  // a test.
  IccOutcome& result = outcome ? *outcome : local;
  result = IccOutcome::kNone;
  const int channels = img.channels();
  const int depth = img.depth();
  if (profile.empty() || img.empty() || (channels != 3 && channels != 4) || (depth != CV_8U && depth != CV_16U)) {
    return img;
  }
  Profile source(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
  // The pixel formats used below are blue-green-red, so a profile for another space, such as CMYK
  // or grey, cannot serve as their source.
  if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData) {
    result = IccOutcome::kUnusable;
    return img;
  }
  Profile srgb(cmsCreate_sRGBProfile());
  const bool deep = depth == CV_16U;
  // Source and destination share one format, so channel order and depth survive and the output can
  // have the type of img.
  const cmsUInt32Number format =
      channels == 4 ? (deep ? TYPE_BGRA_16 : TYPE_BGRA_8) : (deep ? TYPE_BGR_16 : TYPE_BGR_8);
  Transform t(cmsCreateTransform(source.get(), format, srgb.get(), format, INTENT_RELATIVE_COLORIMETRIC,
                                 cmsFLAGS_COPY_ALPHA | cmsFLAGS_BLACKPOINTCOMPENSATION));
  if (!t) {
    result = IccOutcome::kUnusable;
    return img;
  }
  // A profile of sRGB itself (most cameras and editors embed one) keeps the
  // numbers exactly: a ramp through the transform tells.
  {
    // Eight levels per channel (0, 36, 72, 109, 145, 182, 218, 255) make 512 colours spread over
    // the whole RGB cube.
    std::uint8_t probe[8 * 8 * 8 * 3];
    std::uint8_t back[sizeof probe];
    int k = 0;
    for (int r = 0; r < 8; ++r)
      for (int g = 0; g < 8; ++g)
        for (int bl = 0; bl < 8; ++bl) {
          probe[k++] = static_cast<std::uint8_t>(bl * 255 / 7);
          probe[k++] = static_cast<std::uint8_t>(g * 255 / 7);
          probe[k++] = static_cast<std::uint8_t>(r * 255 / 7);
        }
    Transform check(cmsCreateTransform(source.get(), TYPE_BGR_8, srgb.get(), TYPE_BGR_8,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION));
    if (check) {
      cmsDoTransform(check.get(), probe, back, 8 * 8 * 8);
      int worst = 0;
      for (std::size_t i = 0; i < sizeof probe; ++i) worst = std::max(worst, std::abs(int(probe[i]) - int(back[i])));
      // A difference of up to 2 of 255 is put down to rounding in the profile. The outcome stays
      // kNone, and the Mat returned shares its pixels with img.
      if (worst <= 2) return img;
    }
  }
  cv::Mat out(img.size(), img.type());
  // Going row by row copes with a Mat whose rows are not contiguous in memory, such as a region of
  // a larger image.
  for (int y = 0; y < img.rows; ++y) {
    cmsDoTransform(t.get(), img.ptr(y), out.ptr(y), static_cast<cmsUInt32Number>(img.cols));
  }
  result = IccOutcome::kConverted;
  return out;
}

}  // namespace quorvane::image
