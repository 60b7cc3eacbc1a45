// One request line of the daemon, as far as the loop reads it before dispatch.
#include "fuzz/fuzz_target.hpp"
#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/daemon.hpp"

QV_FUZZ_TARGET(request_line) {
  using namespace quorvane;
  std::string line(strip(fuzz::as_text(data, size)));
  if (line.empty()) return 0;
  std::optional<Json> request = parse_request(line);
  if (!request) return 0;
  Json req_id = get_arg(*request, "req_id", "");
  Json cmd = get_arg(*request, "cmd", "convert");
  get_arg(*request, "args", Json::object());
  text_form(req_id);
  text_form(cmd);
  closing_line(req_id, 0);
  return 0;
}
