// Inbox notifications: the handler the notifier calls for each event.

#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/platform/file_watch.hpp"

namespace quorvane::watch_hotfolder {

using platform::FileChange;
using platform::FileEvent;

// Turns inbox notifications into calls on the watcher `w_`. operator() picks a handler by the kind
// of change; the handlers for created, modified and moved-in paths drop directories and hand the
// path to submit_if_needed with a reason. An overflow carries no usable path, so it leads to a
// rescan of the inbox instead.
void HotFolderWatcher::Handler::on_created(const FileEvent& e) {
  if (e.is_directory) return;
  w_->log("[DIAG] on_created: " + e.path.filename().string());
  w_->submit_if_needed(e.path, "on_created");
}

void HotFolderWatcher::Handler::on_modified(const FileEvent& e) {
  if (e.is_directory) return;
  w_->submit_if_needed(e.path, "on_modified");
}

void HotFolderWatcher::Handler::on_moved(const FileEvent& e) {
  if (e.is_directory) return;
  w_->log("[DIAG] on_moved: " + e.path.filename().string());
  w_->submit_if_needed(e.path, "on_moved");
}

void HotFolderWatcher::Handler::on_overflow() {
  w_->log("[Watcher] Notification queue overflow: rescanning inbox");
  w_->reconcile_inbox();
}

void HotFolderWatcher::Handler::operator()(const FileEvent& e) {
  switch (e.change) {
    case FileChange::kCreated:
      on_created(e);
      break;
    // A closed write takes the same route as a modification, so the file is offered again once its
    // writer is done.
    case FileChange::kModified:
    case FileChange::kClosedWrite:
      on_modified(e);
      break;
    case FileChange::kMovedTo:
      on_moved(e);
      break;
    case FileChange::kOverflow:
      on_overflow();
      break;
    case FileChange::kMovedFrom:
    case FileChange::kDeleted:
      break;
  }
}

}  // namespace quorvane::watch_hotfolder
