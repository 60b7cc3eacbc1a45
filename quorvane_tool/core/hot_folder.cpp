/*
 * Composes the folder paths by joining fixed names onto a hot folder or a job folder. The
 * functions build on one another, so changing a level in one of them moves all paths below it.
 */
#include "quorvane_tool/core/hot_folder.hpp"

#include "quorvane_tool/core/path_component.hpp"

namespace quorvane::hot_folder {

namespace fs = std::filesystem;

fs::path queue_dir(const fs::path& hotfolder) { return hotfolder / "queued"; }

fs::path processing_dir(const fs::path& hotfolder) { return hotfolder / "processing"; }

fs::path job_dir(const fs::path& hotfolder, std::string_view job_id, std::string_view what) {
  // Joining an absolute path would discard the queue folder, and ".." would climb out of it, so
  // the id is checked before the join.
  return queue_dir(hotfolder) / require_plain_name(job_id, what);
}

fs::path nesting_root(const fs::path& hotfolder) { return processing_dir(hotfolder) / "nesting"; }

fs::path nesting_dir(const fs::path& hotfolder, std::string_view id, std::string_view what) {
  return nesting_root(hotfolder) / require_plain_name(id, what);
}

fs::path derived_dir(const fs::path& job_dir) { return job_dir / "derived"; }

fs::path svg_dir(const fs::path& job_dir) { return derived_dir(job_dir) / "svg"; }

fs::path rembg_dir(const fs::path& job_dir) { return derived_dir(job_dir) / "rembg"; }

fs::path polygon_dir(const fs::path& job_dir) { return derived_dir(job_dir) / "polygon"; }

}  // namespace quorvane::hot_folder
