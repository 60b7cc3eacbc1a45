// Conversion types of the sticker image road: background removal, cut lines
// for a list of jobs, the whole pipeline, the die-cut resize, and the spot
// colour of one layer. Each runs inside one guard that reports any error
// with its tag and answers 1.

#include <optional>
#include <string>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/runner.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane::handlers {

namespace {

Json default_cmyk() { return Json::array({0.0, 1.0, 0.0, 0.0}); }

// The tint: numbers as they are, true/false as 1.0/0.0, a text that holds no
// number 1.0; null, lists and objects are a TypeError.
double tint_of(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_number_text(v.get_ref<const std::string&>()).value_or(1.0);
  throw TypeError("float() argument must be a string or a real number, not '" +
                  type_name_of(v) + "'");
}

// An absent or empty name takes the step's own default: an empty colourant
// name would make a corrupt Separation.
std::string name_or_default(const Json& args, std::string_view key, std::string_view fallback) {
  std::string text = text_form(get_arg(args, key, ""));
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace

std::optional<Json> parse_cmyk_values(const Json& raw) {
  // A JSON list of four numbers is taken as it stands.
  if (raw.is_array() && raw.size() == 4) {
    bool numbers = true;
    for (const Json& v : raw) numbers = numbers && v.is_number();
    if (numbers) return raw;
  }
  std::string text = text_form(raw);
  if (text.empty()) return default_cmyk();
  Json values = Json::array();
  for (std::string_view piece : split_commas(text)) {
    if (piece.empty()) continue;
    std::optional<double> d = parse_number_text(piece);
    if (!d) return std::nullopt;
    values.push_back(*d);
  }
  return values;
}

Json _handle_remove_background_image_bulk(Runner& runner, const Json& args) {
  const EntryFn& process_bulk = bind_entry(runner, "remove_background", "process_bulk");
  Json hotfolder = get_arg(args, "hotfolder", "");
  if (!is_truthy(hotfolder)) hotfolder = "";
  log_line("[convert:remove_background_image_bulk] hotfolder: " + text_form(hotfolder));
  return guarded("[convert:remove_background_image_bulk] error: ", [&]() -> Json {
    if (!is_truthy(hotfolder)) {
      log_line("[convert:remove_background_image_bulk] error: 'hotfolder' is required");
      return 1;
    }
    Json path = to_path(hotfolder).string();
    return process_bulk(Call{Json::array({path, args}), Json::object()});
  });
}

Json _handle_creating_cutting_line(Runner& runner, const Json& args) {
  const EntryFn& process_cutline = bind_entry(runner, "creating_cutline", "process_cutline");
  return guarded("[creating_cutting_line] error: ", [&]() -> Json {
    std::string hotfolder = text_form(get_arg(args, "hotfolder", ""));
    Json jobs = get_arg(args, "jobs", Json::array());
    Json option = get_arg(args, "option", Json::object());
    if (hotfolder.empty()) {
      log_line("[creating_cutting_line] error: 'hotfolder' parameter required");
      return 1;
    }
    if (!is_truthy(jobs)) {
      log_line("[creating_cutting_line] error: 'jobs' parameter required");
      return 1;
    }
    log_line("[creating_cutting_line] start");
    log_line("  hotfolder: " + hotfolder);
    log_line("  jobs count: " + std::to_string(value_length(jobs)));
    log_line("  option: " + text_form(option));
    return process_cutline(Call{Json::array({args}), Json::object()});
  });
}

Json _handle_sticker_full_pipeline(Runner& runner, const Json& args) {
  const EntryFn& process_pipeline = bind_entry(runner, "sticker_pipeline", "process_pipeline");
  return guarded("[sticker_full_pipeline] error: ", [&]() -> Json {
    log_line("[sticker_full_pipeline] start");
    // No value where an exit code was due is a failure, not a success.
    return step_exit_code(process_pipeline(Call{Json::array({args}), Json::object()}), true);
  });
}

Json _handle_sticker_resize_diecut(Runner& runner, const Json& args) {
  const EntryFn& process_resize_diecut =
      bind_entry(runner, "resize_diecut", "process_resize_diecut");
  return guarded(
      "[sticker_resize_diecut] error: ",
      [&]() -> Json {
        log_line("[sticker_resize_diecut] start");
        return process_resize_diecut(Call{Json::array({args}), Json::object()});
      },
      [](const std::exception& e) {
        Json failure = Json::object();
        failure["ok"] = false;
        failure["error"] = e.what();
        write_result(failure, ResultStyle{.space_after_marker = false, .ensure_ascii = true});
      });
}

Json _handle_add_spot_color(Runner& runner, const Json& args) {
  const EntryFn& add_spot_color_to_kalsun =
      bind_entry(runner, "add_spot_color", "add_spot_color_to_kalsun");
  return guarded("[add_spot_color] 오류: ", [&]() -> Json {
    std::string input = text_form(get_arg(args, "input", ""));
    std::string output = text_form(get_arg(args, "output", ""));
    std::string layer_name = name_or_default(args, "layer_name", kCutLayerName);
    std::string spot_name = name_or_default(args, "spot_name", kDieCutSpot);
    Json raw_cmyk = get_arg(args, "cmyk_values", "");
    double tint = tint_of(get_arg(args, "tint", "1.0"));
    std::optional<Json> cmyk = parse_cmyk_values(raw_cmyk);
    if (!cmyk) {
      print_line(printable_line("[경고] cmyk_values '" + text_form(raw_cmyk) +
                                "'를 파싱할 수 없습니다. 출력 파일을 만들지 않고 요청을 실패로 끝냅니다."));
      // A colour the host did not ask for would go into a print file: the
      // request fails instead of going on with the default.
      return 1;
    }
    return add_spot_color_to_kalsun(
        Call{Json::array({input, output, layer_name, spot_name, *cmyk, tint}), Json::object()});
  });
}

}  // namespace quorvane::handlers
