// The bins of a nesting result, one PDF each.

#include "quorvane_tool/mods/nest_pdf/bin_sheet.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/page_size.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/nest_pdf/nest_pdf.hpp"
#include "quorvane_tool/mods/nest_pdf/placement_math.hpp"
#include "quorvane_tool/mods/nest_pdf/sheet_numbers.hpp"
#include "quorvane_tool/mods/nest_pdf/source_layers.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/source_documents.hpp"

namespace quorvane::nest_pdf {

namespace fs = std::filesystem;

namespace {

void log_diagnostic(const std::string& text) { log_line("[nest_pdf] " + text); }

// One part ready to draw.
struct PlacedForm {
  // page_text appends the form name, Do and a closing Q, so this text must leave exactly one q
  // open.
  std::string transform;
  // Points at what BinLayers::prepare returned, so it must stay valid until page_text has run,
  // also across later prepare calls. write() keeps the BinLayers alive that long.
  const LayerInfo* info;
};

// Totals over all bins of a run. A skipped part had no job id, no source file or no page; a failed
// one threw.
struct Counts {
  long placed = 0, skipped = 0, failed = 0;
  long lost() const { return skipped + failed; }
};

// Groups the parts' forms by layer (layers in order of first appearance,
// parts in placement order within each), then the whole-page parts.
std::string page_text(const std::vector<PlacedForm>& parts) {
  // The vector keeps the order of first appearance and `index` finds a key's position in it. If
  // part 1 has forms A and B and part 2 has B and C, the groups come out as A, B, C, with B
  // drawing part 1 before part 2.
  std::vector<std::pair<std::string, std::string>> groups;  // order key, text
  std::map<std::string, std::size_t> index;
  std::string whole;
  for (const PlacedForm& part : parts) {
    // Parts without layers are collected apart and appended last, so they paint over the layered
    // content.
    if (!part.info->has_ocg) {
      whole += part.transform + pdf::name_token(part.info->xobj_name) + " Do\nQ\n";
      continue;
    }
    for (const PieceForm& form : part.info->forms) {
      auto [it, fresh] = index.emplace(form.order_key, groups.size());
      if (fresh) {
        // The layer is opened once, when its group starts. A form with an empty layer_key gets no
        // BDC and is drawn outside any layer.
        groups.emplace_back(form.order_key, form.layer_key.empty()
                                                ? std::string()
                                                : "/OC " + pdf::name_token(form.layer_key) + " BDC\n");
      }
      groups[it->second].second += part.transform + pdf::name_token(form.xobj_name) + " Do\nQ\n";
    }
  }
  std::string text;
  for (auto& [key, body] : groups) {
    text += body;
    // A prefix test: groups whose key starts with "#u" get no EMC. These must be the same groups
    // that got no BDC above, or the marked content would be unbalanced.
    if (key.rfind("#u", 0) != 0) text += "EMC\n";
  }
  return text + whole;
}

// The job id of a placement; empty when it has none.
std::string placement_job_id(const Json& placement) {
  if (!placement.is_object()) throw TypeError("placement must be an object, not " + type_name_of(placement));
  Json meta = get_arg(placement, "sourceMetadata", Json::object());
  if (!meta.is_object()) throw TypeError("sourceMetadata must be an object, not " + type_name_of(meta));
  Json job = get_arg(meta, "job_id", "");
  // An absent or empty id returns before the type test, so place() counts the part as skipped. A
  // non-empty id of another type throws and is counted as failed.
  if (!is_truthy(job)) return {};
  if (!job.is_string()) throw TypeError("job_id must be text, not " + type_name_of(job));
  return job.get<std::string>();
}

// Writes the bins of one run. The source documents are shared by all bins, so a PDF used in
// several of them need not be opened again, while layers and resources are built anew for each
// output. The Sheet is held by reference and must outlive the writer.
class BinWriter {
 public:
  BinWriter(const Sheet& sheet, const fs::path& hot) : sheet_(sheet), hot_(hot) {}

  // Writes one bin to `target`; adds to `counts`.
  void write(const std::string& bin_key, const Json& placements, const fs::path& target, Counts& counts);

  void close() { sources_.close(); }

 private:
  void place(const Json& placement, std::size_t idx, BinLayers& layers,
             std::vector<PlacedForm>& parts, Counts& counts);

