#pragma once
// Finished output files are replaced atomically: the content goes to a
// temporary file in the target's folder (".<name>.tmp-XXXXXX"), every write,
// the flush to disk and the close are checked, and only then is it renamed
// over the target. Readers see the old file or the new one, never a part; a
// failed write (a full disk) removes the temporary, keeps the old file as it
// was and throws OSError naming the reason ("No space left on device").
//
// Temporaries are locked by their writer while it runs. A writer first
// removes the temporaries of its own target that no running writer holds
// (those a killed run left); files of any other name are never touched. A
// process that calls `remove_temporaries_on_termination` also removes the
// temporaries it is writing when SIGTERM ends it.

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace quorvane {

// A temporary file beside `target`, written and then renamed over it.
// Destroyed before `commit`, it removes the temporary; the target stays as
// it was. The target is the file the path names (path_check.hpp's
// `output_file_of`): a symbolic link there is followed, so the link stays and
// names the new file; an existing FIFO, device, socket or folder there is
// refused (OSError) before anything is made.
class StagedFile {
 public:
  explicit StagedFile(const std::filesystem::path& target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // The file replaced: the path given, or the file a link there points at.
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temp_path() const { return tmp_; }

  // Appends `data`; OSError (naming the target) when the file refuses it.
  void write(std::string_view data);
  // Flushes the file to disk and closes it; OSError when either fails. A
  // producer that wrote the temporary through its path needs only this.
  void finish();
  // Renames the finished temporary over the target (finishing it first when
  // that was not done) and flushes the folder entry.
  void commit();
  // Removes the temporary now; the target stays as it was.
  void discard() noexcept;

 private:
  std::filesystem::path target_;
  std::filesystem::path tmp_;
  int fd_ = -1;
  int slot_ = -1;
  bool finished_ = false;
  bool done_ = false;
};

// Writes `content` to `target` atomically. Throws OSError on failure; the
// target is then unchanged and no temporary file is left behind.
void write_file_atomic(const std::filesystem::path& target, std::string_view content);

// For writers that produce a file themselves (an image encoder, a copy):
// `produce` writes to the temporary path it is given; on return the file is
// flushed to disk and renamed over `target`. When `produce` throws, the
// temporary is removed and the error passes on.
void replace_file_atomic(const std::filesystem::path& target,
                         const std::function<void(const std::filesystem::path& tmp)>& produce);

// Removes the temporaries of `target` (".<name>.tmp-XXXXXX" beside it) that
// no running writer holds. Returns how many were removed.
int remove_stale_temporaries(const std::filesystem::path& target);

// Of `paths` (the files a killed process held open), removes the temporaries
// of a staged write that no running writer holds; other paths are left
// alone. Returns how many were removed.
int remove_abandoned_temporaries(const std::vector<std::filesystem::path>& paths);

// Installs a SIGTERM handler that removes the temporaries this process is
// writing, then ends the process by the signal as before. For worker
// processes, which their parent stops with SIGTERM.
void remove_temporaries_on_termination();

namespace testing_hooks {
// Makes writes through StagedFile fail with `errnum` once `bytes` bytes were
// written in this process (counting from the call); a negative `bytes` turns
// the failure off. For unit tests of the failure paths.
void fail_writes_after(long long bytes, int errnum);
}  // namespace testing_hooks

}  // namespace quorvane
