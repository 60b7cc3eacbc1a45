// Intake of one inbox file: from the inbox into queued/<job id>/.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watcher_internal.hpp"
#include "quorvane_tool/platform/fd_io.hpp"
#include "quorvane_tool/platform/random_id.hpp"
#include "quorvane_tool/platform/safe_move.hpp"
#include "quorvane_tool/platform/unique_fd.hpp"

namespace quorvane::watch_hotfolder {

namespace {

// Only a clash of names uses up an attempt; other mkdir errors end the reservation at once.
constexpr int kReserveAttempts = 6;

// O_APPEND puts each write at the current end of the file, so workers sharing the log don't
// overwrite each other. O_NOFOLLOW makes the open fail when the last path component is a symbolic
// link. A failed open or write throws OSError.
void append_line(const fs::path& file, const std::string& line) {
  platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) throw OSError(file.string(), errno);
  if (!platform::write_all(fd.get(), line)) throw OSError(file.string(), errno);
}

}  // namespace

// One run of the intake, with the locals every step and the failure path share.
class IntakeRun {
 public:
  // `stable`: the stability watch's answer; none: the run tests itself.
  IntakeRun(HotFolderWatcher& w, const fs::path& src, const std::string& reason, std::optional<bool> stable)
      : w_(w), src_(src), reason_(reason), key_(src.string()), name_(src.filename().string()), stable_(stable) {}

  // fail() swallows its own exceptions, so final_cleanup() follows whether the steps returned or
  // threw. Without it the key would stay in processed_ and later intakes of the same path would be
  // dropped as duplicates.
  void run() {
    t_start_ = std::chrono::steady_clock::now();
    try {
      steps();
    } catch (const std::exception& e) {
      fail(error_type_name(e), e.what());
    } catch (...) {
      fail("Exception", "unknown error");
    }
    final_cleanup();
  }

 private:
  std::string elapsed() const {
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t_start_).count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fs", s);
    return buf;
  }
  void log(const std::string& text) const { w_.log(text); }

  void steps();
  void reserve_job_dir();
  void fail(const std::string& type, const std::string& text);
  void quarantine_after_failure();
  void clean_orphan();
  void remove_sidecar();
  void emit_enqueued();
  void count_job();
  void final_cleanup();

  HotFolderWatcher& w_;
  const fs::path src_;
  const std::string reason_;
  const std::string key_;
  const std::string name_;
  const std::optional<bool> stable_;

  std::chrono::steady_clock::time_point t_start_;
  // Set once this run has raised in_flight_. Runs that leave earlier must not lower the shared
  // counter in final_cleanup().
  bool in_flight_marked_ = false;
  // Lowered when a retry has been scheduled, so that final_cleanup() doesn't erase the retry
  // record just made.
  bool clear_retry_ = true;
  // Holds a value only while this run has a reserved folder to answer for; clean_orphan() does
  // nothing without it.
  std::optional<std::string> job_id_;
  fs::path job_dir_;
  // Set before the move, so a value here doesn't prove that the file has arrived; the failure path
  // looks on disk.
  std::optional<fs::path> dst_original_;
  std::int64_t size_bytes_ = 0;
  bool ticket_written_ = false;
  // What is left to finish once the ticket exists.
  Json enqueued_payload_;
  // Set only for a sidecar that carried an order, and only after the ticket is written. Emptied at
  // the first removal attempt.
  std::optional<fs::path> sidecar_to_remove_;
  // This flag and counted_ let fail() complete a job whose ticket exists without repeating what
  // steps() had already done.
  bool event_emitted_ = false;
  bool counted_ = false;
};

