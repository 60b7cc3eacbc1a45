#pragma once
// The job pool: the tasks of a request in worker processes, their lines and
// the batch summary.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/production/cutline/cutline_runner.hpp"

namespace quorvane::production::cutline {

struct PoolSettings {
  std::string worker_fn = kWorkerFnName;
  std::filesystem::path executable;    // empty: this program
  std::vector<std::string> extra_env;  // for the worker processes
  std::size_t cpus = 0;                // 0: the machine's logical processors
};

// Runs the jobs and writes their lines; 0 when every task succeeded (or the
// job list is empty), 1 otherwise.
int run_jobs(const Json& hotfolder, const Json& jobs, const Json& option, const Json& num_workers,
             const PoolSettings& settings);

}  // namespace quorvane::production::cutline
