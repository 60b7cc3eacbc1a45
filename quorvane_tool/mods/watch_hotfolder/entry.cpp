// The watch: start and stop of a watcher, `main`, and the entry of the
// watch command.

#include "quorvane_tool/mods/watch_hotfolder/entry.hpp"

#include <chrono>
#include <thread>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/input_end.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watcher_internal.hpp"
#include "quorvane_tool/platform/file_watch.hpp"

namespace quorvane::watch_hotfolder {

namespace {

// ['.pdf', '.png'] in ascending order, or ALL.
std::string exts_display(const std::optional<std::set<std::string>>& exts) {
  if (!exts) return "ALL";
  std::string out = "[";
  for (const std::string& e : *exts) out += (out.size() > 1 ? ", '" : "'") + e + "'";
  return out + "]";
}

std::optional<std::vector<std::string>> exts_from(const Json& v) {
  if (v.is_null()) return std::nullopt;
  std::vector<std::string> out;
  if (v.is_string()) {
    out.push_back(v.get<std::string>());
  } else if (v.is_array()) {
    for (const Json& item : v) out.push_back(text_form(item));
  } else {
    throw TypeError("allowed_exts must be a list of extensions, not '" + type_name_of(v) + "'");
  }
  return out;
}

std::string path_from(const Json& v) { return is_truthy(v) ? to_path(v).string() : std::string(); }

}  // namespace

void HotFolderWatcher::start() {
  if (started_) throw RuntimeError("the watcher has been started already");
  started_ = true;
  Handler handler = make_handler();
  observer_->schedule(inbox, [handler](const platform::FileEvent& e) mutable { handler(e); },
                      [this](const std::string& message) {
                        log("[Watcher] Event handler error: " + message);
                      });
  observer_->start();
  log("[Watcher] Started on " + inbox.string() + "  (workers=" + std::to_string(pool_workers_) +
      ", allowed_exts=" + exts_display(allowed_exts) + ")");
  const double interval = settings.summary_interval;
  summary_thread_ = std::thread([this, interval] {
    summary_loop(interval);
    summary_done_.set();
  });
  initial_sweep();
}

void HotFolderWatcher::initial_sweep() {
  std::size_t found = 0;
  try {
    for (const fs::directory_entry& entry : fs::directory_iterator(inbox)) {
      const fs::path p = inbox / entry.path().filename();
      if (!should_consider(p)) continue;
      ++found;
      submit_intake(p);
    }
  } catch (const std::exception& e) {
    log(std::string("[Watcher] Initial sweep error: ") + e.what());
  }
  log("[Watcher] Initial sweep: " + std::to_string(found) + " file(s) found");
}

void HotFolderWatcher::stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  log("[Watcher] Stopping...");
  observer_->stop();
  shutdown_pool();
  _stop_event.set();
  // A summary or rescan still running may finish after the final summary;
  // the destructor joins it.
  if (summary_thread_.joinable()) summary_done_.wait_for(settings.stop_wait);
  emit_summary("final_summary");
  log("[Watcher] Stopped.");
}

void main(const fs::path& hotfolder_path, const fs::path& work_path, int max_workers,
          const std::optional<std::vector<std::string>>& allowed_exts, WatcherSettings settings) {
  if (hotfolder_path.empty()) throw ValueError("an inbox folder (hotfolder_path) is required");
  const fs::path work = work_path.empty() ? hotfolder_path : work_path;
  const auto tick = to_duration(settings.main_tick);
  {
    HotFolderWatcher watcher(hotfolder_path, work, max_workers, allowed_exts, std::move(settings));
    watcher.start();
    try {
      // The signal handler only sets a flag; it is looked at every few
      // milliseconds, so the pause ends as soon as the interrupt arrives.
      // The end of the host's input ends the watch the same way.
      const auto slice = std::chrono::milliseconds(20);
      bool input_gone = false;
      auto stopping = [&] { return interrupt_requested() || (input_gone = input_gone || input_ended()); };
      while (!stopping()) {
        auto until = std::chrono::steady_clock::now() + tick;
        do {
          std::this_thread::sleep_for(slice);
        } while (!stopping() && std::chrono::steady_clock::now() < until);
      }
      if (input_gone) log_diagnostic("[Watcher] Input closed: stopping the watch");
      // The interrupt ends the watch, not the process: consumed here, it
      // leaves the caller (a daemon) free to serve its next request.
      clear_interrupt();
      watcher.stop();
    } catch (...) {
      watcher.stop();
      throw;
    }
  }
  // A second Ctrl+C while the intakes finish and the threads end belongs to
  // this stop too, not to the caller.
  clear_interrupt();
}

FolderArgs read_folder_args(const Call& call) {
  FolderArgs out;
  Json inbox = nullptr, work = nullptr, exts = nullptr, workers = nullptr;
  // Any positional and keyword values are taken; the first positional one
  // names the inbox (or carries the settings).
  static const Signature sig =
      Signature("process_folder", std::vector<std::string_view>{}, 0).collecting("args", "kwargs");
  const Json bound = bind_call(sig, call);
  const Json& args = bound["args"];
  if (!args.empty()) {
    const Json& first = args[0];
    if (first.is_object()) {
      for (const char* key : {"hotfolder_path", "base", "path"}) {
        Json v = get_arg(first, key);
        if (is_truthy(v)) {
          inbox = v;
          break;
        }
      }
      work = get_arg(first, "work_path");
      exts = get_arg(first, "allowed_exts");
      workers = get_arg(first, "max_workers");
    } else {
      inbox = first;
    }
  }
  const Json& kw = bound["kwargs"];
  if (has_arg(kw, "hotfolder_path")) inbox = get_arg(kw, "hotfolder_path");
  if (has_arg(kw, "work_path")) work = get_arg(kw, "work_path");
  if (has_arg(kw, "allowed_exts")) exts = get_arg(kw, "allowed_exts");
  if (has_arg(kw, "max_workers")) workers = get_arg(kw, "max_workers");

  out.inbox = path_from(inbox);
  out.work = path_from(work);
  out.allowed_exts = exts_from(exts);
  if (!workers.is_null()) {
    out.max_workers = static_cast<int>(to_int_in(workers, "max_workers", 1, 1024));
  }
  return out;
}

Json process_folder(const Call& call, const WatcherSettings& settings) {
  return watch_folder(read_folder_args(call), settings);
}

Json watch_folder(const FolderArgs& a, const WatcherSettings& settings) {
  main(a.inbox, a.work, a.max_workers, a.allowed_exts, settings);
  return nullptr;
}

// ---- The conversion type "watch_hotfolder" ----

std::span<const RequestSetting> request_settings() {
  using S = FolderArgs;
  using settings::kRequired;
  using settings::member;
  using settings::required;
  constexpr auto inbox = [](const Json& v) { return to_path(v).string(); };
  // A worker count given as null leaves the watcher's own.
  constexpr auto workers = [](const Json& v, std::string_view name) {
    return v.is_null() ? FolderArgs{}.max_workers : static_cast<int>(to_int_in(v, name, 1, 1024));
  };
  static const RequestSetting table[] = {
      // the setting                                                  request    entry (when it differs)
      {member("hotfolder_path", &S::inbox, required(inbox)),           kRequired, ""},
      {member("work_path", &S::work, path_from),                       nullptr,   ""},
      {member("allowed_exts", &S::allowed_exts, exts_from),            nullptr},
      {member("max_workers", &S::max_workers, workers),                nullptr,   4},
  };
  return table;
}

}  // namespace quorvane::watch_hotfolder
