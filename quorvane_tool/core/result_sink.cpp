/*
 * Sends output to one current stream, where a null g_current stands for the real standard output.
 * The free functions take the lock and write to that stream, and print_line also flushes. Result
 * lines are built as text by result_line and leave through print_line, so a ReqIdStdoutWrapper in
 * place can tag them. StdoutRedirect saves and restores the pointer, so nested guards must end in
 * reverse order.
 */
#include "quorvane_tool/core/result_sink.hpp"

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/platform/fd_io.hpp"

namespace quorvane {

namespace {

std::mutex g_stdout_mutex;
OutputStream* g_current = nullptr;

// Call with g_stdout_mutex held: it protects the pointer, and the streams have no lock of their
// own.
OutputStream& current_locked() { return g_current ? *g_current : real_stdout(); }

}  // namespace

void FdOutputStream::write(std::string_view s) {
  if (s.empty()) return;
  buf_ += s;
  at_line_start_ = s.back() == '\n';
  // Once more than 65536 bytes are held they go out without waiting for a flush.
  if (buf_.size() > (1u << 16)) flush();
}

void FdOutputStream::flush() {
  if (buf_.empty()) return;
  platform::write_all(fd_, buf_);
  buf_.clear();
}

ReqIdStdoutWrapper::ReqIdStdoutWrapper(OutputStream& original, Json req_id)
    : original_(original), req_id_(std::make_unique<const Json>(std::move(req_id))) {}

ReqIdStdoutWrapper::~ReqIdStdoutWrapper() = default;

void ReqIdStdoutWrapper::write(std::string_view s) {
  // A line may arrive in pieces: "PYM" and then "SG{}\n" are joined here before the marker is
  // looked for.
  buf_ += s;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = buf_.find('\n', start);
    if (nl == std::string::npos) break;
    write_line(std::string_view(buf_).substr(start, nl - start));
    original_.write("\n");
    start = nl + 1;
  }
  buf_.erase(0, start);
}

void ReqIdStdoutWrapper::flush() {
  if (!buf_.empty()) {
    std::string rest;
    // buf_ is emptied before the write, so if that throws, the next flush does not send the same
    // text again.
    rest.swap(buf_);
    write_line(rest);
  }
  original_.flush();
}

void ReqIdStdoutWrapper::write_line(std::string_view line) {
  std::size_t at = line.find("PYMSG");
  if (at != std::string_view::npos) {
    // Text that does not parse yields a discarded value, which is no object, so the line goes out
    // as it came. A blank after the marker is accepted as JSON whitespace.
    Json obj = Json::parse(line.substr(at + 5), nullptr, /*allow_exceptions=*/false);
    if (obj.is_object()) {
      obj["req_id"] = *req_id_;
      std::string text = "PYMSG";
      text += to_json(obj, JsonStyle{.ensure_ascii = false});
      original_.write(text);
      return;
    }
  }
  original_.write(line);
}

FdOutputStream& real_stdout() {
  static FdOutputStream stream(1);
  return stream;
}

void stdout_write(std::string_view s) {
  std::lock_guard lock(g_stdout_mutex);
  current_locked().write(s);
}

void stdout_flush() {
  std::lock_guard lock(g_stdout_mutex);
  current_locked().flush();
}

void print_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::lock_guard lock(g_stdout_mutex);
  OutputStream& out = current_locked();
  out.write(text);
  out.flush();
}

std::string result_line(const Json& payload, const ResultStyle& style) {
  std::string text = style.space_after_marker ? "PYMSG " : "PYMSG";
  text += to_json(payload, JsonStyle{.ensure_ascii = style.ensure_ascii});
  if (style.one_marker) {
    // Past the first marker the word can stand only inside JSON texts.
    for (std::size_t pos = text.find("PYMSG", 5); pos != std::string::npos; pos = text.find("PYMSG", pos + 1)) {
      text.replace(pos + 4, 1, "\\u0047");
    }
  }
  return text;
}

void write_result(const Json& payload, const ResultStyle& style) {
  print_line(result_line(payload, style));
}

void write_job_result(std::string_view type, std::string_view job_id, bool ok,
                      const std::vector<std::pair<std::string, Json>>& extra) {
  Json payload = Json::object();
  payload["type"] = std::string(type);
  payload["job_id"] = std::string(job_id);
  payload["ok"] = ok;
  for (const auto& [key, value] : extra) {
    // An extra key named type, job_id or ok would replace the value set above.
    if (!value.is_null()) payload[key] = value;
  }
  write_result(payload, kJobResult);
}

StdoutRedirect::StdoutRedirect(OutputStream& stream) {
  std::lock_guard lock(g_stdout_mutex);
  previous_ = g_current;
  g_current = &stream;
}

StdoutRedirect::~StdoutRedirect() {
  // Flush and restore share one lock, so no other thread can write to the outgoing stream between
  // them.
  std::lock_guard lock(g_stdout_mutex);
  try {
    current_locked().flush();
  } catch (...) {
    // A failing flush must not keep the stream in place.
  }
  g_current = previous_;
}

}  // namespace quorvane
