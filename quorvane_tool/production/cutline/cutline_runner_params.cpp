// Cut-line parameters from the request's option object, the start lines, the
// worker count and the rounds that keep two tasks of one job apart.

#include "quorvane_tool/production/cutline/cutline_runner_params.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_read.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/production/cutline/cutline_runner.hpp"
#include "quorvane_tool/production/cutline/cutline_settings.hpp"

namespace quorvane::production::cutline {

namespace {

// A copy of an iterable value's items, as list() makes it.
Json items_of(const Json& v) {
  // Prepares a batch before it runs: the option object becomes one parameter record, which
  // start_lines then reads for the log, while the tasks are counted for workers and sorted into
  // rounds. cutline_params has to come first, because start_lines looks its keys up with at() and
  // throws when one is missing. The remaining functions depend only on their arguments. The helper
  // here copies an array's items, an object's keys or a string's characters, and rejects other
  // values with TypeError.
  Json out = Json::array();
  if (v.is_array()) {
    for (const Json& item : v) out.push_back(item);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) out.push_back(it.key());
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    std::size_t pos = 0;
    while (pos < s.size()) {
      std::size_t start = pos;
      // Moves pos past one whole code point, so a character of several bytes stays together: "é1"
      // gives "é" and "1".
      next_code_point(s, pos);
      out.push_back(s.substr(start, pos - start));
    }
  } else {
    throw TypeError("'" + type_name_of(v) + "' object is not iterable");
  }
  return out;
}

Json parse_cmyk(const Json& raw) {
  if (!raw.is_string()) return items_of(raw);
  Json parsed = parse_json_or_discarded(raw.get_ref<const std::string&>());
  if (parsed.is_discarded()) {
    throw ValueError("spot_color_cmyk is not valid JSON: " + raw.get<std::string>());
  }
  // Valid JSON need not be a list: "[0,1,0,0]" gives four items, but "5" parses and then throws
  // TypeError. Neither the number of items nor their range is checked here.
  return items_of(parsed);
}

}  // namespace

Json cutline_params(const Json& option) {
  if (!option.is_object()) {
    throw TypeError("'" + type_name_of(option) + "' object has no attribute 'get'");
  }
  // The colour list is read first: a malformed one is the error reported.
  Json cmyk = parse_cmyk(get_arg(option, "spot_color_cmyk", production::cutline::cutline_settings::fallback("spot_color_cmyk")));
  // The callback ignores the raw value it is handed and returns the list parsed above.
  return production::cutline::cutline_settings::read_option(option, production::cutline::cutline_settings::kJobRunner,
                                       [&cmyk](const Json&) { return cmyk; });
}

std::vector<std::string> start_lines(const Json& hotfolder, std::size_t entry_count,
                                     const Json& params) {
  auto t = [&](const char* key) { return text_form(params.at(key)); };
  std::vector<std::string> lines;
  lines.push_back("[creating_cutline] processing " + std::to_string(entry_count) + " jobs");
  lines.push_back("  hotfolder: " + text_form(hotfolder));
  lines.push_back("  offset: " + t("offset_mm") + "mm");
  lines.push_back("  dilate_ratio: " + t("dilate_ratio") + ", erode_ratio: " + t("erode_ratio"));
  if (is_truthy(params.at("target_size_mm"))) {
    lines.push_back("  target_size: " + t("target_size_mm") + "mm (max dimension)");
  }
  // Unlike the truthiness tests around it, this throws when create_pdf is not a boolean.
  if (params.at("create_pdf").get<bool>()) {
    lines.push_back("  PDF enabled: spot_color=" + t("spot_color_name") + ", width=" +
                    t("cutline_width_pt") + "pt");
    lines.push_back("  layers: " + t("png_layer_name") + ", " + t("cutline_layer_name"));
    if (is_truthy(params.at("cmyk_icc_path"))) lines.push_back("  CMYK ICC: " + t("cmyk_icc_path"));
    if (is_truthy(params.at("srgb_icc_path"))) lines.push_back("  sRGB ICC: " + t("srgb_icc_path"));
  }
  // Tested for null and not for truth, so an offset of 0 is still printed, whereas a target size
  // of 0 is left out above.
  if (!params.at("mask_offset_mm").is_null()) {
    lines.push_back("  mask_offset: " + t("mask_offset_mm") + "mm");
  }
  return lines;
}

std::size_t worker_count(const Json& num_workers, std::size_t tasks, std::size_t cpus) {
  long long wanted = 0;
  if (num_workers.is_null()) {
    // Without a request, 8 processors and 3 tasks give 3 workers.
    wanted = static_cast<long long>(std::min(cpus, tasks));
  } else if (num_workers.is_number() || num_workers.is_boolean()) {
    wanted = to_int(num_workers);
  } else {
    throw TypeError("'<' not supported between instances of 'int' and '" +
                    type_name_of(num_workers) + "'");
  }
  // More workers than tasks would sit idle, so a request for 16 with 5 tasks gives 5. Zero,
  // negative requests and an empty batch all end at 1.
  wanted = std::min(wanted, static_cast<long long>(tasks));
  return static_cast<std::size_t>(std::max(1LL, wanted));
}

std::vector<std::vector<std::size_t>> rounds_by_job_id(const std::vector<Json>& tasks) {
  std::vector<std::vector<std::size_t>> rounds;
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const Json& id = tasks[i].at(0);
    // Ids that are not strings are compared by their JSON text, so the number 7 and the string "7"
    // count as the same job.
    std::string key = id.is_string() ? id.get<std::string>() : to_json(id);
    // The count of earlier tasks with this id is the round this one goes to. Ids A, B, A, A give
    // the rounds [0, 1], [2] and [3], so no round holds an id twice, provided each round finishes
    // before the next starts.
    std::size_t round = seen[key]++;
    // An id's count rises by one at a time, so its earlier rounds already exist and at most one
    // new round is needed.
    if (round == rounds.size()) rounds.emplace_back();
    rounds[round].push_back(i);
  }
  return rounds;
}

}  // namespace quorvane::production::cutline
