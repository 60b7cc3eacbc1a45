#include "quorvane_tool/daemon.hpp"

#include <optional>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/input_end.hpp"
#include "quorvane_tool/core/json_read.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/runner.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/platform/fd_io.hpp"
#include "quorvane_tool/platform/system_resources.hpp"

namespace quorvane {

namespace {

// The top-level "req_id" of a line, as far as the line reads: its last
// scalar value before the line goes wrong; null when there is none.
class ReqIdReader : public nlohmann::json_sax<Json> {
 public:
  Json id;

  bool null() override { return take(nullptr); }
  bool boolean(bool v) override { return take(v); }
  bool number_integer(number_integer_t v) override { return take(v); }
  bool number_unsigned(number_unsigned_t v) override { return take(v); }
  bool number_float(number_float_t v, const string_t&) override { return take(v); }
  bool string(string_t& v) override { return take(v); }
  bool binary(binary_t&) override { return take(nullptr); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    at_id_ = depth_ == 1 && k == "req_id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool take(Json v) {
    if (at_id_) id = std::move(v);
    at_id_ = false;
    return true;
  }
  bool open(bool object) {
    // The outermost value must be an object; a list has no id.
    if (depth_ == 0 && !object) return false;
    if (at_id_) id = nullptr;  // an id that is a list or object is not kept
    at_id_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool at_id_ = false;
};

Json readable_req_id(const std::string& line) {
  ReqIdReader reader;
  try {
    Json::sax_parse(line, &reader);
  } catch (const std::exception&) {
    // Whatever was read before stays.
  }
  return reader.id;
}

Json serve(Runner& runner, FdOutputStream& out, const Json& req_id, const Json& cmd,
           const Json& args) {
  ReqIdStdoutWrapper wrapper(out, req_id);
  StdoutRedirect redirect(wrapper);
  try {
    return runner.run(cmd, args);
  } catch (const std::exception& e) {
    log_line(std::string("[daemon] run() error: ") + e.what());
    print_stack_trace(e);
    return 1;
  }
}

// A line that holds no request still gets an error line and a closing line,
// so that a host waiting for the closing line goes on.
void answer_unread_line(FdOutputStream& out, const RequestLine& read) {
  {
    ReqIdStdoutWrapper wrapper(out, read.req_id);
    StdoutRedirect redirect(wrapper);
    write_result(Json{{"error", read.error}});
  }
  print_line(closing_line(read.req_id, 1));
}

}  // namespace

RequestLine read_request_line(const std::string& line) {
  RequestLine read;
  Json request = parse_json_or_discarded(line);
  if (request.is_object()) {
    read.request = std::move(request);
    return read;
  }
  // Also a valid JSON value that is no object.
  read.error = "invalid JSON: " + (request.is_discarded() ? json_error_text(line)
                                                          : "request is a JSON " + type_name_of(request) +
                                                                ", not an object");
  read.req_id = readable_req_id(line);
  log_line("[daemon] " + read.error);
  return read;
}

std::string closing_line(const Json& req_id, const Json& exit_code) {
  Json closing = Json::object();
  closing["req_id"] = req_id;
  closing["_done"] = true;
  closing["exit_code"] = exit_code;
  return result_line(closing);
}

void daemon_loop(Runner& runner, platform::LineReader* input, FdOutputStream* output) {
  platform::LineReader stdin_reader(0);
  platform::LineReader& in = input ? *input : stdin_reader;
  FdOutputStream& out = output ? *output : real_stdout();
  StdoutRedirect untagged(out);

  // A watch that runs when the host closes the input ends on it, and the
  // loop then reads the end and exits.
  struct ProbeScope {
    explicit ProbeScope(platform::LineReader& in) {
      set_input_end_probe([&in] { return in.ended_without_waiting(); });
    }
    ~ProbeScope() { set_input_end_probe({}); }
  } probe_scope(in);

  runner.COMMANDS.merge(runner.load_commands());
  write_result(Json{{"_daemon", "ready"}});
  log_line("[daemon] ready, waiting for commands...");

  std::string raw;
  for (;;) {
    check_interrupt();
    auto status = in.read_line(raw);
    if (status == platform::LineReader::Status::kInterrupted) continue;
    if (status == platform::LineReader::Status::kEnd) {
      log_line("[daemon] stdin closed, exiting");
      return;
    }
    std::string line(strip(raw));
    if (line.empty()) continue;
    RequestLine read = read_request_line(line);
    if (!read.request) {
      answer_unread_line(out, read);
      continue;
    }
    const Json& request = *read.request;
    Json req_id = get_arg(request, "req_id", "");
    Json cmd = get_arg(request, "cmd", "convert");
    Json args = get_arg(request, "args", Json::object());
    log_line("[daemon] >>> req_id=" + text_form(req_id) + " cmd=" + text_form(cmd));

    Json result = serve(runner, out, req_id, cmd, args);

    // The host reads lines that start with the marker: text a command left
    // without a line end must not swallow the closing line.
    if (!out.at_line_start()) stdout_write("\n");
    print_line(closing_line(req_id, result));
    log_line("[daemon] <<< req_id=" + text_form(req_id) + " exit_code=" + text_form(result));
    // One hostile file must not leave the daemon at its size until it ends.
    platform::return_free_memory();
  }
}

}  // namespace quorvane
