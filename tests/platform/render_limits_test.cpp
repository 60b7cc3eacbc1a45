// The render limits: the defaults for a machine, and the settings over them.
#include "quorvane_tool/platform/render_limits.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/scoped_env.hpp"

namespace quorvane::platform {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(RenderLimits, FourGibibytesOrAQuarterOfTheMemory) {
  const struct {
    std::optional<std::uint64_t> physical;
    std::uint64_t address_space;
  } cases[] = {{std::nullopt, 4 * kGiB}, {64 * kGiB, 4 * kGiB}, {16 * kGiB, 4 * kGiB}, {8 * kGiB, 2 * kGiB}};
  // The limit is the smaller of 4 GiB and a quarter of the memory: 64 GiB would give 16 and is
  // capped, 8 GiB gives 2. Unknown memory takes the cap.
  for (const auto& c : cases) {
    const RenderLimits l = default_render_limits(c.physical);
    EXPECT_EQ(l.address_space_bytes, c.address_space);
    EXPECT_EQ(l.wall_seconds, 60.0);
    EXPECT_EQ(l.page_task_seconds(), 180.0);
  }
}

TEST(RenderLimits, SettingsReplaceTheDefaultsWhenTheyArePositiveNumbers) {
  testing::ScopedEnv timeout("QUORVANE_RENDER_TIMEOUT", "2.5");
  testing::ScopedEnv memory("QUORVANE_RENDER_MEMORY_MB", "512");
  RenderLimits l = render_limits();
  EXPECT_EQ(l.wall_seconds, 2.5);
  // The setting counts mebibytes, so 512 becomes 536870912 bytes.
  EXPECT_EQ(l.address_space_bytes, std::uint64_t{512} << 20);
  // "5s" shows that a leading number is not enough: the whole text must be a number.
  for (const char* bad : {"0", "-3", "ten", "5s", ""}) {
    timeout.set(bad);
    memory.set(bad);
    l = render_limits();
    EXPECT_EQ(l.wall_seconds, 60.0) << bad;
    // The default depends on the machine's memory, so it is computed here.
    EXPECT_EQ(l.address_space_bytes, default_render_limits(physical_memory_bytes()).address_space_bytes) << bad;
  }
}

}  // namespace
}  // namespace quorvane::platform
