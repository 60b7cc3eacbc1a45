#pragma once
// Libraries of our own that carry a heavy dependency (the image codecs, the
// model runtime, the page renderer), loaded the first time a step needs
// them. A process that never renders or decodes never maps those libraries
// and their dozens of dependencies: that is most of a short command's
// start-up time and memory.
//
// A plugin is found only by absolute path: the `plugins` folder beside the
// executable, else the build's own plugins folder (test programs live
// elsewhere in the build tree). Never the library search path or the
// working folder: a file dropped there must not run as our code.

#include <stdexcept>
#include <string>

namespace quorvane::platform {

class PluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The table `entry` returns in the plugin library `name` (libqv_<name>.so),
// loaded once per process and never unloaded. Throws PluginError naming the
// file and the loader's reason when it cannot be loaded, or when its entry is
// missing or returns null. Safe from any thread.
const void* plugin_entry(const std::string& name, const char* entry);

// Typed form: `Api` is the table's type, declared in the header the plugin
// and its users share.
template <typename Api>
const Api& plugin(const std::string& name, const char* entry) {
  return *static_cast<const Api*>(plugin_entry(name, entry));
}

}  // namespace quorvane::platform
