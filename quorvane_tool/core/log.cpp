#include "quorvane_tool/core/log.hpp"

#include <mutex>
#include <string>

#include "quorvane_tool/platform/fd_io.hpp"

namespace quorvane {

namespace {
std::mutex g_log_mutex;
}

void log_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::lock_guard lock(g_log_mutex);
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

}  // namespace quorvane
