#pragma once
// Paths inside a hot folder. Every module builds them here, so the layout is
// written once:
//
//   <hot folder>/queued/<job id>/            a job folder
//     derived/svg/ derived/rembg/ derived/polygon/
//   <hot folder>/processing/nesting/<id>/    a nesting run
//
// Ids from requests pass the plain-name check before they become a path, so
// no id can reach outside its folder.

#include <filesystem>
#include <string_view>

namespace quorvane::hot_folder {

// <hot folder>/queued
std::filesystem::path queue_dir(const std::filesystem::path& hotfolder);
// <hot folder>/processing
std::filesystem::path processing_dir(const std::filesystem::path& hotfolder);

// <hot folder>/queued/<job_id>. ValueError (naming `what`) unless `job_id`
// is a plain name.
std::filesystem::path job_dir(const std::filesystem::path& hotfolder, std::string_view job_id,
                              std::string_view what = "job_id");
// <hot folder>/processing/nesting, the folder of the nesting runs.
std::filesystem::path nesting_root(const std::filesystem::path& hotfolder);
// <hot folder>/processing/nesting/<id>, `id` checked like a job id.
std::filesystem::path nesting_dir(const std::filesystem::path& hotfolder, std::string_view id,
                                  std::string_view what = "uuid");

// Below a job folder.
std::filesystem::path derived_dir(const std::filesystem::path& job_dir);  // derived
std::filesystem::path svg_dir(const std::filesystem::path& job_dir);      // derived/svg
std::filesystem::path rembg_dir(const std::filesystem::path& job_dir);    // derived/rembg
std::filesystem::path polygon_dir(const std::filesystem::path& job_dir);  // derived/polygon

}  // namespace quorvane::hot_folder
