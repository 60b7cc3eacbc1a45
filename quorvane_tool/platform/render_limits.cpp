/*
 * Builds the limits in layers: fixed defaults, a memory cap lowered to suit the machine, then
 * environment settings on top. A setting that is refused counts as unset, so the default stays.
 * The environment is read again on each render_limits call.
 */
#include "quorvane_tool/platform/render_limits.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace quorvane::platform {

namespace {

// A positive number from the environment; nullopt when unset or not one.
std::optional<double> positive_setting(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw || !*raw) return std::nullopt;
  const std::string_view text(raw);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number, so "60s" is refused. !(value > 0) also catches NaN, and the
  // ceiling stops infinity and keeps the later conversion to bytes within 64 bits.
  if (ec != std::errc() || end != text.data() + text.size() || !(value > 0) || value > 1e9) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

RenderLimits default_render_limits(std::optional<std::uint64_t> physical_bytes) {
  RenderLimits limits;
  // 8 GiB of memory gives 2 GiB; from 16 GiB up the default holds.
  if (physical_bytes) limits.address_space_bytes = std::min(kDefaultRenderAddressSpace, *physical_bytes / 4);
  return limits;
}

RenderLimits render_limits() {
  RenderLimits limits = default_render_limits(physical_memory_bytes());
  if (auto s = positive_setting("QUORVANE_RENDER_TIMEOUT")) limits.wall_seconds = *s;
  if (auto mb = positive_setting("QUORVANE_RENDER_MEMORY_MB")) {
    limits.address_space_bytes = static_cast<std::uint64_t>(*mb * 1048576.0);
  }
  return limits;
}

}  // namespace quorvane::platform
