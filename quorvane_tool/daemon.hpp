#pragma once
// The request loop: one JSON request per line of standard input, served one
// at a time; result lines tagged with the request's id; one closing line per
// request, also for a line that holds none. End of input ends the loop.

#include <optional>
#include <string>

#include "quorvane_tool/core/json.hpp"

namespace quorvane {

class Runner;
class FdOutputStream;
namespace platform {
class LineReader;
}

// Serves requests read from `input` until it ends, answering on `output`
// (standard input and output when null). ExitRequest and Interrupt end the
// loop at once, without a closing line.
void daemon_loop(Runner& runner, platform::LineReader* input = nullptr,
                  FdOutputStream* output = nullptr);

// One stripped, non-empty line read as a request.
struct RequestLine {
  // The request object, when the line holds one.
  std::optional<Json> request;
  // Otherwise why not ("invalid JSON: …"), and the id still readable from the
  // line: the last top-level "req_id" before the line goes wrong, when it is
  // no list or object; null when there is none.
  std::string error;
  Json req_id;
};

// Reads one line; a line that holds no request object is logged as
// "[daemon] invalid JSON: …". Never throws for any content of the line.
// JSON nested deeper than kMaxJsonDepth is no request.
RequestLine read_request_line(const std::string& line);

// The closing line of a request: PYMSG{"req_id": ..., "_done": true, "exit_code": ...}.
std::string closing_line(const Json& req_id, const Json& exit_code);

}  // namespace quorvane
