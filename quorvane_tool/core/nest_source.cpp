/*
 * Turns the source ids of a nesting result into PDF paths under the hot folder and maps copied
 * parts back to their origin job. part_source_id cleans a raw id, CopyOrigins replaces a copy's id
 * by its origin, and resolve_src_pdf_path tries the path shapes in a fixed order. Resolution does
 * not confine the result, so is_inside has to be asked before the file is opened.
 */
#include "quorvane_tool/core/json_read.hpp"
#include "quorvane_tool/core/nest_source.hpp"

#include <algorithm>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"

namespace quorvane::nesting {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_bare_job_id(std::string_view s) {
  if (s.size() < 16 || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

// Absolute, with links and ".." resolved; the target need not exist.
fs::path normalised(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path out = fs::weakly_canonical(abs, ec);
  if (ec) return abs.lexically_normal();
  return out;
}

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

bool is_path_source(std::string_view id) {
  if (id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos)
    return true;
  return ends_with(ascii_lower(id), ".pdf");
}

std::string part_source_id(std::string_view raw) {
  std::string_view id = strip(raw);
  if (is_path_source(id)) return std::string(id);
  // Without an underscore find gives npos, and substr then keeps the whole id.
  return std::string(id.substr(0, id.find('_')));
}

CopyOrigins CopyOrigins::read(const fs::path& file) {
  CopyOrigins out;
  std::error_code ec;
  // symlink_status does not follow the link, so a dangling link counts as present and goes on to
  // the read instead of passing for "no copies".
  if (!fs::exists(fs::symlink_status(file, ec))) return out;
  const std::string text = read_regular_file(file);
  Json list = parse_json_or_discarded(text);
  if (list.is_discarded()) throw ValueError(file.string() + ": not valid JSON");
  if (!list.is_array()) throw ValueError(file.string() + ": not a JSON array");
  for (const Json& entry : list) {
    if (!entry.is_object()) continue;
    auto origin = entry.find("origin_id");
    auto copy = entry.find("new_id");
    if (origin == entry.end() || copy == entry.end() || !origin->is_string() || !copy->is_string())
      continue;
    out.add(copy->get<std::string>(), origin->get<std::string>());
  }
  return out;
}

void CopyOrigins::add(const std::string& new_id, const std::string& origin_id) {
  if (new_id.empty() || origin_id.empty()) return;
  // A repeated new_id overwrites the earlier entry, so the last one in the file wins.
  origins_[new_id] = origin_id;
}

// For an id that is no copy the result refers to the argument itself, so a temporary passed in
// must not be outlived by the reference.
const std::string& CopyOrigins::origin_of(const std::string& id) const {
  auto it = origins_.find(id);
  return it == origins_.end() ? id : it->second;
}

fs::path resolve_src_pdf_path(std::string_view src_id, const fs::path& hot_root) {
  std::string text(strip(src_id));
  std::replace(text.begin(), text.end(), '\\', '/');

  if (!text.empty() && fs::path(text).is_absolute()) return fs::path(text);

  constexpr std::string_view kHot = "/hotfolder/";
  // With backslashes already turned, "C:\data\hotfolder\jobs\a.pdf" becomes "jobs/a.pdf" here.
  if (auto at = text.find(kHot); at != std::string::npos) text = text.substr(at + kHot.size());

  constexpr std::string_view kQueued = "/queued/";
  const auto queued_at = text.find(kQueued);
  if (text.starts_with("queued/") || queued_at != std::string::npos) {
    if (queued_at != std::string::npos) text = "queued/" + text.substr(queued_at + kQueued.size());
    const std::string tail = std::string("/") + kOriginalPdf;
    // "queued/ab1/" becomes "queued/ab1/original.pdf"; dropping the slashes first avoids a doubled
    // one.
    if (!ends_with(text, tail)) text = without_trailing_slashes(text) + tail;
    return normalised(hot_root / text);
  }

  if (is_bare_job_id(text))
    return normalised(hot_folder::queue_dir(hot_root) / text / kOriginalPdf);

  fs::path candidate = hot_root / without_trailing_slashes(text);
  std::error_code ec;
  // The folder test comes first because a folder may itself be called "x.pdf". Empty text has no
  // extension and so ends as original.pdf directly below the root.
  if (fs::is_directory(candidate, ec) || ascii_lower(candidate.extension().string()) != ".pdf") {
    candidate /= kOriginalPdf;
  }
  return normalised(candidate);
}

bool is_inside(const fs::path& root, const fs::path& p) {
  auto parts = [](const fs::path& x) {
    std::vector<fs::path> out;
    for (const fs::path& part : normalised(x)) {
      // A trailing slash yields an empty last component, which would make "/hot/" fail to match
      // "/hot/a".
      if (!part.empty()) out.push_back(part);
    }
    return out;
  };
  const std::vector<fs::path> r = parts(root);
  const std::vector<fs::path> q = parts(p);
  // Whole components are compared, not characters, so "/hot2/a" does not count as lying below
  // "/hot".
  return q.size() >= r.size() && std::equal(r.begin(), r.end(), q.begin());
}

}  // namespace quorvane::nesting
