#pragma once
// The watcher: its settings, its metrics, the watcher object (its members are
// defined by this unit and by the units named after its steps: stability,
// intake, move_checksum, quarantine, retry, reconcile, summary, notifier,
// watcher_submit, entry), and the diagnostic line and reading of file names
// it shares with them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/platform/file_stability.hpp"

namespace quorvane::platform {
class ThreadPool;
class FileWatch;
struct FileEvent;
}  // namespace quorvane::platform

namespace quorvane::watch_hotfolder {

namespace fs = std::filesystem;

// The diagnostic log of the watcher: one line on standard error. Control
// characters (from file names) are escaped, so a name cannot forge a line.
void log_diagnostic(std::string_view text);

// The last extension of a file name, from its last dot on, in its own case;
// empty when the name has no dot or its last dot is its first or last
// character (".pdf", "a.").
std::string name_suffix(std::string_view name);

// Image types the watcher takes in (lower case, with the dot).
extern const std::set<std::string, std::less<>> IMAGE_EXTS;
// IMAGE_EXTS and ".pdf": every type the watcher takes in at all.
extern const std::set<std::string, std::less<>> SUPPORTED_EXTS;
// Appended to an inbox file's full name, names its order sidecar.
inline constexpr std::string_view SIDECAR_SUFFIX = ".quorvane.json";

// Settings of one watcher object. Durations are seconds; tests shorten them.
struct WatcherSettings {
  int STABLE_TRIES = 8;         // size reads in one stability test
  double STABLE_GAP = 0.5;      // pause after each size read
  int STABLE_ACCEPT_READS = 4;  // unchanged reads that accept a file despite a busy probe
  int RETRY_MAX = 5;            // retry budget of a file that does not grow
  double RETRY_DELAY = 3.0;     // wait before each retry
  double quarantine_pause = 1.0;  // pause after a failed quarantine attempt
  double skip_log_gap = 5.0;      // least gap between two "retry pending" lines of a path
  double summary_interval = 5.0;  // wait between two run summaries
  int reconcile_every = 2;        // a rescan after every this many summaries
  double main_tick = 1.0;         // pause of `main`'s loop
  double stop_wait = 2.0;         // how long `stop` waits for the summary thread
  // Where diagnostic lines go; empty means `log_diagnostic`. Must be safe to call from
  // several threads.
  std::function<void(std::string_view)> log;
  // The pause of file_is_stable after each size read, given its length in
  // seconds; empty means sleeping. A test grows or removes the file here, in
  // step with the reads.
  std::function<void(double)> stable_pause;
};

// The run totals, in the order event lines list them.
struct Metrics {
  std::int64_t files_seen = 0;
  std::int64_t files_enqueued = 0;
  std::int64_t tickets_written = 0;
  std::int64_t moved_to_bins = 0;
  std::int64_t errors = 0;
  std::int64_t unique_jobs = 0;
  std::int64_t bytes_total = 0;
  Json to_json() const;
};

// A file waiting for a delayed retry.
struct RetryEntry {
  int remaining = 0;            // retries left; -1 means exhausted
  std::int64_t last_size = -1;  // size seen by the previous schedule; -1 before the first
};

// A flag threads can wait on with a time limit (the watcher's stop flag).
class StopEvent {
 public:
  void set();
  bool is_set() const;
  // Waits until set or `seconds` have passed; true when set.
  bool wait_for(double seconds) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

class HotFolderWatcher {
 public:
  // Builds the whole state and creates the inbox and the six work folders
  // (with parents). `allowed_exts`: extensions with or without the dot, any
  // case; unknown ones are dropped, and none left (or none given) accepts
  // every supported type (a warning is logged when a list named only
  // unknown ones). Starts no thread but the pool's idle workers.
  // Throws OSError when a folder cannot be created.
  HotFolderWatcher(const fs::path& inbox_path, const fs::path& work_path, int max_workers = 5,
                   const std::optional<std::vector<std::string>>& allowed_exts = std::nullopt,
                   WatcherSettings settings = {});
  // Stops the notifier, lets the pool finish what was submitted, cancels
  // and joins the retry threads, then joins the summary thread.
  ~HotFolderWatcher();
  HotFolderWatcher(const HotFolderWatcher&) = delete;
  HotFolderWatcher& operator=(const HotFolderWatcher&) = delete;

  const fs::path inbox;
  const fs::path work;
  // Accepted extensions; nullopt accepts every one of SUPPORTED_EXTS.
  const std::optional<std::set<std::string>> allowed_exts;
  const fs::path queued, processing, staging, output, bins, logs;
  const std::string run_id;  // 32 hex digits, in every event line of this run
  const WatcherSettings settings;

