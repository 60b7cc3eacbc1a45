/*
 * Checks the form of the ids from random_uuid_hex, and that a large batch holds no repeats.
 */
#include "quorvane_tool/platform/random_id.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorvane::platform {
namespace {

TEST(RandomId, IsVersionFourUuidInLowerHex) {
  for (int i = 0; i < 200; ++i) {
    std::string id = random_uuid_hex();
    ASSERT_EQ(id.size(), 32u);
    for (char c : id) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    EXPECT_EQ(id[12], '4') << id;
    // This digit carries the UUID variant: its top two bits are binary 10, leaving 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
  }
}

TEST(RandomId, DoesNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) seen.insert(random_uuid_hex());
  EXPECT_EQ(seen.size(), 10000u);
}

}  // namespace
}  // namespace quorvane::platform
