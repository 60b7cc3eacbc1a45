#include "quorvane_tool/core/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/path_check.hpp"
#include "quorvane_tool/platform/fd_io.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempSuffix = 6;  // mkstemp's XXXXXX

// ---------------------------------------------------------------- in-flight temporaries
//
// The paths of the temporaries this process is writing, readable from a
// signal handler: fixed slots, each claimed (1), then holding a path (2).

struct TempSlot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
std::array<TempSlot, 64> g_slots;

int claim_slot(const fs::path& tmp) {
  const std::string& p = tmp.native();
  if (p.size() >= PATH_MAX) return -1;
  for (std::size_t i = 0; i < g_slots.size(); ++i) {
    int free_state = 0;
    if (g_slots[i].state.compare_exchange_strong(free_state, 1)) {
      std::memcpy(g_slots[i].path, p.c_str(), p.size() + 1);
      g_slots[i].state.store(2);
      return static_cast<int>(i);
    }
  }
  return -1;  // all taken: a later writer of the target still removes it
}

void release_slot(int slot) {
  if (slot >= 0) g_slots[static_cast<std::size_t>(slot)].state.store(0);
}

void on_termination(int sig) {
  for (TempSlot& s : g_slots) {
    if (s.state.load() == 2) ::unlink(s.path);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Blocks SIGTERM while a temporary is made and recorded, so a stop never
// falls between the two.
class TerminationBlock {
 public:
  TerminationBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~TerminationBlock() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// ---------------------------------------------------------------- failure for tests

std::atomic<long long> g_fail_budget{-1};
std::atomic<int> g_fail_errno{0};

// How much of `len` bytes may still be written; -1: no limit.
long long injected_room(std::size_t len) {
  long long budget = g_fail_budget.load();
  if (budget < 0) return -1;
  long long take = std::min<long long>(budget, static_cast<long long>(len));
  g_fail_budget.store(budget - take);
  return take;
}

bool write_all_checked(int fd, std::string_view data) {
  const long long room = injected_room(data.size());
  if (room < 0) return platform::write_all(fd, data);
  if (!platform::write_all(fd, data.substr(0, static_cast<std::size_t>(room)))) return false;
  if (static_cast<std::size_t>(room) < data.size()) {
    errno = g_fail_errno.load();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- names

std::string temp_prefix(const fs::path& target) { return "." + target.filename().string() + std::string(kTempMark); }

bool is_temp_of(std::string_view entry, std::string_view prefix) {
  if (entry.size() != prefix.size() + kTempSuffix || !entry.starts_with(prefix)) return false;
  for (char c : entry.substr(prefix.size())) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

fs::path folder_of(const fs::path& target) {
  fs::path dir = target.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

void sync_folder(const fs::path& dir) {
  // The rename is done; a folder that cannot be flushed does not undo it.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool same_inode(int fd, const fs::path& path) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// ---------------------------------------------------------------- stale temporaries

int remove_stale_temporaries(const fs::path& target) {
  const fs::path dir = folder_of(target);
  const std::string prefix = temp_prefix(target);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (dirent* e = ::readdir(d)) {
    if (!is_temp_of(e->d_name, prefix)) continue;
    const fs::path p = dir / e->d_name;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    // A running writer holds its temporary's lock; a dead one holds nothing.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_inode(fd, p) && ::unlink(p.c_str()) == 0) ++removed;
    ::close(fd);
  }
  ::closedir(d);
  return removed;
}

int remove_abandoned_temporaries(const std::vector<fs::path>& paths) {
  int removed = 0;
  for (const fs::path& p : paths) {
    // ".<name>.tmp-XXXXXX" is a temporary of <name> in the same folder.
    const std::string entry = p.filename().string();
    if (entry.size() <= 1 + kTempMark.size() + kTempSuffix || entry.front() != '.') continue;
    const std::string name = entry.substr(1, entry.size() - 1 - kTempMark.size() - kTempSuffix);
    const fs::path target = p.parent_path() / name;
    if (!is_temp_of(entry, temp_prefix(target))) continue;
    removed += remove_stale_temporaries(target);
  }
  return removed;
}

// ---------------------------------------------------------------- StagedFile

StagedFile::StagedFile(const fs::path& target) : target_(output_file_of(target)) {
  remove_stale_temporaries(target_);
  const std::string tmpl_base = (folder_of(target_) / temp_prefix(target_)).string() + "XXXXXX";
  for (int attempt = 0;; ++attempt) {
    std::string tmpl = tmpl_base;
    TerminationBlock block;
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throw OSError(tmpl, errno);
    // Locked and still at its name: a cleaner of another writer did not
    // take it between the two. Where the file system has no locks, nothing
    // is held, and no cleaner removes anything there either.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool lockless = !locked && errno != EWOULDBLOCK;
    if ((locked || lockless) && same_inode(fd, tmpl)) {
      fd_ = fd;
      tmp_ = tmpl;
      slot_ = claim_slot(tmp_);
      break;
    }
    ::close(fd);  // a cleaner holds it and removes it
    if (attempt >= 8) throw OSError(tmpl, EBUSY);
  }
  // mkstemp makes the file 0600; finished outputs are ordinary files.
  ::fchmod(fd_, 0644);
}

StagedFile::~StagedFile() {
  if (!done_) discard();
}

void StagedFile::write(std::string_view data) {
  if (fd_ < 0) throw OSError(target_.string(), EBADF);
  if (!write_all_checked(fd_, data)) throw OSError(target_.string(), errno);
}

void StagedFile::finish() {
  if (finished_) return;
  if (fd_ < 0) throw OSError(target_.string(), EBADF);
  if (::fsync(fd_) != 0) throw OSError(target_.string(), errno);
  // A close can report a failed write too; the lock stays with the copy of
  // the descriptor until the temporary is renamed or removed.
  const int keep = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (keep < 0) throw OSError(target_.string(), errno);
  const int closed = ::close(fd_);
  const int err = errno;
  fd_ = keep;
  if (closed != 0 && err != EINTR) throw OSError(target_.string(), err);
  finished_ = true;
}

void StagedFile::commit() {
  finish();
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) throw OSError(target_.string(), errno);
  release_slot(slot_);
  slot_ = -1;
  done_ = true;
  ::close(fd_);
  fd_ = -1;
  sync_folder(folder_of(target_));
}

void StagedFile::discard() noexcept {
  if (done_) return;
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  release_slot(slot_);
  slot_ = -1;
  done_ = true;
}

// ---------------------------------------------------------------- writers

void write_file_atomic(const fs::path& target, std::string_view content) {
  StagedFile file(target);
  file.write(content);
  file.commit();
}

void replace_file_atomic(const fs::path& target, const std::function<void(const fs::path& tmp)>& produce) {
  StagedFile file(target);
  produce(file.temp_path());
  // What the producer wrote through the path, flushed to disk before the
  // rename (the producer may have made the file anew at that name).
  const int fd = ::open(file.temp_path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw OSError(target.string(), errno);
  const bool synced = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!synced) throw OSError(target.string(), err);
  file.commit();
}

void remove_temporaries_on_termination() {
  struct sigaction sa {};
  sa.sa_handler = on_termination;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ::sigaction(SIGTERM, &sa, nullptr);
}

namespace testing_hooks {
void fail_writes_after(long long bytes, int errnum) {
  g_fail_errno.store(errnum);
  g_fail_budget.store(bytes);
}
}  // namespace testing_hooks

}  // namespace quorvane