  // Current UTC time as YYYY-MM-DDTHH:MM:SSZ (fractions dropped).
  static std::string utc_iso();
  // SHA-256 of a regular file as 64 lower-case hex digits, read in chunks.
  // Throws OSError (a symbolic link or other non-regular file included).
  static std::string sha256_file(const fs::path& p, std::size_t chunk_size = 1 << 20);

  // Writes one event line {"type": "hotfolder", event, ts, run_id, totals,
  // payload} through the result sink (one write and flush under its lock).
  // `include_totals` changes nothing: every line carries the totals.
  // `payload` is an object whose members keep their order.
  void emit(std::string_view event, bool include_totals, Json payload);

  // Starts the notifier and the summary thread, then submits every eligible
  // file lying in the inbox (the initial sweep, which handles its own
  // errors). Throws when the notifier or the thread cannot start; a watcher
  // starts once (a second call throws RuntimeError).
  void start();
  // Stops the notifier, waits for every submitted intake, ends the summary
  // thread (waiting at most `stop_wait`) and writes the final summary. Does
  // nothing when the watcher never started or has stopped already.
  void stop();

  // The run summary of this moment: the seven counters, `in_flight`,
  // `inbox_files` (eligible files waiting in the inbox plus `in_flight`) and
  // `given_up` (eligible files lying in the inbox that were given up, which
  // `inbox_files` leaves out: they wait for a change, not for the watcher).
  Json run_summary() const;
  // Writes a summary event ("summary" or "final_summary").
  void emit_summary(std::string_view event = "summary");
  // The summary thread's body: a summary every `interval_sec`, a rescan after
  // every `reconcile_every`-th, until `_stop_event` is set. An error of one
  // summary is logged and the loop goes on.
  void summary_loop(double interval_sec);
  // One rescan of the inbox: eligible files neither under way nor waiting
  // for a retry are submitted ("reconcile"); given-up files whose size
  // changed are released first. Never throws.
  void reconcile_inbox();

  // Receives the notifier's events for the inbox, on the notifier's thread.
  class Handler {
   public:
    explicit Handler(HotFolderWatcher& w) : w_(&w) {}
    void on_created(const platform::FileEvent& e);
    void on_modified(const platform::FileEvent& e);  // also a close after writing
    void on_moved(const platform::FileEvent& e);     // `e.path` is the destination
    // Events were lost: the inbox is rescanned at once.
    void on_overflow();
    // Routes one event to the operation above; deletions and moves out are
    // ignored.
    void operator()(const platform::FileEvent& e);

   private:
    HotFolderWatcher* w_;  // borrowed: the watcher outlives its notifier
  };
  Handler make_handler() { return Handler(*this); }

  // Eligibility of an inbox entry: a regular file (symbolic links, FIFOs and
  // devices are refused, never followed) of a supported type that is no
  // sidecar and no temporary download (~$*, *.part, *.tmp, *.crdownload).
  bool should_consider(const fs::path& p) const;
  // The submission gate: eligibility, given-up and retry-pending skips,
  // the files_seen count, de-duplication, then an intake on the pool.
  // Throws what the pool throws once it has been shut down.
  void submit_if_needed(const fs::path& p, std::string_view source = "event");

  // May the file be taken now? Watches its size `tries` times with `gap`
  // seconds after each read (the settings when absent) and probes for
  // writers once the size held twice. False for a file still changing,
  // empty, gone or not regular; other stat errors throw OSError.
  bool file_is_stable(const fs::path& p, std::optional<int> tries = std::nullopt,
                      std::optional<double> gap = std::nullopt) const;
  // True when the file opens for reading, no process has it open for
  // writing and no lock is held on it; false on any error.
  static bool can_open_exclusive(const fs::path& p);
  // Moves `src` to the full path `dst` without replacing anything; false
  // (nothing touched) while a writer holds the file open, when the
  // destination exists or its folder is missing, or the source is gone or
  // not a regular file. Across file systems it copies, then removes.
  static bool move_file_safely(const fs::path& src, const fs::path& dst);

  // Keeps the retry entry of a file that is not ready yet and starts a
  // delayed resubmission, or gives the file up (quarantine and the
  // retry_exhausted event) when it made no progress RETRY_MAX times.
  void schedule_retry(const fs::path& src_pdf, const std::string& reason = "watcher");
  // Moves an inbox file into bins/ (three attempts); true when the inbox no
  // longer holds it, false when it stays there marked given up.
  bool quarantine_to_bins(const fs::path& src, const std::string& reason);
  // The intake of one inbox file, with its own stability test; handles
  // every error itself.
  void process_pdf_file(const fs::path& src_pdf, const std::string& reason = "watcher");

