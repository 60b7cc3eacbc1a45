/*
 * Forwards each request to the HTTP plugin's fetch function and returns its result.
 */
#include "quorvane_tool/core/http.hpp"

#include "quorvane_tool/platform/plugin.hpp"

namespace quorvane {

HttpResult http_fetch(const HttpRequest& request) {
  return platform::plugin<HttpApi>(kHttpPlugin, kHttpEntry).fetch(request);
}

}  // namespace quorvane
