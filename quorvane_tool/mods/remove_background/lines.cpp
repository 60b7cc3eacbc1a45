/*
 * Builds the Json payloads of a batch and hands them to the result sink, reducing a finished job's
 * result to its id, its success flag and, for a failure, the error fields; diagnostics go to the
 * log instead.
 */
#include "quorvane_tool/mods/remove_background/lines.hpp"

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/remove_background/remove_background.hpp"

namespace quorvane::remove_background {

void emit(const Json& payload) {
  // write_result writes the whole line in one call under the sink's lock.
  write_result(payload, kUnicodeResult);
}

void emit_job_result(const Json& res, const std::string& phase) {
  bool ok = get_arg(res, "status") == "ok";
  Json payload = Json::object();
  payload["ok"] = ok;
  payload["job_id"] = get_arg(res, "job_id", "");
  if (!phase.empty()) payload["phase"] = phase;
  // Any status other than "ok" counts as a failure.
  if (!ok) {
    payload["error_type"] = get_arg(res, "error_type", "unknown");
    payload["model"] = get_arg(res, "model", "");
    payload["error"] = get_arg(res, "error", "");
  }
  emit(payload);
}

void log_diagnostic(const std::string& text) { log_line(text); }

}  // namespace quorvane::remove_background
