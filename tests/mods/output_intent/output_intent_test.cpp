/*
 * Registers the output intent module in an empty registry and checks that it can be loaded by its
 * dotted name.
 */
#include "quorvane_tool/mods/output_intent/registration.hpp"

#include <gtest/gtest.h>

#include "quorvane_tool/core/registry.hpp"

namespace quorvane {
namespace {

TEST(OutputIntentModule, IsRegistered) {
  ModuleRegistry registry;
  output_intent::register_output_intent(registry);
  EXPECT_NE(registry.load("quorvane_tool.mods.output_intent"), nullptr);
}

}  // namespace
}  // namespace quorvane
