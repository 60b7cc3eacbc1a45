#include "quorvane_tool/platform/system_resources.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::platform {
namespace {

TEST(SystemResources, MemAvailableLine) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::uint64_t> bytes;
  };
  const std::string head = "MemTotal:       24558036 kB\nMemFree:         1234567 kB\n";
  // A kB counts as 1024 bytes, so 2048 kB is 2097152. The overflow case is the largest 64-bit
  // number: it fits as written, but not once multiplied by 1024.
  std::vector<Case> cases = {
      {"kB line", head + "MemAvailable:   16777216 kB\nBuffers: 1 kB\n", 16777216ull * 1024},
      {"last line without line end", head + "MemAvailable: 2048 kB", 2048ull * 1024},
      {"no unit is bytes", "MemAvailable: 4096\n", 4096},
      {"tab and CR", "MemAvailable:\t512 kB\r\n", 512ull * 1024},
      {"missing", head, std::nullopt},
      {"empty text", "", std::nullopt},
      {"not a number", "MemAvailable: lots kB\n", std::nullopt},
      {"negative", "MemAvailable: -5 kB\n", std::nullopt},
      {"unknown unit", "MemAvailable: 5 MB\n", std::nullopt},
      {"overflows bytes", "MemAvailable: 18446744073709551615 kB\n", std::nullopt},
      {"key must start the line", "XMemAvailable: 5 kB\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(meminfo_available_bytes(c.text), c.bytes);
  }
}

TEST(SystemResources, FallsBackToSysinfoOnlyWhenMeminfoHasNoFigure) {
  int sysinfo_calls = 0;
  auto sources = [&](std::optional<std::string> meminfo, std::optional<std::uint64_t> free) {
    MemorySources s;
    s.read_meminfo = [meminfo] { return meminfo; };
    // The counter is captured by reference so that calls made through the returned sources are
    // seen by the test.
    s.sysinfo_free = [&sysinfo_calls, free] {
      ++sysinfo_calls;
      return free;
    };
    return s;
  };
  EXPECT_EQ(available_memory_bytes(sources("MemAvailable: 10 kB\n", 99)), 10240u);
  // A usable meminfo line must settle the answer without sysinfo being asked.
  EXPECT_EQ(sysinfo_calls, 0);
  EXPECT_EQ(available_memory_bytes(sources("MemTotal: 10 kB\n", 99)), 99u);
  EXPECT_EQ(available_memory_bytes(sources(std::nullopt, 77)), 77u);
  EXPECT_EQ(available_memory_bytes(sources(std::nullopt, std::nullopt)), std::nullopt);
  // Sources left unset count as having no figure.
  EXPECT_EQ(available_memory_bytes(MemorySources{}), std::nullopt);
}

TEST(SystemResources, ThisMachineAnswers) {
  std::optional<std::uint64_t> free = available_memory_bytes();
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  MemorySources only_sysinfo = system_memory_sources();
  // Clearing the meminfo reader forces the fallback to run against the real system.
  only_sysinfo.read_meminfo = {};
  EXPECT_TRUE(available_memory_bytes(only_sysinfo).has_value());
  EXPECT_GE(online_processor_count(), 1u);
}

}  // namespace
}  // namespace quorvane::platform
