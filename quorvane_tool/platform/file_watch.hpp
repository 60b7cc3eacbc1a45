#pragma once
// Change notification for the entries of one folder (inotify).
//
// One folder, its sub-folders not entered. Events arrive on a thread of the
// watch's own, in the order the kernel reports them. When the kernel's queue
// overflows, events are lost: the handler then gets one kOverflow event and
// must list the folder itself to catch up. A folder that is removed or
// renamed is looked for again under its path; once it is back, the handler
// gets a kOverflow event too.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "quorvane_tool/platform/unique_fd.hpp"

namespace quorvane::platform {

enum class FileChange {
  kCreated,      // an entry appeared (created, or linked in)
  kModified,     // a file's content was written
  kClosedWrite,  // a file opened for writing was closed
  kMovedTo,      // an entry was renamed or moved into the folder
  kMovedFrom,    // an entry was renamed or moved out of the folder
  kDeleted,      // an entry was removed
  kOverflow,     // events were lost (or the folder came back); `path` is the folder
};

struct FileEvent {
  FileChange change;
  // The scheduled folder joined with the entry's name (the destination for
  // kMovedTo).
  std::filesystem::path path;
  bool is_directory = false;
};

class FileWatch {
 public:
  using Handler = std::function<void(const FileEvent&)>;
  // Gets what a handler lets through; the watch goes on.
  using ErrorHandler = std::function<void(const std::string& message)>;

  FileWatch() = default;
  // Stops and joins.
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Sets the folder and its handler; call once, before `start`.
  void schedule(const std::filesystem::path& folder, Handler handler,
                ErrorHandler on_error = nullptr);
  // Begins watching and starts the thread. Throws std::system_error when the folder
  // cannot be watched (missing, no rights, out of watches) or the thread
  // cannot start; nothing runs then.
  void start();
  // Asks the thread to end after the event it is handling, and waits for it.
  // Safe to call more than once, and before `start`.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  void run();
  void dispatch(const FileEvent& e);

  std::filesystem::path folder_;
  Handler handler_;
  ErrorHandler on_error_;
  UniqueFd inotify_fd_;
  UniqueFd wake_fd_;  // eventfd that ends the thread's wait
  std::thread thread_;
};

}  // namespace quorvane::platform
