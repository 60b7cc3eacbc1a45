/*
 * Parses JSON text under a nesting limit enforced by a parser callback, and reports failure as an
 * exception, a discarded value or an error text.
 */
#include "quorvane_tool/core/json_read.hpp"

namespace quorvane {

namespace {

// Called as each array or object starts, with the number of those still open.
bool within_depth(int depth, Json::parse_event_t event, Json& /*parsed*/) {
  // The depth leaves out the container now starting: level 256 arrives with 255 and passes, level
  // 257 arrives with 256 and throws.
  if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
      depth >= kMaxJsonDepth) {
    throw JsonDepthError();
  }
  return true;
}

}  // namespace

JsonDepthError::JsonDepthError()
    : ValueError("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels") {}

Json parse_json(std::string_view text) { return Json::parse(text, within_depth); }

Json parse_json_or_discarded(std::string_view text) {
  try {
    // This flag silences only the library's own parse errors; the callback's exception still gets
    // out and is caught below.
    return Json::parse(text, within_depth, /*allow_exceptions=*/false);
  } catch (const JsonDepthError&) {
    return Json(Json::value_t::discarded);
  }
}

std::string json_error_text(std::string_view text) {
  try {
    parse_json(text);
    return "";
  } catch (const JsonDepthError& e) {
    return e.what();
  } catch (const std::exception& e) {
    std::string msg = e.what();
    if (auto close = msg.find("] "); msg.starts_with("[json.exception") && close != std::string::npos) {
      msg.erase(0, close + 2);
    }
    return msg;
  }
}

}  // namespace quorvane