// Checks come first, then the reserved folder, the move, the ticket and last the bookkeeping. What
// an exception leads to depends on how far this got: before the ticket is written the file is sent
// to the bins, afterwards the job is kept and finished.
void IntakeRun::steps() {
  log("[DIAG] process_pdf_file START: name=" + name_ + " reason=" + reason_);

  FileKind kind = file_kind(src_);
  if (kind == FileKind::kMissing) {
    log("[DIAG] process_pdf_file VANISHED: name=" + name_ + " reason=" + reason_);
    return;
  }
  if (kind != FileKind::kRegular) {
    // A symbolic link, FIFO or device is never followed, read or moved.
    log("[Watcher] Refused (not a regular file): " + name_);
    return;
  }

  // An answer handed in is taken as it is, even false; only an empty one makes this run test the
  // file itself.
  if (!(stable_ ? *stable_ : w_.file_is_stable(src_))) {
    log("[DIAG] process_pdf_file UNSTABLE → retry: name=" + name_ + " elapsed=" + elapsed());
    clear_retry_ = false;
    w_.schedule_retry(src_, reason_);
    // Releases the path so that run_intake() doesn't drop the scheduled retry as a duplicate.
    w_.forget_processed(key_);
    return;
  }
  log("[DIAG] process_pdf_file STABLE: name=" + name_ + " elapsed=" + elapsed() +
      " src_exists=" + py_bool(file_kind(src_) == FileKind::kRegular));

  // Lowercased so that the lookups ignore case: `A.PNG` is checked as `.png` and, if that counts
  // as an image, stored as `original.png`.
  const std::string suffix = ascii_lower(name_suffix(name_));
  if (w_.allowed_exts && !w_.allowed_exts->count(suffix)) {
    log("[Watcher] Unsupported type for this hotfolder (" + suffix + "): " + name_ + " → bins");
    w_.quarantine_to_bins(src_, "unsupported_type");
    Json payload = Json::object();
    payload["file"] = name_;
    payload["ext"] = suffix;
    w_.emit("unsupported_type", false, std::move(payload));
    return;
  }

  // There are only two cases: a suffix outside IMAGE_EXTS takes the PDF branches below for the
  // stored name, the layers and the payload.
  const bool is_image = IMAGE_EXTS.count(suffix) != 0;
  std::string sidecar_error;
  // A read error is only logged; the intake goes on with whatever the sidecar record holds.
  Sidecar sidecar = read_sidecar(src_, sidecar_error);
  if (!sidecar_error.empty())
    log("[Watcher] sidecar read failed (" + sidecar.path.filename().string() + "): " +
        sidecar_error);

  reserve_job_dir();
  {
    // Made before the move, so a failure here finds the original still in the inbox; fail() then
    // takes it from there to the bins and removes the job folder.
    std::error_code ec;
    const fs::path derived = hot_folder::derived_dir(job_dir_);
    fs::create_directory(derived, ec);
    if (ec) throw OSError(derived.string(), ec.value());
  }
  const std::string original_file = is_image ? "original" + suffix : std::string(kOriginalPdf);
  dst_original_ = job_dir_ / original_file;
  const fs::path& dst = *dst_original_;
  log("[DIAG] process_pdf_file MOVE start: name=" + name_ + " → " + original_file);

  {
    std::lock_guard g(w_.metrics_lock);
    ++w_.in_flight_;
  }
  in_flight_marked_ = true;

  if (!HotFolderWatcher::move_file_safely(src_, dst)) {
    log("[DIAG] process_pdf_file MOVE busy → retry: name=" + name_);
    std::error_code ec;
    // The retry reserves a new folder under a new id, so this one has to go, or a job without a
    // ticket would stay in the queue.
    fs::remove_all(job_dir_, ec);
    job_id_.reset();
    clear_retry_ = false;
    w_.schedule_retry(src_, reason_);
    w_.forget_processed(key_);
    return;
  }
  // The kind is tested again because the path could have been replaced between the first check and
  // the move; anything but a regular file must not be hashed or queued.
  const bool dst_regular = file_kind(dst) == FileKind::kRegular;
  log("[DIAG] process_pdf_file MOVE done: name=" + name_ +
      " src_still_exists=" + py_bool(file_kind(src_) == FileKind::kRegular) +
      " dst_exists=" + py_bool(dst_regular));
  if (!dst_regular) throw OSError(dst.string(), EINVAL);

  size_bytes_ = regular_file_size(dst).value_or(0);
  // Taken from the moved file, so the checksum describes what the job holds and not what lay in
  // the inbox earlier.
  const std::string checksum = HotFolderWatcher::sha256_file(dst);
  Json layers = is_image ? Json::array() : extract_pdf_ocg_layers(dst);

  TicketInput ti;
  ti.job_id = *job_id_;
  ti.job_dir = job_dir_;
  ti.original_name = name_;
  ti.original_file = original_file;
  ti.is_image = is_image;
  ti.checksum = checksum;
  ti.pdf_layers = layers;
  ti.reason = reason_;
  // A borrowed pointer: the local sidecar has to outlive the use of `ti` in build_ticket().
  ti.sidecar = &sidecar;
  const fs::path ticket_path = job_dir_ / "ticket.json";
  // The last step whose failure still takes the job apart.
  write_file_atomic(ticket_path,
                    to_json(build_ticket(ti), JsonStyle{.ensure_ascii = false, .indent = 2}));
  // From here on the job exists: its ticket carries the order data, and a
  // failure finishes the job instead of taking it apart.
  ticket_written_ = true;

  // Filled in the member and not in a local, so that fail() can still emit it when a later step
  // throws.
  Json& payload = enqueued_payload_;
  payload = Json::object();
  payload["job_id"] = *job_id_;
  payload["root_path"] = job_dir_.string();
  payload["original_name"] = name_;
  payload["pdf"] = is_image ? Json(nullptr) : Json(dst.string());
  payload["ticket"] = ticket_path.string();
  payload["queued_dir"] = job_dir_.string();
  payload["checksum"] = checksum;
  payload["size"] = size_bytes_;
  payload["reason"] = reason_;
  payload["source_type"] = is_image ? "image" : "pdf";
  payload["source_image"] = is_image ? Json(dst.string()) : Json(nullptr);
  payload["pdf_layers"] = layers;
  payload["origin"] = sidecar.origin;
  payload["order"] = sidecar.order ? *sidecar.order : Json(nullptr);
  // A sidecar without an order is left in the inbox.
  if (sidecar.order) sidecar_to_remove_ = sidecar.path;

  remove_sidecar();
  w_.forget_retry(key_);
  log("[DIAG] process_pdf_file ENQUEUED: name=" + name_ + " job_id=" + *job_id_ +
      " elapsed=" + elapsed());
  emit_enqueued();
  count_job();
  log("[Watcher] Enqueued: " + name_ + " → " + job_dir_.string());
}

