#pragma once
// Standard output of the process: the only way the program writes to it.
//
// Every line the host may read (result lines, progress text) goes through the
// functions below, which write to the current stream under one lock. The
// daemon puts a `ReqIdStdoutWrapper` in place while a request is served; tests
// put a `CaptureStream` in place.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json_fwd.hpp"

namespace quorvane {

// A text stream standing in for standard output.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void write(std::string_view s) = 0;
  virtual void flush() = 0;
};

// The real standard output (descriptor 1), buffered until flush.
class FdOutputStream : public OutputStream {
 public:
  explicit FdOutputStream(int fd) : fd_(fd) {}
  void write(std::string_view s) override;
  void flush() override;
  // True when nothing was written yet or the last text written ended a line.
  bool at_line_start() const { return at_line_start_; }

 private:
  int fd_;
  std::string buf_;
  bool at_line_start_ = true;
};

// Keeps everything written, for tests.
class CaptureStream : public OutputStream {
 public:
  void write(std::string_view s) override { text += s; }
  void flush() override { ++flushes; }
  std::string text;
  int flushes = 0;
};

// Tags the result lines of one daemon request with its id.
//
// Text passes through line by line; a complete line that holds "PYMSG"
// followed by a JSON object is written again as "PYMSG" and the object with
// its member "req_id" set to the request's id (in place when present, else
// last), non-ASCII as itself. Any other line goes out unchanged.
class ReqIdStdoutWrapper : public OutputStream {
 public:
  // `original` is borrowed and must outlive the wrapper.
  ReqIdStdoutWrapper(OutputStream& original, Json req_id);
  ~ReqIdStdoutWrapper() override;
  void write(std::string_view s) override;
  // Text still held without a line end goes out through the rewrite, still
  // without a line end; then the wrapped stream is flushed.
  void flush() override;

 private:
  void write_line(std::string_view line);

  OutputStream& original_;
  // Held apart so that this header needs only the JSON declarations.
  std::unique_ptr<const Json> req_id_;
  std::string buf_;
};

// The process's real standard output.
FdOutputStream& real_stdout();

// Writes to the current stream (no line end added, no flush).
void stdout_write(std::string_view s);
void stdout_flush();
// Writes `line` and a line end and flushes, as one unit.
void print_line(std::string_view line);

struct ResultStyle {
  // Some writers put one blank between the marker and the object.
  bool space_after_marker = false;
  // Characters outside ASCII as \uXXXX.
  bool ensure_ascii = true;
  // The marker inside a text value is written PYMS\u0047 (which reads back as
  // the same text), so the line holds the marker once.
  bool one_marker = false;
};
// The three forms of result line the program writes.
inline constexpr ResultStyle kAsciiResult{};                         // PYMSG{...}, non-ASCII as \uXXXX
inline constexpr ResultStyle kUnicodeResult{.ensure_ascii = false};  // PYMSG{...}, non-ASCII as itself
// A job's line in a hot-folder run: "PYMSG {...}", non-ASCII as itself, the
// marker once.
inline constexpr ResultStyle kJobResult{.space_after_marker = true, .ensure_ascii = false, .one_marker = true};

// Writes the result line "PYMSG" + JSON of `payload` and flushes.
void write_result(const Json& payload, const ResultStyle& style = {});
// A job's result line (kJobResult): {"type", "job_id", "ok"} and then the
// members of `extra` that are not null, in their order.
void write_job_result(std::string_view type, std::string_view job_id, bool ok,
                      const std::vector<std::pair<std::string, Json>>& extra);
// The text of such a line, without its line end.
std::string result_line(const Json& payload, const ResultStyle& style = {});

// Puts `stream` in place of standard output for the guard's lifetime; the
// destructor flushes it (ignoring errors) and puts the previous one back.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(OutputStream& stream);
  ~StdoutRedirect();
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  OutputStream* previous_;
};

}  // namespace quorvane
