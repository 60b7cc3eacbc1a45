#pragma once
// Checks of a conversion type's request table.

#include <span>
#include <string>

#include <gtest/gtest.h>

#include "quorvane_tool/core/settings_table.hpp"

namespace quorvane::testing {

// Every row's entry column is what a default-constructed struct holds.
template <class S>
void expect_entry_column_is_the_entrys_defaults(std::span<const settings::RequestMember<S>> table) {
  const S entry{};
  for (const settings::RequestMember<S>& row : table) {
    SCOPED_TRACE(std::string(row.member.name));
    EXPECT_EQ(row.member.json(entry), row.entry_default);
  }
}

}  // namespace quorvane::testing
