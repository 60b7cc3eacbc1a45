#pragma once
// Shared pieces of the watcher tests: fast settings, captured log lines and
// event lines, and waiting for something to happen.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/platform/unique_fd.hpp"

namespace quorvane::watch_hotfolder::test {

namespace fs = std::filesystem;

using OpenFd = platform::UniqueFd;

// Diagnostic lines, collected from any thread.
class LogLines {
 public:
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view line) {
      std::function<void(std::string_view)> hook;
      {
        std::lock_guard g(mutex_);
        hook = hook_;
      }
      if (hook) hook(line);  // outside the lock: it may block or throw
      std::lock_guard g(mutex_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard g(mutex_);
    return lines_;
  }
  // Lines that start with `prefix`.
  std::vector<std::string> starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
  bool has(std::string_view line) const {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }
  // Called with every line before it is kept; may throw to fail the
  // caller, or block to hold the caller at that line.
  void hook(std::function<void(std::string_view)> fn) {
    std::lock_guard g(mutex_);
    hook_ = std::move(fn);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::function<void(std::string_view)> hook_;
};

// Holds the thread that writes `line` to `log` until released.
class Hold {
 public:
  Hold() = default;
  Hold(LogLines& log, std::string line) { at(log, std::move(line)); }
  void at(LogLines& log, std::string line) {
    log.hook([this, line](std::string_view l) {
      if (l != line) return;
      std::unique_lock g(mutex_);
      reached_ = true;
      cv_.notify_all();
      cv_.wait(g, [this] { return released_; });
    });
  }
  bool reached() {
    std::unique_lock g(mutex_);
    return cv_.wait_for(g, std::chrono::seconds(10), [this] { return reached_; });
  }
  void release() {
    std::lock_guard g(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool reached_ = false;
  bool released_ = false;
};

// Milliseconds instead of seconds, so a whole retry cycle takes little time.
inline WatcherSettings fast_settings(LogLines& log) {
  WatcherSettings s;
  s.STABLE_GAP = 0.002;
  s.RETRY_DELAY = 0.01;
  s.quarantine_pause = 0.002;
  s.log = log.sink();
  return s;
}

// Standard output captured for the test's lifetime; declare it before the
// watcher, so the watcher's threads are gone before it is.
class Events {
 public:
  Events() : redirect_(stream_) {}
  std::string text() const { return stream_.text(); }
  std::vector<Json> lines() const {
    std::string text = stream_.text();
    std::vector<Json> out;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      out.push_back(Json::parse(text.substr(start, nl - start)));
      start = nl + 1;
    }
    return out;
  }
  std::vector<Json> named(const std::string& event) const {
    std::vector<Json> out;
    for (auto& l : lines())
      if (l["event"] == event) out.push_back(l);
    return out;
  }

 private:
  // Readable while the watcher's threads write.
  class Stream : public OutputStream {
   public:
    void write(std::string_view s) override {
      std::lock_guard g(mutex_);
      text_ += s;
    }
    void flush() override {}
    std::string text() const {
      std::lock_guard g(mutex_);
      return text_;
    }

   private:
    mutable std::mutex mutex_;
    std::string text_;
  };
  Stream stream_;
  StdoutRedirect redirect_;
};

// Polls `done` every few milliseconds for up to `limit`.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  return done();
}

inline std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quorvane::watch_hotfolder::test
