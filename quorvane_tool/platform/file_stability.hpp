#pragma once
// Is a file still being written?
//
// Linux locks are advisory and a rename succeeds on an open file, so the
// signals a Windows writer gives (sharing violations, failing renames) are
// missing. The probe below asks the kernel instead:
//  - a read lease (fcntl F_SETLEASE, F_RDLCK) can only be taken while no
//    process has the file open for writing, so its refusal (EAGAIN) means a
//    writer still holds the file;
//  - where the file system or the caller's rights allow no lease (EINVAL,
//    EACCES, ...), a non-blocking exclusive flock stands in; it sees only
//    writers that lock, so callers must also watch the size.
// The lease is released again at once; nothing is held after return.

#include <filesystem>
#include <optional>

namespace quorvane::platform {

enum class ProbeMethod {
  kLease,  // the read lease answered
  kFlock,  // no lease possible here; the flock answered
};

struct WriterProbe {
  // True: the file opened for reading as a regular file, no process has it
  // open for writing (lease) and no process holds a lock on it (flock).
  bool free = false;
  ProbeMethod method = ProbeMethod::kLease;
  // errno of the refusal when not free: EAGAIN/EWOULDBLOCK for a writer or a
  // lock, ENOENT, EACCES, ELOOP (a symbolic link), EINVAL (not a regular file).
  int error = 0;
  // True when a writer was seen for certain: the lease was refused.
  bool writer_open = false;
};

// Opens `p` read-only without following a final symbolic link and without
// blocking (a FIFO never stalls the caller), and probes as described above.
WriterProbe probe_writers(const std::filesystem::path& p);

// Which file a name stands for: a new file under an old name (even one of the
// same size, on a reused inode number) differs in at least one member.
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long change_seconds = 0;  // status change time
  long change_nanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of what `p` names, without following a final symbolic link;
// nullopt when nothing can be stated there.
std::optional<FileIdentity> file_identity(const std::filesystem::path& p);

}  // namespace quorvane::platform
