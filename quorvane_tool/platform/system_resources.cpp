/*
 * Reads how much memory and how many processors the machine has, and lets the allocator shrink.
 * Memory sources are passed in as callables: the meminfo text is parsed first, and sysinfo is
 * asked only when that text is missing or unusable. The overload without arguments plugs in the
 * machine's own sources. A figure that cannot be had travels as nullopt, or as 0 for the processor
 * count, and nothing is cached between calls.
 */
#include "quorvane_tool/platform/system_resources.hpp"

#include <malloc.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

namespace quorvane::platform {

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::uint64_t> meminfo_available_bytes(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  std::size_t pos = 0;
  while (pos < meminfo.size()) {
    std::size_t nl = meminfo.find('\n', pos);
    // Without a final newline the count is npos, so substr takes the rest and the last line is
    // still read.
    std::string_view line = meminfo.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    pos = nl == std::string_view::npos ? meminfo.size() : nl + 1;
    if (!line.starts_with(kKey)) continue;
    std::string_view rest = trim_blanks(line.substr(kKey.size()));
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // Covers an empty field, a minus sign and a number too large for 64 bits.
    if (ec != std::errc() || end == rest.data()) return std::nullopt;
    std::string_view unit = trim_blanks(std::string_view(end, rest.data() + rest.size() - end));
    std::uint64_t scale = 1;
    // "123 kB" gives 123 × 1024 = 125952; a bare number counts as bytes, and another unit is
    // refused rather than misread.
    if (unit == "kB") {
      scale = 1024;
    } else if (!unit.empty()) {
      return std::nullopt;
    }
    // Dividing the limit keeps the check itself from overflowing.
    if (value > std::numeric_limits<std::uint64_t>::max() / scale) return std::nullopt;
    return value * scale;
  }
  return std::nullopt;
}

MemorySources system_memory_sources() {
  MemorySources s;
  s.read_meminfo = []() -> std::optional<std::string> {
    std::ifstream in("/proc/meminfo");
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  s.sysinfo_free = []() -> std::optional<std::uint64_t> {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return std::nullopt;
    // The sysinfo figures are counted in units of mem_unit bytes; a zero unit is taken as one
    // byte.
    std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    return (static_cast<std::uint64_t>(info.freeram) + info.bufferram) * unit;
  };
  return s;
}

std::optional<std::uint64_t> available_memory_bytes(const MemorySources& sources) {
  if (sources.read_meminfo) {
    if (auto text = sources.read_meminfo()) {
      if (auto bytes = meminfo_available_bytes(*text)) return bytes;
    }
  }
  if (sources.sysinfo_free) return sources.sysinfo_free();
  return std::nullopt;
}

std::optional<std::uint64_t> available_memory_bytes() {
  return available_memory_bytes(system_memory_sources());
}

unsigned online_processor_count() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

void return_free_memory() { ::malloc_trim(0); }

}  // namespace quorvane::platform
