#include "quorvane_tool/mods/calculate_offset_pos/calculate_offset_pos.hpp"

#include <exception>
#include <map>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/nest_source.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"

namespace quorvane::calculate_offset_pos {

namespace fs = std::filesystem;

namespace {

void say(std::string_view text) { print_line(printable_line(text)); }

// The flattened SVG of the part named `polygon_id`: the job id before the
// first "_" (a copy's id standing for its origin job), or, for an id that is
// a path, the job folder that path names. Not usable when it names no job
// or lies outside the hot folder.
struct FlattenedFile {
  fs::path path;
  fs::path pdf;  // the job's PDF, whose page the composition places
  bool usable = false;
};

FlattenedFile flattened_file_of(const std::string& polygon_id, const std::string& hotfolder,
                                const nesting::CopyOrigins& copies) {
  const std::string src = nesting::part_source_id(polygon_id);
  FlattenedFile out;
  std::string job;
  if (nesting::is_path_source(src)) {
    const fs::path pdf = nesting::resolve_src_pdf_path(src, fs::path(hotfolder));
    job = pdf.parent_path().filename().string();
    out.path = hot_folder::svg_dir(pdf.parent_path()) / (job + kFlattenedSvgSuffix);
    out.pdf = pdf;
  } else {
    job = copies.origin_of(src);
    // Built without the plain-name check, which follows: the warning names it.
    out.path =
        hot_folder::svg_dir(hot_folder::queue_dir(hotfolder) / job) / (job + kFlattenedSvgSuffix);
    out.pdf = hot_folder::queue_dir(hotfolder) / job / kOriginalPdf;
  }
  out.usable =
      is_plain_name(job) && nesting::is_inside(hotfolder.empty() ? "." : hotfolder, out.path);
  return out;
}

nesting::CopyOrigins read_copies(const fs::path& run_dir) {
  try {
    return nesting::CopyOrigins::read(run_dir / kQuantityInfoJson);
  } catch (const std::exception& e) {
    say(std::string("[Warning] Reading quantity_info.json: ") + e.what());
    return {};
  }
}

// The placed page of each source PDF, read once per run. A missing PDF
// gives none quietly (the composition leaves that part off and says so).
class PlacedPages {
 public:
  const std::optional<PlacedPage>& of(const fs::path& pdf) {
    auto it = pages_.find(pdf);
    if (it != pages_.end()) return it->second;
    std::optional<PlacedPage> page;
    std::error_code ec;
    if (fs::is_regular_file(pdf, ec)) {
      std::string why;
      page = read_placed_page(pdf, &why);
      if (!page) say("[Warning] Reading " + pdf.string() + ": " + why);
    }
    return pages_.emplace(pdf, page).first->second;
  }

 private:
  std::map<fs::path, std::optional<PlacedPage>> pages_;
};

}  // namespace

Json process_offset(const std::string& hotfolder, const std::string& nesting_uuid) {
  // An empty id names the nesting root itself.
  const fs::path run_dir = nesting_uuid.empty()
                               ? hot_folder::nesting_root(hotfolder)
                               : hot_folder::nesting_dir(hotfolder, nesting_uuid, "nesting_uuid");
  const fs::path svg_path = run_dir / kNestedResultSvg;
  const fs::path out_path = run_dir / kOffsetJson;

  say("--- Processing Nesting UUID: " + nesting_uuid + " ---");
  say("Input: " + svg_path.string());

  const NestedScan scan = parse_nested_result(svg_path);
  if (!scan.refused.empty()) {
    say("[Error] Parsing nested_result.svg: " + scan.refused);
    return 1;
  }
  if (scan.items.empty()) {
    say("No items to process or file not found.");
    if (!scan.read) return nullptr;
    // Offsets of an earlier nesting would be applied to this one's parts.
    std::error_code ec;
    if (fs::remove(out_path, ec)) say("Removed stale offset.json: " + out_path.string());
    if (ec) {
      say("[Error] Removing offset.json: " + ec.message() + ": " + out_path.string());
      return 1;
    }
    return 0;
  }

  const nesting::CopyOrigins copies = read_copies(run_dir);
  Json records = Json::array();
  PlacedPages pages;
  for (const NestedItem& item : scan.items) {
    const FlattenedFile file = flattened_file_of(item.polygon_id, hotfolder, copies);
    if (!file.usable) {
      say("[Warning] Flattened SVG not found: " + file.path.string());
      continue;
    }
    const std::optional<FlattenedOutline> outline = parse_flattened_svg(file.path);
    if (!outline) continue;
    if (!outline->unit) {
      say("[Warning] No transform metadata in " + file.path.string() +
          ": points taken at 10 pt per unit");
    }
    Offset off;
    try {
      const PageOutline placed = outline_on_page(*outline, pages.of(file.pdf));
      off = calculate_offset(placed.box_w, placed.box_h, placed.points, item.rotate);
    } catch (const std::exception& e) {
      say("[Warning] Skipping " + item.polygon_id + ": " + e.what() + " (" + file.path.string() +
          ")");
      continue;
    }
    Json record = Json::object();
    record["polygon_id"] = item.polygon_id;
    record["rotate"] = item.rotate;
    record["x"] = round_half_even(off.x, 4);
    record["y"] = round_half_even(off.y, 4);
    records.push_back(std::move(record));
    say("Calculated " + item.polygon_id + ": rotate=" + format_float(item.rotate) + ", offset=(" +
        format_fixed(off.x, 2) + ", " + format_fixed(off.y, 2) + ")");
  }

  try {
    std::error_code ec;
    fs::create_directories(run_dir.empty() ? fs::path(".") : run_dir, ec);
    if (ec) throw OSError(run_dir.string(), ec.value());
    write_file_atomic(out_path, to_json(records, JsonStyle{.ensure_ascii = true, .indent = 4}));
  } catch (const std::exception& e) {
    say(std::string("[Error] Saving JSON: ") + e.what());
    return 1;
  }
  print_line("PYMSG Saved to: " + printable_line(out_path.string()) + " ---");
  return 0;
}

// ---- The conversion type "calculate_offset_pos" ----

Json process_offset(const OffsetSettings& settings) {
  return process_offset(settings.hotfolder, settings.nesting_uuid);
}

std::span<const RequestSetting> request_settings() {
  using S = OffsetSettings;
  using settings::member;
  static const RequestSetting table[] = {
      // the setting                                request  entry (when it differs)
      {member("hotfolder", &S::hotfolder),           ""},
      {member("process_id", &S::nesting_uuid),       ""},
  };
  return table;
}

}  // namespace quorvane::calculate_offset_pos
