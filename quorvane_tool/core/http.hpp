#pragma once
// HTTP(S) transfers through the HTTP plugin, loaded when first used (see
// platform/plugin.hpp). Throws platform::PluginError when it cannot be.

#include "quorvane_tool/core/http_api.hpp"

namespace quorvane {

HttpResult http_fetch(const HttpRequest& request);

}  // namespace quorvane
