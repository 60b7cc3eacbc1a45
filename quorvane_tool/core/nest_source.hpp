#pragma once
// Where a nested part comes from. The host names each part of a nesting
// result by a source id: a job id, possibly with a copy suffix ("abc_part2"),
// the random id of a copy that pre-nesting made for an ordered quantity, or a
// path of the job's PDF in one of several shapes. These helpers turn such an
// id into the job's files under the hot folder, for every step that reads a
// nesting result.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace quorvane::nesting {

// True when `id` names a path rather than a job id: it holds a '/' or a
// '\\', or ends in ".pdf" (any case). Paths may hold underscores.
bool is_path_source(std::string_view id);

// The source id of a part: trimmed; a job id is cut before its first "_"
// (the copy suffix), a path is kept whole.
std::string part_source_id(std::string_view raw);

// The copies pre-nesting made (quantity_info.json in the run folder): copy
// id to the job id it was copied from.
class CopyOrigins {
 public:
  // Reads `file`; a missing file gives no copies. Throws OSError for a file
  // that cannot be read and ValueError for one that is no JSON array.
  // Elements without a text `origin_id` and `new_id` are passed over.
  static CopyOrigins read(const std::filesystem::path& file);

  void add(const std::string& new_id, const std::string& origin_id);
  // The origin job of `id`, or `id` itself when it is no copy.
  const std::string& origin_of(const std::string& id) const;
  std::size_t size() const { return origins_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> origins_;
};

// The source PDF that a source id names, `hot_root` being the hot-folder
// root. In order: an absolute path is returned as given; a path through a
// folder named hotfolder keeps what follows "/hotfolder/"; a queue path
// (queued/<job>/... anywhere in the text) names queued/<job>/original.pdf;
// a bare job id (16 to 64 hex digits or '-') names queued/<id>/original.pdf;
// anything else is taken below the root, with "original.pdf" appended when
// it names a folder or has no ".pdf" extension. Backslashes count as '/'.
// Every result but the absolute one is made absolute, with links and ".."
// resolved. The result need not exist, and need not lie under the root:
// check it with is_inside before opening it.
std::filesystem::path resolve_src_pdf_path(std::string_view src_id,
                                           const std::filesystem::path& hot_root);

// True when `p`, with links and ".." resolved, is `root` or lies below it
// (`root` resolved the same way). Source ids come from the host's files, so
// nothing they name is opened outside the hot folder.
bool is_inside(const std::filesystem::path& root, const std::filesystem::path& p);

}  // namespace quorvane::nesting
