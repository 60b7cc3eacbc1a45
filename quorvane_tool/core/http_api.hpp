#pragma once
// The table of the HTTP plugin (libcurl and the TLS, name and
// authentication libraries under it), shared by the plugin and core/http.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quorvane {

struct HttpRequest {
  std::string url;
  bool head_only = false;          // no body (a reachability check)
  bool follow_redirects = true;
  bool fail_on_http_error = false; // a status of 400 or more is a failure
  long connect_timeout_s = 30;
  long total_timeout_s = 0;        // 0: none
  long stall_seconds = 0;          // under 1 byte/s for this long fails; 0: never
  // The body as it arrives; false aborts the transfer.
  std::function<bool(const char* data, std::size_t size)> on_data;
  // Asked about once a second, also while nothing arrives; true aborts.
  std::function<bool()> should_abort;
};

struct HttpResult {
  bool ok = false;
  bool aborted = false;        // should_abort or on_data ended it
  std::string error;           // libcurl's words when not ok
  long status = 0;             // the HTTP status, 0 when none came
  std::int64_t expected = -1;  // the announced body size, -1 when unknown
  std::int64_t received = 0;
};

struct HttpApi {
  HttpResult (*fetch)(const HttpRequest& request);
};

inline constexpr const char* kHttpPlugin = "http";
inline constexpr const char* kHttpEntry = "quorvane_http_api";

}  // namespace quorvane
