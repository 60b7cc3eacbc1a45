/*
 * Pushes whole buffers out to a descriptor and cuts incoming bytes into lines. Both reading
 * methods append to one buffer and share one end flag that is never cleared, so asking for the end
 * and reading lines can alternate without losing bytes.
 */
#include "quorvane_tool/platform/fd_io.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::platform {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    // If 4 of 10 bytes were taken, the next pass writes the other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

LineReader::Status LineReader::read_line(std::string& line) {
  for (;;) {
    auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      line.assign(buf_, 0, nl + 1);
      buf_.erase(0, nl + 1);
      return Status::kLine;
    }
    if (eof_) {
      if (buf_.empty()) return Status::kEnd;
      // With "ab" left at the end, this call gives kLine with "ab" and the next one kEnd.
      line.swap(buf_);
      buf_.clear();
      return Status::kLine;
    }
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) return Status::kInterrupted;
      eof_ = true;  // an unreadable input ends like a closed one
      continue;
    }
    if (n == 0) {
      eof_ = true;
      continue;
    }
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool LineReader::ended_without_waiting() {
  if (eof_) return true;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & POLLNVAL) {
    eof_ = true;  // no input at all
    return true;
  }
  if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return false;
  char chunk[65536];
  const ssize_t n = ::read(fd_, chunk, sizeof chunk);
  if (n > 0) {
    buf_.append(chunk, static_cast<std::size_t>(n));
    return false;
  }
  // A read of zero leaves errno stale, so n is tested first; EINTR and EAGAIN leave the input
  // open.
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) eof_ = true;
  return eof_;
}

}  // namespace quorvane::platform