  const Sheet& sheet_;
  fs::path hot_;
  pdf::SourceDocuments sources_;  // open until the last bin is saved
};

// Turns one placement into a PlacedForm at the end of `parts`. The numbers are read before the
// empty id is handled, so a part with no id and an unreadable x counts as failed, not skipped.
void BinWriter::place(const Json& placement, std::size_t idx, BinLayers& layers,
                      std::vector<PlacedForm>& parts, Counts& counts) {
  std::string job_id = placement_job_id(placement);
  double x = to_number(get_arg(placement, "x", 0));
  double y = to_number(get_arg(placement, "y", 0));
  double deg = to_number(get_arg(placement, "deg", 0));
  if (job_id.empty()) {
    log_diagnostic("⚠ Part " + std::to_string(idx) + ": job_id 없음");
    ++counts.skipped;
    return;
  }
  std::optional<fs::path> source_path = find_source_pdf(job_id, hot_);
  if (!source_path) {
    log_diagnostic("⚠ PDF 없음: " + job_id.substr(0, 8) + "...");
    ++counts.skipped;
    return;
  }
  std::string key = source_path->string();
  // The number of open documents before and after tells whether this call really opened the file,
  // so a reused source is not logged as loaded again.
  std::size_t opened = sources_.size();
  QPDF& source = sources_.open(*source_path);
  if (sources_.size() > opened) log_diagnostic("로드: " + source_path->filename().string());
  const std::vector<QPDFObjectHandle>& pages = source.getAllPages();
  if (pages.empty()) {
    log_diagnostic("⚠ Part " + std::to_string(idx) + ": 페이지 없음");
    ++counts.skipped;
    return;
  }
  // Only the first page of the source is used. The path serves as the key that identifies the
  // source to BinLayers.
  const LayerInfo& info = layers.prepare(source, pages.front(), key);
  auto [left, bottom, right, top] = info.bbox;
  // Sheet units become points per axis: with an offset of 10 pt, 2 pt per unit and x = 20, nx is
  // 50. The vertical offset is not yet in ny; it is added in the call below.
  double nx = sheet_.off_x_pt + x * sheet_.pt_per_u_x;
  double ny = y * sheet_.pt_per_u_y;
  PartPlacement p = place_part(left, bottom, right, top, deg, nx, ny + sheet_.off_y_pt, sheet_.height_pt,
                               sheet_.top_left);
  parts.push_back(PlacedForm{transform_open(p, left, bottom, right, top), &info});
  // Counted only once the part is in the list, so a throw in the steps above adds to `failed`
  // alone.
  ++counts.placed;
  log_diagnostic("Part " + std::to_string(idx) + ": deg=" + format_fixed(deg, 1) + ", aabb_tl_pdf=(" +
       format_fixed(p.tl_x, 2) + "," + format_fixed(p.tl_y, 2) + "), center_pdf=(" + format_fixed(p.center_x, 2) +
       "," + format_fixed(p.center_y, 2) + ")");
}

void BinWriter::write(const std::string& bin_key, const Json& placements, const fs::path& target,
                      Counts& counts) {
  if (!placements.is_array()) {
    throw TypeError("bin " + bin_key + " must be a list of placements, not " + type_name_of(placements));
  }
  log_diagnostic("Bin " + bin_key + ": " + std::to_string(placements.size()) + "개 파트");
  // Outside the per-part try, so a bad sheet size ends the whole run before a document is created.
  check_page_size(sheet_.width_pt, sheet_.height_pt);
  std::shared_ptr<QPDF> out = pdf::new_document();
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", pdf::name("/Page"));
  page.replaceKey("/MediaBox", pdf::array_of({0.0, 0.0, sheet_.width_pt, sheet_.height_pt}));
  page.replaceKey("/Resources", resources);
  // An empty stream gives the page valid content even when no part is placed; it is replaced later
  // only if there is text.
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(out.get(), ""));
  QPDFPageDocumentHelper(*out).addPage(QPDFPageObjectHelper(out->makeIndirectObject(page)), false);
  // Fetched again from the document, so that the layers and the content go into the page as it was
  // stored.
  page = QPDFPageDocumentHelper(*out).getAllPages().front().getObjectHandle();
  resources = page.getKey("/Resources");

  BinLayers layers(*out, resources);
  std::vector<PlacedForm> parts;
  for (std::size_t idx = 0; idx < placements.size(); ++idx) {
    // Outside the try on purpose: an interrupt must end the run and not be counted as one failed
    // part.
    check_interrupt();
    // One bad part costs only itself; the others are still placed and the bin is still saved.
    try {
      place(placements[idx], idx, layers, parts, counts);
    } catch (const std::exception& e) {
      log_diagnostic("⚠ Part " + std::to_string(idx) + " 오류: " + e.what());
      print_stack_trace(e);
      ++counts.failed;
    }
  }
  // Built after the loop because grouping by layer needs the forms of all parts.
  std::string text = page_text(parts);
  if (!text.empty()) pdf::replace_content(*out, page, text);
  std::vector<QPDFObjectHandle> groups = layers.groups();
  if (!groups.empty()) {
    pdf::set_oc_properties(*out, groups);
    log_diagnostic("OCG 레이어 " + std::to_string(groups.size()) + "개 등록");
  }
  pdf::save_atomic(*out, target);
}

// Used for every outcome, so the host finds the same keys in success and error lines; error lines
// add `error` to them.
Json result_line(bool success, const std::vector<std::string>& files, std::size_t bin_count,
                 const Counts& counts) {
  Json line = Json::object();
  line["success"] = success;
  line["files"] = files;
  line["bin_count"] = bin_count;
  line["placed"] = counts.placed;
  line["skipped"] = counts.skipped;
  line["failed"] = counts.failed;
  return line;
}

}  // namespace

