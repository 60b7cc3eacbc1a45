// The nesting request's run: the entry process_nesting (the run's paths,
// sheet size and offsets, then the composition and the answer).
#include "quorvane_tool/mods/creating_nest_pdf/nesting_run.hpp"

#include <cmath>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/json_read.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/creating_nest_pdf.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/imposition.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/part_source.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/sheet_composition.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/sheet_finishing.hpp"

namespace quorvane::creating_nest_pdf {

namespace fs = std::filesystem;

namespace {

// A symbolic link is not followed, so a link counts as not regular even when it points at a file.
// The error code overload makes a missing path give false rather than throw.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// Adds one offset entry under its key; ValueError for an entry that is no
// object or whose rotation is no number.
void add_offset(Json& map, Json& exact, const Json& entry) {
  if (!entry.is_object()) throw TypeError("offset entry is not an object: " + text_form(entry));
  // An entry without polygon_id reads as an empty id. An id that is no string is used in its text
  // form further down.
  const Json id = entry.value("polygon_id", Json(""));
  // Degrees, and points on a sheet of at most 14400 points.
  const double rotate = to_number_in(entry.value("rotate", Json(0)), "offsets rotate", -360.0, 360.0);
  // These two calls only check the range and drop the number, since the entry is stored as it
  // came. An x of 20000 throws here, before either map is touched, so a refused entry is in
  // neither.
  to_number_in(entry.value("x", Json(0.0)), "offsets x", -14400.0, 14400.0);
  to_number_in(entry.value("y", Json(0.0)), "offsets y", -14400.0, 14400.0);
  const std::string part = nesting::part_source_id(id.is_string() ? id.get<std::string>() : text_form(id));
  // One entry goes into two maps, under a key from offset_key and one from exact_offset_key.
  // Assignment lets a later entry with the same key replace an earlier one, so the count logged by
  // process_nesting can be lower than the number of entries given.
  map[offset_key(part, rotate)] = entry;
  exact[exact_offset_key(part, rotate)] = entry;
}

// The finished sheet in millimetres, with the padding of both sides already added.
struct SheetSize {
  double w_mm = 0, h_mm = 0;
};

// Divides the viewBox by the ratio to get points, converts to millimetres and adds the padding
// twice. A width of 720 at ratio 0.5 gives 1440 pt, which is 508 mm, and padding 5 makes it 518
// mm. Faults other than a number that is not finite are logged and give no size.
std::optional<SheetSize> sheet_size(const fs::path& svg, double ratio, double padding) {
  try {
    const ViewBox vb = parse_viewbox(svg);
    // Floating-point division by zero would not throw by itself but give inf or nan, so zero is
    // turned into an exception here and ends in the handler that returns no size.
    if (!(ratio != 0)) throw ValueError("float division by zero");
    const double cw = vb.width / ratio, ch = vb.height / ratio;
    const double cw_mm = cw / kPointsPerMm, ch_mm = ch / kPointsPerMm;
    SheetSize s{cw_mm + 2 * padding, ch_mm + 2 * padding};
    log_diagnostic("[Auto-Size] SVG ViewBox (pt): " + format_fixed(vb.width, 2) + " x " + format_fixed(vb.height, 2));
    log_diagnostic("[Auto-Size] Content (pt): " + format_fixed(cw, 2) + " x " + format_fixed(ch, 2) +
         " (ratio=" + format_float(ratio) + ")");
    log_diagnostic("[Auto-Size] Content (mm): " + format_fixed(cw_mm, 2) + " x " + format_fixed(ch_mm, 2));
    log_diagnostic("[Auto-Size] Padding: " + format_float(padding) + "mm * 2");
    log_diagnostic("[Auto-Size] Calculated Sheet: " + format_fixed(s.w_mm, 2) + " x " + format_fixed(s.h_mm, 2) + " mm");
    return s;
  } catch (const NotFiniteError&) {
    // This handler has to stand before the one for std::exception, which would otherwise reduce
    // the reason to a log line and an empty size.
    throw;  // the host is told why
  } catch (const std::exception& e) {
    log_diagnostic(std::string("[Auto-Size] Failed to calculate size from SVG: ") + e.what());
    // An empty size does not end the run at this point; process_nesting turns it into a ValueError
    // later.
    return std::nullopt;
  }
}

// A failing request's answer line: success false and the reason.
void answer_failure(const std::string& error) {
  Json line = Json::object();
  line["success"] = false;
  line["error"] = error;
  write_result(line);
}

}  // namespace

// The output path is returned even when the SVG is absent, because process_nesting takes the run
// folder for its error message from it.
std::pair<std::optional<fs::path>, fs::path> guess_paths(const std::string& process_id,
                                                          const fs::path& hotfolder) {
  const fs::path run = hot_folder::nesting_dir(hotfolder, process_id, "process_id");
  const fs::path svg = run / kNestedResultSvg;
  return {regular_file(svg) ? std::optional<fs::path>(svg) : std::nullopt, run / kNestedPdf};
}

// Walks each list of the report once, building the JSON entries and the readable names side by
// side. The sentences of the error text are joined with "; ", so two kinds of fault read like "1
// part(s) left off the sheet (skipped 1, failed 0): a; 1 part(s) under registration marks: b (m)".
Json incomplete_sheet_answer(const CompositionReport& report, const fs::path& out_pdf_path) {
  std::size_t failed = 0;
  Json left_off = Json::array();
  std::string names;
  for (const LeftOffPart& l : report.left_off) {
    // The list holds both skipped and failed parts. Only the failed ones are counted, and the
    // skipped number is the rest, so the two always add up to the list's size.
    if (l.failed) ++failed;
    left_off.push_back({{"index", l.index}, {"part", l.part}, {"reason", l.reason}});
    names += (names.empty() ? "" : ", ") + l.part;
  }
  Json under = Json::array();
  std::string marked;
  for (const MarkedPart& m : report.under_marks) {
    under.push_back({{"index", m.index}, {"part", m.part}, {"mark", m.mark}});
    marked += (marked.empty() ? "" : ", ") + m.part + " (" + m.mark + ")";
  }
  std::string error;
  if (!report.left_off.empty()) {
    error = std::to_string(report.left_off.size()) + " part(s) left off the sheet (skipped " +
            std::to_string(report.left_off.size() - failed) + ", failed " +
            std::to_string(failed) + "): " + names;
  }
  if (!report.under_marks.empty()) {
    error += (error.empty() ? "" : "; ") + std::to_string(report.under_marks.size()) +
             " part(s) under registration marks: " + marked;
  }
  Json off = Json::array();
  std::string outside;
  for (const OffSheetPart& o : report.off_sheet) {
    const Box& e = o.extent;
    // The extent is written as min x, min y, max x, max y, rounded to three decimals.
    off.push_back({{"index", o.index},
                   {"part", o.part},
                   {"extent", Json::array({round_half_even(e.min_x, 3), round_half_even(e.min_y, 3),
                                           round_half_even(e.max_x, 3), round_half_even(e.max_y, 3)})}});
    outside += (outside.empty() ? "" : ", ") + o.part;
  }
  if (!report.off_sheet.empty()) {
    error += (error.empty() ? "" : "; ") + std::to_string(report.off_sheet.size()) +
             " part(s) off the sheet: " + outside;
  }
  Json off_outline = Json::array();
  std::string moved;
  for (const OffOutlinePart& o : report.off_outline) {
    // JSON has no form for inf or nan, so a distance that is not finite becomes null; a finite one
    // is rounded to two decimals, 1.234 to 1.23.
    off_outline.push_back(
        {{"index", o.index},
         {"part", o.part},
         {"distance", std::isfinite(o.distance) ? Json(round_half_even(o.distance, 2)) : Json(nullptr)}});
    moved += (moved.empty() ? "" : ", ") + o.part + " (index " + std::to_string(o.index) + ", " +
             format_fixed(o.distance, 2) + " pt)";
  }
  // The text for parts off their outline already says that nothing was written. The other branch
  // says so for a sheet left unwritten without such parts, and the else keeps the statement from
  // appearing twice.
  if (!report.off_outline.empty()) {
    error += (error.empty() ? "" : "; ") + std::to_string(report.off_outline.size()) +
             " part(s) whose cut line is not on its nested outline (more than " +
             format_float(kOutlineTolPt) + " pt): " + moved + "; nothing was written";
  } else if (!report.written) {
    error += "; the sheet was not finished and nothing was written";
  }
  Json line = Json::object();
  line["success"] = false;
  // Whether a file is listed depends on the report's written flag alone: a sheet that lacks parts
  // can still have been written, and is then named here although success is false.
  line["files"] = report.written ? Json::array({out_pdf_path.string()}) : Json::array();
  line["placed"] = report.placed;
  line["skipped"] = report.left_off.size() - failed;
  line["failed"] = failed;
  line["error"] = error;
  line["left_off"] = left_off;
  line["under_marks"] = under;
  line["off_sheet"] = off;
  line["off_outline"] = off_outline;
  return line;
}

// Runs the steps in order: paths, finishing settings, sheet size, offsets, parts, checks on the
// parts, composition. Each failing way out writes a result line and returns 1; a complete sheet
// returns 0 without a result line from this function.
int process_nesting(const NestingParams& params) {
  try {
    const fs::path hot = params.hotfolder;
    auto [svg, out_pdf] = guess_paths(params.process_id, hot);
    if (!svg) {
      log_diagnostic("오류: SVG 파일을 찾지 못했습니다. (process_id=" + params.process_id + ")");
      answer_failure("nested_result.svg not found in the run folder: " +
                     out_pdf.parent_path().string());
      return 1;
    }
    // Checked before the SVG and the offsets are read, so settings refused here stop the request
    // before that work is done.
    if (params.finishing()) check_finishing_settings(params.finalize);
    const std::optional<SheetSize> size = sheet_size(*svg, params.ratio, params.padding);

    Json offsets = Json::object();
    Json exact_offsets = Json::object();
    const fs::path offset_json = svg->parent_path() / kOffsetJson;
    // Offsets in the request win over offset.json; the file is read only when the request holds no
    // array or an empty one. A bad entry in the request fails the whole run, since nothing catches
    // it before the outer handler.
    if (params.offsets_data.is_array() && !params.offsets_data.empty()) {
      for (const Json& e : params.offsets_data) add_offset(offsets, exact_offsets, e);
      log_diagnostic("[process_nesting] Loaded " + std::to_string(offsets.size()) +
           " offsets from args (direct)");
    } else if (regular_file(offset_json)) {
      // Unlike offsets from the request, a fault in the file is only logged, and the run goes on
      // with the entries added up to that point.
      try {
        const Json data = parse_json(read_regular_file(offset_json));
        if (!data.is_array()) throw TypeError("offset.json is not a list");
        for (const Json& e : data) add_offset(offsets, exact_offsets, e);
        log_diagnostic("[process_nesting] Loaded " + std::to_string(offsets.size()) + " offsets from " +
             offset_json.string());
      } catch (const std::exception& e) {
        log_diagnostic(std::string("[process_nesting] Failed to load offset.json: ") + e.what());
      }
    }

    log_diagnostic("\n" + std::string(60, '='));
    log_diagnostic("SVG: " + svg->string());
    log_diagnostic("pdf out: " + out_pdf.string());
    // The missing size becomes a failure only here, after the paths have been logged.
    if (!size) throw ValueError("sheet size could not be computed from the SVG");
    log_diagnostic("sheet size(mm): " + format_float(size->w_mm) + " x " + format_float(size->h_mm) +
         ", ratio=" + format_float(params.ratio));
    log_diagnostic(std::string(60, '=') + "\n");

    std::vector<std::string> warnings;
    CompositionParams c;
    // Copies the whole SheetSettings base in one assignment, so a setting added to that base
    // reaches the composition without a line of its own. The fields set below are the ones the
    // base does not bring.
    static_cast<SheetSettings&>(c) = params;
    // Passing the list selects the reading that leaves out a part whose attribute does not parse.
    // Such parts are missing from c.parts, so the indices below count only the parts that were
    // read.
    c.parts = parse_svg_nesting(*svg, &warnings);
    for (const std::string& w : warnings) log_diagnostic("[creating_nest_pdf] warning: 부품 건너뜀 " + w);
    // A result without parts would give a sheet of marks only.
    if (c.parts.empty()) {
      throw ValueError("nested_result.svg holds no part: nothing to place (" + svg->string() + ")");
    }
    // Every placed piece has an id of its own (copies of an ordered
    // quantity get new ones): an id given twice would print a part twice.
    std::map<std::string, std::size_t> first_seen;
    std::string repeated;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      if (c.parts[i].points.empty()) continue;  // the group form names sources, not pieces
      // Ids that differ only in surrounding white space count as the same piece.
      const std::string id(strip(c.parts[i].src_path));
      // emplace keeps the entry already there, so each repeat is reported against the first use:
      // ids a, b, a, a give the index pairs 0 and 2, then 0 and 3.
      auto [it, fresh] = first_seen.emplace(id, i);
      if (!fresh) {
        repeated += (repeated.empty() ? "" : ", ") + quote_text(id) + " (index " +
                    std::to_string(it->second) + " and " + std::to_string(i) + ")";
      }
    }
    if (!repeated.empty()) {
      throw ValueError("nested_result.svg gives a part id more than once, which would print the part twice: " +
                       repeated);
    }
    // Only a turn and a move are placed: a part nested scaled or mirrored
    // would land elsewhere than its outline, so the result is refused.
    std::string unplaceable;
    // The faults are gathered before throwing, so that one answer names every part that cannot be
    // placed. Pre-transformed parts carry the identity matrix here.
    for (const NestPart& part : c.parts) {
      if (const std::optional<std::string> why = placing_fault(part.placing)) {
        unplaceable += (unplaceable.empty() ? "" : ", ") + quote_text(part.src_path) + ": " + *why;
      }
    }
    if (!unplaceable.empty()) {
      throw ValueError(
          "nested_result.svg places parts with more than a turn and a move, which cannot be "
          "placed as nested: " + unplaceable);
    }
    c.svg_path = *svg;
    c.out_pdf_path = out_pdf;
    c.sheet_w_mm = size->w_mm;
    c.sheet_h_mm = size->h_mm;
    c.hotfolder = hot;
    c.offsets = offsets;
    c.exact_offsets = exact_offsets;
    const CompositionReport report = create_nested_pdf(c);
    if (report.written) log_diagnostic("PYMSG " + out_pdf.string());
    // Written and complete are separate questions: an incomplete sheet returns 1 with the detailed
    // answer even when its PDF exists.
    if (!report.complete()) {
      const Json answer = incomplete_sheet_answer(report, out_pdf);
      log_diagnostic("경고: " + answer["error"].get<std::string>());
      write_result(answer);
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    // Exceptions from the steps above end here, also the NotFiniteError that sheet_size passes on,
    // and their text becomes the error of the answer line.
    log_diagnostic(std::string("예외: ") + e.what());
    print_stack_trace(e);
    answer_failure(e.what());
    return 1;
  }
}

}  // namespace quorvane::creating_nest_pdf
