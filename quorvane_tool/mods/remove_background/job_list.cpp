/*
 * Sorts a batch request into jobs ready to run and finished failure results for those that cannot.
 * A list of job objects takes precedence; without one, the ids are looked up under the hot folder.
 * Each id looked up ends in exactly one of the two lists, so one bad id does not stop the others,
 * whereas a malformed job list throws.
 */
#include "quorvane_tool/mods/remove_background/job_list.hpp"

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/mods/remove_background/remove_background.hpp"

namespace quorvane::remove_background {

namespace fs = std::filesystem;

namespace {

// Order is preference: with original.jpg and original.png in a folder, the png is taken. Entries
// must be lower case, as they are compared with lowered names.
const char* const kPreferredExts[] = {"png", "jpg", "jpeg", "webp", "tif",
                                      "tiff", "bmp", "gif", "heic", "heif"};

Json missing_id_result(const Json& job_id) {
  return Json{{"job_id", is_truthy(job_id) ? job_id : Json("")},
              {"status", "error"},
              {"error", "missing hotfolder or job_id"},
              {"input", ""},
              {"output", ""}};
}

// The input field holds a pattern showing what was looked for, not the path of a file.
Json no_image_result(const std::string& job_id, const fs::path& folder) {
  return Json{{"job_id", job_id},
              {"status", "error"},
              {"error", "original image not found in " + folder.string()},
              {"input", (folder / "original.*").string()},
              {"output", ""}};
}

// A job id that is no single plain name never becomes a path.
Json bad_id_result(const std::string& job_id, const std::string& message) {
  return Json{{"job_id", job_id}, {"status", "error"}, {"error", message},
              {"input", ""},      {"output", ""}};
}

// Resolves one job id under the hot folder into a job or a failure result.
void resolve(const fs::path& hotfolder, const std::string& job_id, std::vector<Json>& jobs,
             std::vector<Json>& pre) {
  // Must come before job_dir, which builds a path from the id.
  if (!is_plain_name(job_id)) {
    pre.push_back(bad_id_result(job_id, "invalid job_id: " + quote_text(job_id)));
    return;
  }
  fs::path folder = hot_folder::job_dir(hotfolder, job_id);
  if (auto found = find_original_image(folder)) {
    jobs.push_back(Json{{"job_id", job_id},
                        {"folder_path", folder.string()},
                        {"file_name", found->filename().string()}});
  } else {
    pre.push_back(no_image_result(job_id, folder));
  }
}

}  // namespace

std::optional<fs::path> find_original_image(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  // Names are matched without regard to case, as the intake's platform did.
  std::vector<fs::directory_entry> entries;
  // Listed once, as both searches below go over it. With `ec`, a folder that cannot be opened
  // gives an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(folder, ec)) entries.push_back(e);
  // Extensions form the outer loop so that preference decides, not the directory's unspecified
  // order.
  for (const char* ext : kPreferredExts) {
    std::string want = std::string("original.") + ext;
    for (const auto& e : entries) {
      if (ascii_lower(e.path().filename().string()) == want) return e.path();
    }
  }
  // Falls back to other extensions, such as original.tga; only regular files count here.
  for (const auto& e : entries) {
    std::string lower = ascii_lower(e.path().filename().string());
    if (lower.starts_with("original.") && e.is_regular_file(ec)) return e.path();
  }
  return std::nullopt;
}

std::pair<std::vector<Json>, std::vector<Json>> build_jobs(
    const std::optional<fs::path>& hotfolder, const Json& args) {
  return build_jobs(hotfolder, get_arg(args, "jobs"), get_arg(args, "job_ids"), get_arg(args, "job_id"));
}

std::pair<std::vector<Json>, std::vector<Json>> build_jobs(
    const std::optional<fs::path>& hotfolder, const Json& payload, const Json& job_ids, const Json& job_id) {
  std::vector<Json> jobs;
  std::vector<Json> pre;
  // `*hotfolder` is dereferenced below only where this holds.
  bool have_hotfolder = hotfolder && !hotfolder->empty();

  if (is_truthy(payload)) {
    if (!payload.is_array()) throw TypeError("'jobs' must be a list of job objects");
    for (const Json& item : payload) {
      if (!item.is_object()) throw TypeError("'jobs' must be a list of job objects");
      // An item that names its folder and file is passed on whole, with its other keys, and needs
      // neither a hot folder nor an id.
      if (is_truthy(get_arg(item, "folder_path")) && is_truthy(get_arg(item, "file_name"))) {
        jobs.push_back(item);
        continue;
      }
      // Hides the parameter of the same name: here the id is the item's own.
      Json job_id = get_arg(item, "job_id");
      if (!have_hotfolder || !is_truthy(job_id)) {
        pre.push_back(missing_id_result(job_id));
        continue;
      }
      resolve(*hotfolder, text_form(job_id), jobs, pre);
    }
    return {jobs, pre};
  }

  // A falsy `job_ids` gives way to the single `job_id`.
  const Json& raw = is_truthy(job_ids) ? job_ids : job_id;
  // Both lists stay empty here, which run_bulk reports as "no jobs provided".
  if (!have_hotfolder || raw.is_null()) return {jobs, pre};
  std::vector<std::string> ids;
  if (raw.is_array()) {
    for (const Json& v : raw) ids.push_back(text_form(v));
  } else {
    ids.push_back(text_form(raw));
  }
  // Request order and repeats are kept: an id given twice is resolved twice.
  for (const auto& id : ids) resolve(*hotfolder, id, jobs, pre);
  return {jobs, pre};
}

}  // namespace quorvane::remove_background
