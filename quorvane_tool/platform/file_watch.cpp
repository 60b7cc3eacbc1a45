#include "quorvane_tool/platform/file_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <system_error>

namespace quorvane::platform {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                IN_MOVED_FROM | IN_DELETE | IN_MOVE_SELF | IN_ONLYDIR;
// How often a folder that went away is looked for again.
constexpr int kRewatchMs = 200;

}  // namespace

FileWatch::~FileWatch() { stop(); }

void FileWatch::schedule(const std::filesystem::path& folder, Handler handler,
                         ErrorHandler on_error) {
  folder_ = folder;
  handler_ = std::move(handler);
  on_error_ = std::move(on_error);
}

void FileWatch::start() {
  if (thread_.joinable()) return;
  UniqueFd ifd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!ifd) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  if (::inotify_add_watch(ifd.get(), folder_.c_str(), kMask) < 0) {
    throw std::system_error(errno, std::generic_category(), "inotify_add_watch: " + folder_.string());
  }
  UniqueFd wfd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wfd) throw std::system_error(errno, std::generic_category(), "eventfd");
  inotify_fd_ = std::move(ifd);
  wake_fd_ = std::move(wfd);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    inotify_fd_.reset();
    wake_fd_.reset();
    throw;
  }
}

void FileWatch::stop() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    // A full counter still wakes the thread, so the result does not matter.
    [[maybe_unused]] ssize_t n = ::write(wake_fd_.get(), &one, sizeof one);
    thread_.join();
  }
  inotify_fd_.reset();
  wake_fd_.reset();
}

void FileWatch::dispatch(const FileEvent& e) {
  try {
    if (handler_) handler_(e);
  } catch (const std::exception& ex) {
    if (on_error_) on_error_(ex.what());
  } catch (...) {
    if (on_error_) on_error_("unknown error");
  }
}

void FileWatch::run() {
  // Aligned for the kernel's inotify_event records.
  alignas(inotify_event) char buf[64 * 1024];
  bool watching = true;
  std::set<int> gone;  // watches dropped or removed (the kernel does not reuse their numbers soon)
  for (;;) {
    pollfd fds[2] = {{inotify_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, watching ? -1 : kRewatchMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      if (on_error_) on_error_(std::string("poll: ") + std::strerror(errno));
      return;
    }
    if (fds[1].revents) return;
    if (!watching) {
      // The folder was removed or moved away: watch it again once it is
      // back under its name; what happened meanwhile counts as lost events.
      if (::inotify_add_watch(inotify_fd_.get(), folder_.c_str(), kMask) >= 0) {
        watching = true;
        dispatch(FileEvent{FileChange::kOverflow, folder_, true});
      }
    }
    if (ready == 0 || !(fds[0].revents & POLLIN)) continue;
    ssize_t got = ::read(inotify_fd_.get(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (on_error_) on_error_(std::string("inotify read: ") + std::strerror(errno));
      return;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        dispatch(FileEvent{FileChange::kOverflow, folder_, true});
        continue;
      }
      if (ev->mask & IN_MOVE_SELF) {
        // The watch would follow the folder to its new name; drop it, so the
        // folder is watched again by its path. What the kernel still reports
        // for it (even after its removal) happened under the new name.
        ::inotify_rm_watch(inotify_fd_.get(), ev->wd);
        gone.insert(ev->wd);
        continue;
      }
      if (ev->mask & IN_IGNORED) {
        gone.insert(ev->wd);
        watching = false;
        continue;
      }
      if (gone.contains(ev->wd)) continue;
      if (ev->len == 0) continue;  // about the folder itself
      FileEvent e;
      e.path = folder_ / std::string(ev->name);
      e.is_directory = (ev->mask & IN_ISDIR) != 0;
      // One record may carry several changes; each becomes an event.
      const std::pair<std::uint32_t, FileChange> order[] = {
          {IN_CREATE, FileChange::kCreated},       {IN_MOVED_TO, FileChange::kMovedTo},
          {IN_MODIFY, FileChange::kModified},      {IN_CLOSE_WRITE, FileChange::kClosedWrite},
          {IN_MOVED_FROM, FileChange::kMovedFrom}, {IN_DELETE, FileChange::kDeleted},
      };
      for (const auto& [bit, change] : order) {
        if (!(ev->mask & bit)) continue;
        e.change = change;
        dispatch(e);
      }
    }
    // A stop asked for while events were handled ends the loop at once.
    pollfd wake{wake_fd_.get(), POLLIN, 0};
    if (::poll(&wake, 1, 0) > 0) return;
  }
}

}  // namespace quorvane::platform