// Returns 0 when every placement was drawn or there were no bins, else 1. A standard exception
// inside the try becomes an error line and does not reach the caller.
int create_nested_pdf_v2(const Json& nesting_result, const fs::path& output_dir, const fs::path& hotfolder_base,
                         const std::string& job_id_arg) {
  // Declared outside the try so that the error line can still list the files and counts reached
  // before the failure.
  std::vector<std::string> generated;
  Counts counts;
  std::size_t bin_count = 0;
  std::vector<std::string> incomplete;
  try {
    fs::create_directories(output_dir);
    if (!nesting_result.is_object()) {
      throw TypeError("nesting result must be an object, not " + type_name_of(nesting_result));
    }
    Sheet sheet = sheet_numbers(nesting_result);
    std::string job_id = job_id_arg;
    // The argument wins over the result's own job_id; "nested" is the last resort.
    if (job_id.empty()) job_id = text_form(get_arg(nesting_result, "job_id", "nested"));
    log_diagnostic("작업 ID: " + job_id);
    log_diagnostic("시트: " + format_fixed(sheet.width_mm, 1) + "x" + format_fixed(sheet.height_mm, 1) + "mm");

    Json bins = get_arg(nesting_result, "bins", Json::object());
    // Tested before the type, so an empty list passes as "no bins" too: a success with no files.
    if (!is_truthy(bins)) {
      log_diagnostic("경고: bins가 비어있습니다.");
      print_line(to_json(result_line(true, generated, 0, counts)));
      return 0;
    }
    if (!bins.is_object()) throw TypeError("bins must be an object, not " + type_name_of(bins));
    bin_count = bins.size();

    BinWriter writer(sheet, hotfolder_base);
    std::set<fs::path> used;
    for (auto it = bins.begin(); it != bins.end(); ++it) {
      check_interrupt();
      std::string stem = bin_file_part(job_id) + "_bin_" + bin_file_part(it.key());
      // If three keys all reduce to the stem J_bin_1, the files are J_bin_1.pdf, J_bin_1-2.pdf and
      // J_bin_1-3.pdf. Only names of this run are compared, not files already on disk.
      fs::path target = output_dir / (stem + ".pdf");
      // Two keys that reduce to one file name must not overwrite each other.
      for (int k = 2; used.count(target); ++k) target = output_dir / (stem + "-" + std::to_string(k) + ".pdf");
      // The counts run across bins, so a bin is incomplete when the total grew during its own
      // write: 2 before and 3 after lists it.
      long lost_before = counts.lost();
      // An exception that leaves write() skips the remaining bins; those saved earlier stay in
      // `generated`.
      writer.write(it.key(), it.value(), target, counts);
      used.insert(target);
      generated.push_back(target.string());
      log_diagnostic("✔ 저장: " + target.filename().string());
      if (counts.lost() > lost_before) incomplete.push_back(it.key());
    }
    // Only after the last bin is saved, since the outputs draw on the source documents until then.
    writer.close();
    log_diagnostic("✔ 완료! " + std::to_string(generated.size()) + "개 PDF");
    if (!incomplete.empty()) {
      std::string keys;
      for (const std::string& k : incomplete) keys += (keys.empty() ? "" : ", ") + k;
      std::string message = std::to_string(counts.lost()) + " placement(s) not placed (skipped " +
                            std::to_string(counts.skipped) + ", failed " + std::to_string(counts.failed) +
                            ") in bins: " + keys;
      log_diagnostic("경고: " + message);
      // The files were written and are listed, yet the run counts as failed, so that missing parts
      // are not overlooked.
      Json line = result_line(false, generated, bin_count, counts);
      line["error"] = message;
      line["incomplete_bins"] = incomplete;
      print_line(to_json(line));
      return 1;
    }
    print_line(to_json(result_line(true, generated, bin_count, counts)));
    return 0;
  } catch (const std::exception& e) {
    log_diagnostic(std::string("오류: ") + e.what());
    print_stack_trace(e);
    // bin_count is still 0 here when the failure came before the bins were counted.
    Json line = result_line(false, generated, bin_count, counts);
    line["error"] = e.what();
    print_line(to_json(line));
    return 1;
  }
}

}  // namespace quorvane::nest_pdf
