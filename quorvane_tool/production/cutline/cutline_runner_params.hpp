#pragma once
// The cut-line job runner's parameters, start lines, pool size and rounds
// (pure).

#include <cstddef>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::production::cutline {

// The 26 cut-line parameters from the request's option object, converted
// (float, integer, truth value, text). Errors of a conversion propagate.
Json cutline_params(const Json& option);

// The standard-error start lines for `entry_count` job entries.
std::vector<std::string> start_lines(const Json& hotfolder, std::size_t entry_count,
                                     const Json& params);

// Worker processes for `tasks` tasks: `num_workers` null means the smaller of
// `cpus` and `tasks`; the result is clamped to 1..tasks.
std::size_t worker_count(const Json& num_workers, std::size_t tasks, std::size_t cpus);

// Groups task positions into rounds in which no job id appears twice; round k
// holds the k-th occurrence of every id, in task order.
std::vector<std::vector<std::size_t>> rounds_by_job_id(const std::vector<Json>& tasks);

}  // namespace quorvane::production::cutline
