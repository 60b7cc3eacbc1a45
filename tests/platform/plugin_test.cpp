/*
 * Checks that plugin_entry gives back the same non-null pointer on repeated calls for one plugin
 * and entry, and throws PluginError when the library or the entry is missing.
 */
#include "quorvane_tool/platform/plugin.hpp"

#include <gtest/gtest.h>

#include "quorvane_tool/image/codec_api.hpp"

namespace quorvane::platform {
namespace {

TEST(Plugin, LoadsOnceAndHandsOutTheSameTable) {
  const void* first = plugin_entry(image::kCodecPlugin, image::kCodecEntry);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(plugin_entry(image::kCodecPlugin, image::kCodecEntry), first);
}

TEST(Plugin, FailuresNameTheFileAndTheReason) {
  try {
    plugin_entry("no_such_plugin", "entry");
    FAIL() << "a missing plugin loaded";
  } catch (const PluginError& e) {
    // The expected file is the plugin name between "libqv_" and ".so" in a plugins folder, so
    // "no_such_plugin" becomes libqv_no_such_plugin.so.
    const std::string what = e.what();
    EXPECT_NE(what.find("cannot load "), std::string::npos) << what;
    EXPECT_NE(what.find("/plugins/libqv_no_such_plugin.so"), std::string::npos) << what;
  }
  try {
    plugin_entry(image::kCodecPlugin, "no_such_entry");
    FAIL() << "a missing entry was found";
  } catch (const PluginError& e) {
    EXPECT_NE(std::string(e.what()).find("libqv_codecs.so has no no_such_entry"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quorvane::platform
