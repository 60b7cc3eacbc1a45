#pragma once
// The jobs of a background-removal request and where their images are.

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::remove_background {

// Turns the request's `jobs` / `job_ids` / `job_id` into jobs to run and
// pre-built failure results, both in request order.
std::pair<std::vector<Json>, std::vector<Json>> build_jobs(
    const std::optional<std::filesystem::path>& hotfolder, const Json& args);
std::pair<std::vector<Json>, std::vector<Json>> build_jobs(
    const std::optional<std::filesystem::path>& hotfolder, const Json& jobs, const Json& job_ids,
    const Json& job_id);

// The job folder's source image (original.<ext>), or nullopt.
std::optional<std::filesystem::path> find_original_image(const std::filesystem::path& folder);

}  // namespace quorvane::remove_background
