#pragma once
// Plain reads and writes on file descriptors, retried on EINTR and short writes.

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::platform {

// Writes all of `data`; returns false with errno set when the descriptor
// refuses it (a closed pipe, a full disk; EIO for a write that takes
// nothing). Interrupted writes are retried.
bool write_all(int fd, std::string_view data);

// Reads a descriptor line by line.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  enum class Status { kLine, kEnd, kInterrupted };
  // Reads one line up to and including its line feed into `line` (the last
  // line of the input may lack it). kInterrupted: a signal arrived while the
  // read was blocked; nothing is lost, the next call goes on.
  Status read_line(std::string& line);

  // True once the input has ended (its writer closed it), asked without
  // waiting: what is readable now is read into the reader's buffer, so no
  // line is lost for the next read_line.
  bool ended_without_waiting();

 private:
  int fd_;
  std::string buf_;
  bool eof_ = false;
};

}  // namespace quorvane::platform
