// One request line of the daemon, as far as the loop reads it before dispatch:
// a request, or the error and closing line of a line that holds none.
#include "fuzz/fuzz_target.hpp"
#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/daemon.hpp"

// Lines of 100 KB and more (a list nested 50,000 deep) are what the depth
// limit is for.
QV_FUZZ_MAX_LEN(256 * 1024)

QV_FUZZ_TARGET(request_line) {
  using namespace quorvane;
  std::string line(strip(fuzz::as_text(data, size)));
  if (line.empty()) return 0;
  RequestLine read = read_request_line(line);
  if (!read.request) {
    closing_line(read.req_id, 1);
    return 0;
  }
  Json req_id = get_arg(*read.request, "req_id", "");
  Json cmd = get_arg(*read.request, "cmd", "convert");
  Json args = get_arg(*read.request, "args", Json::object());
  text_form(req_id);
  text_form(cmd);
  text_form(args);
  closing_line(req_id, 0);
  return 0;
}
