/*
 * Sends each log line either to descriptor 2 or to the registered LogCapture. One mutex covers
 * both the registration and the captured text, so a capture can start or end while other threads
 * log.
 */
#include "quorvane_tool/core/log.hpp"

#include <mutex>
#include <string>

#include "quorvane_tool/platform/fd_io.hpp"

namespace quorvane {

namespace {
std::mutex g_log_mutex;
LogCapture* g_capture = nullptr;  // guarded by g_log_mutex
}  // namespace

void log_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::lock_guard lock(g_log_mutex);
  if (g_capture) {
    g_capture->text_ += line;
    return;
  }
  platform::write_all(2, line);
}

void log(std::string_view tag, std::string_view text) {
  std::string line;
  line.reserve(tag.size() + text.size() + 3);
  line += '[';
  line += tag;
  line += "] ";
  line += text;
  log_line(line);
}

LogCapture::LogCapture() {
  std::lock_guard lock(g_log_mutex);
  g_capture = this;
}

LogCapture::~LogCapture() {
  std::lock_guard lock(g_log_mutex);
  // A capture that a later one has replaced must not unregister that later one.
  if (g_capture == this) g_capture = nullptr;
}

std::string LogCapture::text() const {
  std::lock_guard lock(g_log_mutex);
  return text_;
}

std::vector<std::string> LogCapture::lines() const {
  // Splitting works on a copy because text() takes the non-recursive mutex itself; holding it here
  // as well would deadlock.
  std::string all = text();
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t nl = all.find('\n', start);
    if (nl == std::string::npos) nl = all.size();
    out.push_back(all.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace quorvane
