// The HTTP plugin: one libcurl transfer per call, behind a table.
#include <curl/curl.h>

#include <memory>

#include "quorvane_tool/core/http_api.hpp"
#include "quorvane_tool/platform/plugin_export.hpp"

namespace {

using quorvane::HttpRequest;
using quorvane::HttpResult;

// State that both libcurl callbacks reach through their user pointer. It lives on the stack of
// fetch, which is long enough because curl_easy_perform makes its callbacks before it returns.
struct Transfer {
  const HttpRequest& request;
  bool stopped_by_us = false;
};

// A return that differs from the byte count, such as 0 for a non-empty block, makes libcurl end
// the transfer. Without an on_data the block counts as taken and is dropped.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (t->request.on_data && !t->request.on_data(data, bytes)) {
    t->stopped_by_us = true;
    return 0;
  }
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request.should_abort && t->request.should_abort()) {
    t->stopped_by_us = true;
    return 1;
  }
  return 0;
}

HttpResult fetch(const HttpRequest& request) {
  HttpResult result;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    result.error = "cannot start an HTTP client";
    return result;
  }
  Transfer transfer{request};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_s);
  if (request.head_only) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (request.fail_on_http_error) curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  if (request.total_timeout_s > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, request.total_timeout_s);
  // Gives up once the speed stays below 1 byte per second for stall_seconds, so a slow download
  // that still moves goes on.
  if (request.stall_seconds > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.stall_seconds);
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (request.should_abort) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // NOPROGRESS is 1 by default and keeps libcurl from calling on_progress, so should_abort would
    // not be asked without this line.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  const CURLcode rc = curl_easy_perform(c);
  curl_off_t expected = -1, got = 0;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &got);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  result.expected = expected;
  result.received = got;
  // An HTTP error status counts as ok unless fail_on_http_error was set: a 404 then gives ok true
  // and status 404.
  result.ok = rc == CURLE_OK;
  result.aborted = transfer.stopped_by_us;
  if (!result.ok) result.error = curl_easy_strerror(rc);
  return result;
}

const quorvane::HttpApi kApi{fetch};

}  // namespace

QV_PLUGIN_EXPORT const void* quorvane_http_api() { return &kApi; }
