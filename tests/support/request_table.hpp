#pragma once
// Checks of a conversion type's request table.

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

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

// The request column of setting `name`.
template <class S>
Json request_default_of(std::span<const settings::RequestMember<S>> table, std::string_view name) {
  for (const settings::RequestMember<S>& row : table) {
    if (row.member.name == name) return row.request_default;
  }
  throw std::out_of_range("no setting " + std::string(name));
}

}  // namespace quorvane::testing
