#pragma once
// The request loop: one JSON request per line of standard input, served one
// at a time; result lines tagged with the request's id; one closing line per
// request. End of input ends the loop.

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

// The request object of one stripped, non-empty line; nullopt, after the
// "[daemon] invalid JSON: …" log line, for a line that holds none. Never
// throws for any content of the line.
std::optional<Json> parse_request(const std::string& line);

// The closing line of a request: PYMSG{"req_id": ..., "_done": true, "exit_code": ...}.
std::string closing_line(const Json& req_id, const Json& exit_code);

}  // namespace quorvane