// mkdir both tests and claims the name in one step, so two workers can't get the same folder.
// EEXIST leads to a fresh id, and six clashes in a row throw RuntimeError. The members are set
// only on success, so a failed reservation leaves nothing for clean_orphan().
void IntakeRun::reserve_job_dir() {
  {
    std::error_code ec;
    fs::create_directories(w_.queued, ec);
    if (ec) throw OSError(w_.queued.string(), ec.value());
  }
  for (int i = 0; i < kReserveAttempts; ++i) {
    std::string id = platform::random_uuid_hex();
    fs::path candidate = w_.queued / id;
    if (::mkdir(candidate.c_str(), 0777) == 0) {
      job_id_ = id;
      job_dir_ = candidate;
      return;
    }
    if (errno != EEXIST) throw OSError(candidate.string(), errno);
  }
  throw RuntimeError("failed to reserve job_dir");
}

void IntakeRun::remove_sidecar() {
  if (!sidecar_to_remove_) return;
  fs::path side = *sidecar_to_remove_;
  sidecar_to_remove_.reset();
  // A failed removal is logged and not thrown, since the job is already complete without it.
  if (::unlink(side.c_str()) != 0) {
    log("[Watcher] sidecar remove failed (" + side.filename().string() + "): " +
        OSError(side.string(), errno).what());
  }
}

void IntakeRun::emit_enqueued() {
  if (event_emitted_) return;
  // Raised before the call: if emit() throws, fail() comes through here again and must not send
  // the event twice.
  event_emitted_ = true;
  w_.emit("enqueued", true, enqueued_payload_);
}

void IntakeRun::count_job() {
  if (counted_) return;
  counted_ = true;
  // One lock covers all four totals, so a reader holding metrics_lock sees either the whole job or
  // none of it.
  std::lock_guard g(w_.metrics_lock);
  w_.metrics_.files_enqueued += 1;
  w_.metrics_.tickets_written += 1;
  w_.metrics_.unique_jobs += 1;
  w_.metrics_.bytes_total += size_bytes_;
}

void IntakeRun::fail(const std::string& type, const std::string& text) {
  try {
    w_.add_metric(&Metrics::errors);
    // printable_line is applied to both the name and the message because a file name may contain a
    // line break, and each error should take one line of the log.
    const std::string err_line =
        "[" + HotFolderWatcher::utc_iso() + "] " + printable_line(name_) + ": " +
        printable_line(text) + "\n";
    log("[DIAG] process_pdf_file EXCEPTION: name=" + name_ + " reason=" + reason_ +
        " error=" + type + ": " + text);
    log("[Watcher] ERROR processing " + name_ + ": " + text);
    // Has its own try so that an unwritable log doesn't keep the file from being rescued below.
    try {
      append_line(w_.logs / "watcher.err.log", err_line);
    } catch (const std::exception& e) {
      log(std::string("[Watcher] Failed to write error log: ") + e.what());
    }
    if (ticket_written_) {
      // The job is complete on disk and its ticket holds the order; taking
      // it apart now would lose the order (the sidecar is gone) for nothing.
      log("[Watcher] Job kept (ticket written): " + *job_id_);
      remove_sidecar();
      emit_enqueued();
      count_job();
      return;
    }
    // Must come before clean_orphan(), which deletes the job folder once no regular original is
    // left in it.
    quarantine_after_failure();
    clean_orphan();
  } catch (...) {
    // The failure path must not fail the pool task.
  }
}

