#include "quorvane_tool/daemon.hpp"

#include <optional>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/runner.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/platform/fd_io.hpp"
#include "quorvane_tool/platform/system_resources.hpp"

namespace quorvane {

namespace {

// The reader's description of why `line` is no request object. Whatever the
// parser throws (a syntax error, a number beyond the double range) is only a
// reason here: no line may end the loop.
std::string invalid_reason(const std::string& line) {
  try {
    Json v = Json::parse(line);
    return "request is a JSON " + type_name_of(v) + ", not an object";
  } catch (const std::exception& e) {
    std::string msg = e.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (auto close = msg.find("] "); msg.starts_with("[json.exception") && close != std::string::npos) {
      msg.erase(0, close + 2);
    }
    return msg;
  }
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

}  // namespace

std::optional<Json> parse_request(const std::string& line) {
  Json request;
  try {
    request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    request = Json::value_t::discarded;
  }
  if (request.is_object()) return request;
  // Also a valid JSON value that is no object: it has no id to answer with.
  log_line("[daemon] invalid JSON: " + invalid_reason(line));
  return std::nullopt;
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
    std::optional<Json> parsed = parse_request(line);
    if (!parsed) continue;
    const Json& request = *parsed;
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
