#pragma once
// The request loop: one JSON request per line of standard input, served one
// at a time; result lines tagged with the request's id; one closing line per
// request. End of input ends the loop.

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
void _daemon_loop(Runner& runner, platform::LineReader* input = nullptr,
                  FdOutputStream* output = nullptr);

// The closing line of a request: PYMSG{"req_id": ..., "_done": true, "exit_code": ...}.
std::string closing_line(const Json& req_id, const Json& exit_code);

}  // namespace quorvane
