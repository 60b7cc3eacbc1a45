// Watcher state, folders, event lines and the submission gate.

#include "quorvane_tool/mods/watch_hotfolder/watcher.hpp"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <system_error>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watcher_internal.hpp"
#include "quorvane_tool/platform/file_watch.hpp"
#include "quorvane_tool/platform/random_id.hpp"
#include "quorvane_tool/platform/thread_pool.hpp"

namespace quorvane::watch_hotfolder {

// Holds the watcher's shared state, its setup and teardown, and the small locked operations its
// other methods build on. The counters, the processed paths, the retry entries and the given-up
// records each have their own lock, which the methods here hold only for a single access. emit
// joins a totals snapshot with a payload into one JSON line for standard output, while log passes
// text to the configured logger or the default one.
const std::set<std::string, std::less<>> IMAGE_EXTS = {".png",  ".jpg",  ".jpeg", ".webp",
                                                       ".tif",  ".tiff", ".bmp"};
// The image types plus `.pdf`, so a new image type must go into both sets. Entries are lower case
// with their dot, the form normalise_exts compares against.
const std::set<std::string, std::less<>> SUPPORTED_EXTS = {
    ".png", ".jpg", ".jpeg", ".webp", ".tif", ".tiff", ".bmp", ".pdf"};

void log_diagnostic(std::string_view text) { log_line(printable_line(text)); }

std::string name_suffix(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // `scan.v2.pdf` gives `.pdf`, while `README`, `.hidden` and `name.` give an empty string. The
  // case of the extension is kept.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size()) return {};
  return std::string(name.substr(dot));
}

Json Metrics::to_json() const {
  Json m = Json::object();
  m["files_seen"] = files_seen;
  m["files_enqueued"] = files_enqueued;
  m["tickets_written"] = tickets_written;
  m["moved_to_bins"] = moved_to_bins;
  m["errors"] = errors;
  m["unique_jobs"] = unique_jobs;
  m["bytes_total"] = bytes_total;
  return m;
}

// The flag changes under the mutex, so a waiter cannot miss it between its check and its sleep.
// All waiters are woken because the summary thread and the retry threads share one event.
void StopEvent::set() {
  {
    std::lock_guard g(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

bool StopEvent::is_set() const {
  std::lock_guard g(mutex_);
  return set_;
}

// Returns true as soon as the event is set, or at once if it already was, and false when the time
// runs out. The predicate keeps a spurious wakeup from ending the wait early.
bool StopEvent::wait_for(double seconds) const {
  std::unique_lock g(mutex_);
  return cv_.wait_for(g, to_duration(seconds), [this] { return set_; });
}

namespace {

// Trims, lowers and adds a missing dot, so ` PDF` becomes `.pdf`, and drops unsupported types.
// When none is left the result is nullopt, the same as for no list, and not an empty set.
std::optional<std::set<std::string>> normalise_exts(
    const std::optional<std::vector<std::string>>& given) {
  if (!given || given->empty()) return std::nullopt;
  std::set<std::string> out;
  for (const std::string& item : *given) {
    std::string e(strip(ascii_lower(item)));
    if (!e.empty() && e[0] != '.') e.insert(0, ".");
    if (!e.empty() && SUPPORTED_EXTS.count(e)) out.insert(e);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void make_folder(const fs::path& p) {
  std::error_code ec;
  // A folder that already exists is no error, so a watcher can start again on the same work
  // folder.
  fs::create_directories(p, ec);
  if (ec) throw OSError(p.string(), ec.value());
}

}  // namespace

// The job folders are derived from `work`, and members are initialised in the order the class
// declares them, so `work` must stay declared before them. A worker count below 1 becomes 1. A
// folder that cannot be made throws OSError before the pool and the notifier exist.
HotFolderWatcher::HotFolderWatcher(const fs::path& inbox_path, const fs::path& work_path,
                                   int max_workers,
                                   const std::optional<std::vector<std::string>>& exts,
                                   WatcherSettings s)
    : inbox(inbox_path),
      work(work_path),
      allowed_exts(normalise_exts(exts)),
      queued(hot_folder::queue_dir(work)),
      processing(hot_folder::processing_dir(work)),
      staging(work / "staging"),
      output(work / "output"),
      bins(work / "bins"),
      logs(work / "logs"),
      run_id(platform::random_uuid_hex()),
      settings(std::move(s)),
      pool_workers_(max_workers < 1 ? 1 : static_cast<std::size_t>(max_workers)) {
  make_folder(inbox);
  for (const fs::path* p : {&queued, &processing, &staging, &output, &bins, &logs}) make_folder(*p);
  pool_ = std::make_unique<platform::ThreadPool>(pool_workers_);
  observer_ = std::make_unique<platform::FileWatch>();
  // True when a list was given but no supported type came out of it. An empty list or one of
  // blanks leaves `named` empty and gives no warning.
  if (exts && !allowed_exts) {
    std::string named;
    for (const std::string& item : *exts) {
      std::string e(strip(item));
      if (e.empty()) continue;
      named += (named.empty() ? "" : ", ") + e;
    }
    // Falling back to every type is what the setting means, but a list that
    // named only unknown types is more likely a mistake than a wish.
    if (!named.empty())
      log("[Watcher] WARNING: allowed_exts names no supported type (" + named +
          "); accepting every supported type");
  }
}

// The order matters. The notifier stops first so that it submits nothing more, then the pool is
// shut down. cancel_retries sets _stop_event, which also ends summary_loop, so joining the summary
// thread before it could wait forever.
HotFolderWatcher::~HotFolderWatcher() {
  observer_->stop();
  shutdown_pool();
  cancel_retries();
  if (summary_thread_.joinable()) summary_thread_.join();
}

void HotFolderWatcher::log(std::string_view text) const {
  if (settings.log) {
    settings.log(printable_line(text));
  } else {
    log_diagnostic(text);
  }
}

// UTC to the whole second. gmtime_r fills a local struct, so threads can call this at the same
// time without sharing a buffer.
std::string HotFolderWatcher::utc_iso() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  struct tm tm {};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The totals are read at this moment, so a counter must be raised before the event that reports
// it, as schedule_retry does with `errors`. A null payload is written as an empty object.
void HotFolderWatcher::emit(std::string_view event, bool /*include_totals*/, Json payload) {
  Json line = Json::object();
  line["type"] = "hotfolder";
  line["event"] = std::string(event);
  line["ts"] = utc_iso();
  line["run_id"] = run_id;
  line["totals"] = metrics_snapshot().to_json();
  line["payload"] = payload.is_null() ? Json::object() : std::move(payload);
  // Serialised before the sink's lock is taken; print_line writes the line
  // and its end in one write and flushes, under the one stdout lock.
  print_line(to_json(line, JsonStyle{.ensure_ascii = false}));
}

// The member pointer lets one locked method serve the different counters, as in
// add_metric(&Metrics::errors).
void HotFolderWatcher::add_metric(std::int64_t Metrics::*counter, std::int64_t by) {
  std::lock_guard g(metrics_lock);
  metrics_.*counter += by;
}

// Returns a copy, so the caller can serialise it without holding the lock.
Metrics HotFolderWatcher::metrics_snapshot() const {
  std::lock_guard g(metrics_lock);
  return metrics_;
}

int HotFolderWatcher::in_flight() const {
  std::lock_guard g(metrics_lock);
  return in_flight_;
}

// The answer can be out of date once the lock is released, so this check and a later insert are
// not one atomic step.
bool HotFolderWatcher::is_processing(const std::string& key) const {
  std::lock_guard g(lock);
  return processed_.count(key) != 0;
}

void HotFolderWatcher::forget_processed(const std::string& key) {
  std::lock_guard g(lock);
  processed_.erase(key);
}

void HotFolderWatcher::forget_retry(const std::string& key) {
  std::lock_guard g(_retry_lock);
  retry_map_.erase(key);
}

// Returns a copy, since another thread may erase the entry as soon as the lock is released.
std::optional<RetryEntry> HotFolderWatcher::retry_entry(const std::string& key) const {
  std::lock_guard g(_retry_lock);
  auto it = retry_map_.find(key);
  if (it == retry_map_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> HotFolderWatcher::given_up_size(const std::string& key) const {
  // Read before the lock is taken, so that file access does not hold up other threads.
  const std::optional<platform::FileIdentity> now = platform::file_identity(key);
  std::lock_guard g(_given_up_lock);
  auto it = given_up_.find(key);
  if (it == given_up_.end()) return std::nullopt;
  // The record belongs to the file, not to its name.
  if (it->second.identity && now != it->second.identity) {
    // A new file of the same name and size has another identity, so it loses the old record and is
    // treated as fresh; so does a path that can no longer be identified. A record stored without
    // an identity is matched by name alone.
    given_up_.erase(it);
    return std::nullopt;
  }
  return it->second.size;
}

void HotFolderWatcher::mark_given_up(const std::string& key, std::int64_t size) {
  GivenUp record{size, platform::file_identity(key)};
  std::lock_guard g(_given_up_lock);
  // Replaces an earlier record for the path, so the rescan compares against the latest size.
  given_up_[key] = record;
}

void HotFolderWatcher::release_given_up(const std::string& key) {
  std::lock_guard g(_given_up_lock);
  given_up_.erase(key);
}

}  // namespace quorvane::watch_hotfolder