void IntakeRun::quarantine_after_failure() {
  try {
    fs::path target = src_;
    // The inbox file is preferred; the moved one is taken only when the source is gone. In that
    // case the bins receive it under its stored name, for example `original.png`, not under the
    // name it had in the inbox.
    if (!path_exists(src_) && dst_original_ && path_exists(*dst_original_)) target = *dst_original_;
    if (!path_exists(target)) return;
    const std::string target_name = target.filename().string();
    fs::path dest = quarantine_destination(w_.bins, target_name);
    if (HotFolderWatcher::move_file_safely(target, dest)) {
      log("[Watcher] Moved to bins: " + target_name);
      w_.add_metric(&Metrics::moved_to_bins);
      return;
    }
    log("[Watcher] Bins move busy, left in place: " + target_name);
    if (dst_original_ && target == *dst_original_ &&
        HotFolderWatcher::move_file_safely(target, src_)) {
      // Never leave a job folder without a ticket in the queue: the file
      // goes back where it came from.
      log("[Watcher] Returned to inbox: " + name_);
    }
  } catch (const std::exception& e) {
    log(std::string("[Watcher] Failed to move to bins: ") + e.what());
  }
}

void IntakeRun::clean_orphan() {
  try {
    if (!job_id_) return;
    fs::path dir = w_.queued / *job_id_;
    // Only a regular file keeps its folder: a link in its place (swapped in
    // while the file was moved) would lead the converters out of the queue.
    bool original_inside = dst_original_ && file_kind(*dst_original_) == FileKind::kRegular;
    // If the original could be moved neither to the bins nor back to the inbox, the folder stays
    // even without a ticket, because deleting it would destroy the only copy.
    if (path_exists(dir) && !original_inside) {
      std::error_code ec;
      fs::remove_all(dir, ec);
      log("[Watcher] Cleaned orphan job_dir: " + *job_id_);
    }
  } catch (const std::exception& e) {
    log(std::string("[Watcher] Failed to clean orphan job_dir: ") + e.what());
  }
}

// Runs last on every path. Releasing the key lets a new file of the same name be taken in later;
// the retry record goes too unless this run has just scheduled a retry.
void IntakeRun::final_cleanup() {
  if (in_flight_marked_) {
    std::lock_guard g(w_.metrics_lock);
    --w_.in_flight_;
  }
  w_.forget_processed(key_);
  if (clear_retry_) w_.forget_retry(key_);
}

void HotFolderWatcher::process_pdf_file(const fs::path& src_pdf, const std::string& reason) {
  run_intake(src_pdf, reason, std::nullopt);
}

// processed_ holds the paths under way, not a history: a key enters here and leaves when its run
// ends. The two locks are taken one after the other, never nested.
void HotFolderWatcher::run_intake(const fs::path& src_pdf, const std::string& reason,
                                  std::optional<bool> stable) {
  const std::string key = src_pdf.string();
  bool dedup = false;
  {
    // Lookup and insertion share one lock; apart, two workers could both find the key absent and
    // take in the same file.
    std::lock_guard g(lock);
    dedup = processed_.count(key) != 0;
    if (!dedup) processed_.insert(key);
  }
  {
    // Under way (or dropped as a duplicate) now: no longer waiting.
    std::lock_guard g(watch_mutex_);
    handed_.erase(key);
  }
  if (dedup) {
    log("[DIAG] process_pdf_file DEDUP: name=" + src_pdf.filename().string() + " reason=" + reason);
    return;
  }
  // Runs to its end on the calling thread, and its cleanup releases the key inserted above. The
  // duplicate return must not release it, since the key belongs to the other run.
  IntakeRun(*this, src_pdf, reason, stable).run();
}

}  // namespace quorvane::watch_hotfolder