  // Hands a file to the intake: first to the stability watch, which looks
  // at the size of every file it holds once per STABLE_GAP on one thread of
  // its own (the waits of many files overlap instead of holding a worker
  // each), then, once the file held still or did not within STABLE_TRIES
  // looks, to the pool, whose intake takes that answer. False, and nothing
  // done, when the file is already under watch or waiting for a worker (one
  // intake serves all its events). Throws RuntimeError once the pool is shut.
  bool submit_intake(const fs::path& src_pdf, const std::string& reason = "watcher");
  // Refuses further intakes, lets the stability watch decide every file it
  // holds, and waits for every queued and running intake.
  void shutdown_pool();
  // Sets `_stop_event`, which wakes every retry thread, and joins them; a
  // retry that has not fired yet is dropped (its entry stays). Further
  // retries are not started. Call after `shutdown_pool`.
  void cancel_retries();
  std::size_t pool_size() const { return pool_workers_; }

  // Set when the watch stops; ends the summary loop and the retry waits.
  StopEvent _stop_event;

  // Snapshots of the records, for the summary and for tests.
  Metrics metrics_snapshot() const;
  int in_flight() const;
  bool is_processing(const std::string& key) const;
  std::optional<RetryEntry> retry_entry(const std::string& key) const;
  // The size recorded when the file at `key` was given up; nullopt when it
  // was not, or when another file (a new one dropped under the same name)
  // lies there now, whose stale record is then dropped.
  std::optional<std::int64_t> given_up_size(const std::string& key) const;
  // Records the file lying at `key` now (its identity) as given up.
  void mark_given_up(const std::string& key, std::int64_t size);
  void release_given_up(const std::string& key);

 private:
  friend class IntakeRun;
  void initial_sweep();
  void log(std::string_view text) const;
  void add_metric(std::int64_t Metrics::*counter, std::int64_t by = 1);
  void forget_processed(const std::string& key);
  void forget_retry(const std::string& key);
  void do_retry(const fs::path& src_pdf);

  // The stability watch (see submit_intake). One look follows the rules of
  // file_is_stable; its answer for the intake: kStable, kUnstable, or
  // kOwnTest when the size could not be read (the intake's own test then
  // reports the error).
  enum class Look { kAgain, kStable, kUnstable, kOwnTest };
  struct Watched {
    fs::path path;
    std::string reason;
    std::int64_t last = -1;  // size at the previous look
    int stable = 0;          // looks in a row at the same non-zero size
    int reads = 0;
    bool expired = false;    // STABLE_TRIES looks done: unstable after one more pause
    std::chrono::steady_clock::time_point next;
  };
  Look look(Watched& w) const;
  void stability_loop();
  void hand_to_pool(const Watched& w, Look verdict);
  void run_intake(const fs::path& src_pdf, const std::string& reason, std::optional<bool> stable);

  // Guards metrics_ and in_flight_.
  mutable std::mutex metrics_lock;
  Metrics metrics_;
  int in_flight_ = 0;
  // Guards processed_: the path texts of intakes under way.
  mutable std::mutex lock;
  std::set<std::string> processed_;
  // Guards retry_map_ and skip_log_ts_.
  mutable std::mutex _retry_lock;
  std::map<std::string, RetryEntry> retry_map_;
  std::map<std::string, double> skip_log_ts_;
  // Guards given_up_: files neither taken in nor quarantined, with their
  // size and identity.
  struct GivenUp {
    std::int64_t size = -1;
    std::optional<platform::FileIdentity> identity;
  };
  mutable std::mutex _given_up_lock;
  mutable std::map<std::string, GivenUp> given_up_;

  // Guards watched_ (files under the stability watch), handed_ (decided,
  // waiting for a worker) and watch_closed_; the watch thread starts with
  // the first file.
  std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  std::map<std::string, Watched> watched_;
  std::set<std::string> handed_;
  bool watch_closed_ = false;
  std::thread watch_thread_;

  // The intake pool; submissions are refused once `pool_closed_` is set.
  std::size_t pool_workers_;
  std::mutex pool_mutex_;
  bool pool_closed_ = false;
  std::unique_ptr<platform::ThreadPool> pool_;

  // Retry threads, joined by cancel_retries (bookkeeping only).
  struct RetryThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex retry_threads_mutex_;
  bool retries_cancelled_ = false;
  std::list<RetryThread> retry_threads_;

  // The inbox notifier: made empty by the constructor, run by start/stop.
  std::unique_ptr<platform::FileWatch> observer_;
  // The summary thread and the flag it sets when its loop has returned.
  std::thread summary_thread_;
  StopEvent summary_done_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace quorvane::watch_hotfolder
