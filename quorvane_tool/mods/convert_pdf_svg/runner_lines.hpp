#pragma once
// The lines and pool settings the folder runs of pdf_svg_runner.cpp and the
// queue run (queue_run.cpp) share.

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/worker_pool.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_runner.hpp"

namespace quorvane::convert_pdf_svg::runner_lines {

inline const std::string kRule(60, '=');

inline std::string say(std::string_view outside) { return printable_line(outside); }

inline std::string number_text(double v) { return format_float(v); }

inline std::int64_t logical_processors() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? static_cast<std::int64_t>(n) : 1;
}

inline WorkerPoolOptions pool_options(std::size_t workers, const WorkerLaunchSettings& launch) {
  WorkerPoolOptions o;
  o.workers = workers;
  o.executable = launch.executable;
  o.extra_env = launch.extra_env;
  return o;
}

// One completion line; it says whether the run as a whole failed.
inline void emit_completion(bool ok, std::string_view error = {}) {
  std::vector<std::pair<std::string, Json>> extra;
  if (!ok) extra.emplace_back("error", std::string(error));
  emit_result("complete", ok, extra);
}

}  // namespace quorvane::convert_pdf_svg::runner_lines
