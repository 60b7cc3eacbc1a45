// Run summaries: every few seconds while the watch runs, and once at its end.

#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watcher_internal.hpp"

namespace quorvane::watch_hotfolder {

Json HotFolderWatcher::run_summary() const {
  Metrics m;
  int flight = 0;
  {
    std::lock_guard g(metrics_lock);
    m = metrics_;
    flight = in_flight_;
  }
  std::int64_t waiting = 0;
  std::int64_t given_up = 0;
  try {
    for (const fs::directory_entry& entry : fs::directory_iterator(inbox)) {
      const fs::path p = inbox / entry.path().filename();
      if (!should_consider(p)) continue;
      if (given_up_size(p.string()))
        ++given_up;
      else
        ++waiting;
    }
  } catch (const std::exception&) {
    // An inbox that cannot be listed (gone, for one) holds nothing to wait for.
    waiting = 0;
    given_up = 0;
  }
  Json summary = m.to_json();
  summary["in_flight"] = flight;
  summary["inbox_files"] = waiting + flight;
  summary["given_up"] = given_up;
  return summary;
}

void HotFolderWatcher::emit_summary(std::string_view event) {
  Json payload = Json::object();
  payload["summary"] = run_summary();
  emit(event, false, std::move(payload));
}

void HotFolderWatcher::summary_loop(double interval_sec) {
  const int every = settings.reconcile_every < 1 ? 1 : settings.reconcile_every;
  long cycle = 0;
  while (!_stop_event.wait_for(interval_sec)) {
    ++cycle;
    try {
      emit_summary("summary");
    } catch (const std::exception& e) {
      // One failed summary must not end the summaries and rescans after it.
      log(std::string("[Watcher] Summary error: ") + e.what());
    }
    if (cycle % every == 0) reconcile_inbox();
  }
}

}  // namespace quorvane::watch_hotfolder
