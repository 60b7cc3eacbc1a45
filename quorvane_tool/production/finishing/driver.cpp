/*
 * Turns one placed page into a print PDF, a laser cut PDF and a preview that reach their final
 * names only when the caller commits them. Settings are checked first, then both documents are
 * built in memory, compared, stamped with a shared run id and saved to temporary files, which are
 * reopened and checked again. FinishedSet owns those temporaries from the moment they are staged,
 * so an exception at any later step removes them. Some findings stop the run, while others only go
 * into the report and the log.
 */
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/finishing.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/output_intent.hpp"
#include "quorvane_tool/pdf/pdfx.hpp"
#include "quorvane_tool/platform/random_id.hpp"
#include "quorvane_tool/production/finishing/cut_pdf.hpp"
#include "quorvane_tool/production/finishing/cut_preview.hpp"
#include "quorvane_tool/production/finishing/driver.hpp"
#include "quorvane_tool/production/finishing/print_marks.hpp"
#include "quorvane_tool/production/finishing/print_page_build.hpp"

namespace quorvane::production::finishing {

namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& issues) {
  std::string out;
  for (std::size_t i = 0; i < issues.size(); ++i) out += (i ? "; " : "") + issues[i];
  return out;
}

std::vector<double> box_numbers(QPDFObjectHandle box) {
  if (!box.isArray()) throw KeyError("/MediaBox");
  std::vector<double> out;
  for (int i = 0; i < box.getArrayNItems(); ++i) {
    QPDFObjectHandle v = box.getArrayItem(i);
    // A non-number throws instead of being skipped, as a dropped entry would shift the numbers
    // after it.
    if (!v.isNumber()) throw TypeError("page box entry is not a number");
    out.push_back(v.getNumericValue());
  }
  return out;
}

// Marks a finished PDF with the run that wrote it.
void stamp_run_id(QPDF& doc, const std::string& run_id) {
  QPDFObjectHandle trailer = doc.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (!info.isDictionary()) {
    // PDF requires the trailer's /Info to be an indirect reference, so a new dictionary is made as
    // an object of its own. An existing one keeps its other entries.
    info = doc.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
  }
  info.replaceKey(RUN_ID_KEY, pdf::text(run_id));
}

// Images and shadings are art, never a cut line: a cut layer that holds
// them is a print layer taken for the cut layer, and the laser would cut
// along the art.
void check_cut_layer_holds_cuts(const Json& cut_report, const FinalizeOptions& opts) {
  const Json skipped = cut_report.value("skipped", Json::object());
  std::string what;
  // Skipped text is left out of this list on purpose of the rule above: it is counted in the
  // report but does not fail the run. With two images and one shading, the message lists "image 2,
  // shading 1".
  for (const char* key : {"image", "inline_image", "shading"}) {
    if (skipped.contains(key)) what += (what.empty() ? "" : ", ") + std::string(key) + " " + text_form(skipped[key]);
  }
  if (what.empty()) return;
  throw RuntimeError("칼선 PDF 에 칼선이 아닌 그림이 들어감: 칼선 레이어 '" + opts.cut_layer + "' 에 " + what +
                     " — layers 의 칼선 레이어(fixed: true)를 확인");
}

}  // namespace

// The staged files themselves; each removes its temporary unless committed.
struct FinishedSet::Files {
  Files(const fs::path& print, const fs::path& cut, fs::path preview)
      : print_file(print), cut_file(cut), preview_path(std::move(preview)) {}
  StagedFile print_file;
  StagedFile cut_file;
  // Stays empty until a preview has been drawn; commit() reads that as a run without one and
  // removes the older file at preview_path.
  std::optional<StagedFile> preview_file;
  fs::path preview_path;
};

// The special members are defined here, where Files is a complete type; the header only declares
// it, and unique_ptr needs the full type to delete it.
FinishedSet::FinishedSet() noexcept = default;
FinishedSet::FinishedSet(std::unique_ptr<Files> files) noexcept : files_(std::move(files)) {}
FinishedSet::FinishedSet(FinishedSet&& other) noexcept = default;
FinishedSet& FinishedSet::operator=(FinishedSet&& other) noexcept {
  // Without this test, a self-assignment would discard the very files it is meant to keep.
  // Otherwise the set's own staged files are removed before it takes over the other's.
  if (this != &other) {
    discard();
    files_ = std::move(other.files_);
  }
  return *this;
}
FinishedSet::~FinishedSet() { discard(); }

void FinishedSet::commit() {
  if (!files_) throw ValueError("the finished set was already committed or discarded");
  // Taken first: whatever a failed rename leaves staged goes with it.
  const std::unique_ptr<Files> files = std::move(files_);
  files->print_file.commit();
  files->cut_file.commit();
  if (files->preview_file) {
    files->preview_file->commit();
  } else {
    // An older preview would show another run's cut line.
    std::error_code ec;
    // The error code form does not throw: by now both PDFs are in place, and usually there is no
    // older preview to remove.
    fs::remove(files->preview_path, ec);
  }
}

// Destroying Files removes whatever was not committed. On an empty set this does nothing, so the
// destructor can call it after commit().
void FinishedSet::discard() noexcept { files_.reset(); }

UsableSettings check_usable_settings(const FinalizeOptions& opts, bool name_keys) {
  // Runs one check and, when asked, puts the request's key before its message. A project Error
  // keeps its type name, so callers can still tell the kinds apart; other standard exceptions
  // become a RuntimeError.
  auto named = [&](const char* key, const auto& step) {
    if (!name_keys) return step();
    try {
      return step();
    } catch (const Error& e) {
      throw Error(e.type_name(), std::string(key) + ": " + e.what());
    } catch (const std::exception& e) {
      throw RuntimeError(std::string(key) + ": " + e.what());
    }
  };
  UsableSettings s;
  s.output_profile = named("outputProfile", [&] {
    return pdf::load_cmyk_profile(opts.output_profile_path, opts.output_profile_sha256);
  });
  s.srgb_path = named("srgbProfilePath", [&] { return pdf::check_srgb_profile(opts.srgb_profile_path); });
  named("layers", [&] {
    check_layer_settings(opts);
    return 0;
  });
  return s;
}

// The order matters: whatever can be refused from the settings or in memory is refused before a
// temporary file exists. The page and its document are changed in place, so a caller cannot take
// them as untouched after a failure.
StagedOutputs stage_qv_outputs(QPDF& pdf, QPDFObjectHandle page, const FinalizeOptions& opts,
                               const fs::path& print_path, const fs::path& cut_path, const std::string& title) {
  const auto [profile, srgb_path] = check_usable_settings(opts);

  PlacedPage placed = parse_placed_page(page);
  // The white areas under the register marks are tested against the placed parts before the page
  // is built; without marks there is nothing to test.
  if (opts.white_under_enabled && placed.marks && !placed.marks->empty()) {
    check_white_clear_of_parts(placed, opts,
                               white_under_shapes(register_marks(*placed.marks), opts.white_under_size_mm));
  }
  auto [report, cut_items] = build_print_page(pdf, page, placed, opts);
  report["parts"] = placed.parts.size();
  const std::vector<double> media = box_numbers(page.getKey("/MediaBox"));
  // A page without a TrimBox is treated as trimmed at its MediaBox. Both boxes go to the cut PDF,
  // which has to match the print page.
  const std::vector<double> trim = page.hasKey("/TrimBox") ? box_numbers(page.getKey("/TrimBox")) : media;
  auto [cut, cut_report] = build_cut_pdf(cut_items, placed.marks, media, trim, opts);
  check_cut_layer_holds_cuts(cut_report, opts);
  report["cut_pdf"] = cut_report;
  report["pruned"] = pdf::prune_unused_resources(pdf, page);
  report["default_rgb"] = pdf::apply_default_rgb(pdf, page, srgb_path);
  Json intent = pdf::make_pdfx4(pdf, page, title + " (print)", profile, opts.output_profile_description);
  intent["description"] = opts.output_profile_description;
  intent["path"] = opts.output_profile_path;
  report["output_intent"] = intent;
  report["srgb_profile"] = srgb_path;

  // Compares the documents in memory first, so a mismatch ends the run before anything is written.
  // The same comparison after saving covers what the files really hold.
  std::vector<std::string> before = check_same_geometry(pdf, *cut);
  if (!before.empty()) throw RuntimeError("인쇄/칼선 PDF 크기·원점 불일치(저장 전): " + joined(before));

  // A bare file name has an empty parent path, and then there is no directory to create.
  if (!print_path.parent_path().empty()) fs::create_directories(print_path.parent_path());
  const std::string run_id = platform::random_uuid_hex();
  // Both stamps must come before the saves below, and the preview later gets the same id, so the
  // three files can be matched to one run.
  stamp_run_id(pdf, run_id);
  stamp_run_id(*cut, run_id);
  report["run_id"] = run_id;
  // Each file staged beside its target (removed unless committed) and
  // flushed to disk before any is renamed.
  const fs::path preview_path = cut_path.parent_path() / kNestedCutPreviewSvg;
  auto files = std::make_unique<FinishedSet::Files>(print_path, cut_path, preview_path);
  StagedFile& print_file = files->print_file;
  StagedFile& cut_file = files->cut_file;
  std::optional<StagedFile>& preview_file = files->preview_file;
  pdf::SaveOptions save;
  save.min_version = "1.6";
  pdf::save_staged(pdf, print_file, save);
  pdf::save_staged(*cut, cut_file, save);
  {
    // The checks read the temporary files back instead of trusting the documents in memory. The
    // block ends both readers before the set is handed over for renaming.
    std::shared_ptr<QPDF> print_back = pdf::open_document(print_file.temp_path());
    std::shared_ptr<QPDF> cut_back = pdf::open_document(cut_file.temp_path());
    std::vector<std::string> after = check_same_geometry(*print_back, *cut_back);
    if (!after.empty()) throw RuntimeError("인쇄/칼선 PDF 크기·원점 불일치(저장 후): " + joined(after));
    report["pdfx4_issues"] = pdf::check_pdfx4(*print_back);
    // A cut separation may go by a configured name, the cut layer's name or one of the known
    // names, so all three sources are searched.
    std::vector<std::string> names = opts.cutline_names;
    names.push_back(opts.cut_layer);
    names.insert(names.end(), std::begin(kKnownCutNames), std::end(kKnownCutNames));
    const std::vector<std::string> separations = pdf::find_named_separations(*print_back, names);
    report["print_cut_separations"] = separations;
    // A print file that still defines a cut separation gives a cut plate
    // at the RIP (empty or not): it is no finished print file.
    if (!separations.empty()) throw RuntimeError("인쇄 PDF 에 칼선 별색이 정의되어 남음: " + joined(separations));
    // Issues of the cut PDF are reported and logged but do not throw here, unlike a geometry
    // mismatch or a leftover separation.
    auto [cut_issues, cut_summary] = check_cut_pdf(*cut_back, opts);
    report["cut_pdf"]["summary"] = cut_summary;
    report["cut_pdf_issues"] = cut_issues;
  }
  Json preview = nullptr;
  std::string preview_svg;
  try {
    // Drawn from the saved cut file, so the preview shows what the laser will get. A failure here
    // is logged and leaves the preview null, because the PDFs do not depend on it.
    auto [svg, stats] = cut_preview_svg(cut_file.temp_path(), run_id);
    preview_svg = std::move(svg);
    preview = Json::object();
    preview["path"] = preview_path.string();
    preview["paths"] = stats["paths"];
    preview["box"] = stats["box"];
  } catch (const std::exception& e) {
    log_parts({"칼선 미리보기 SVG 생성 실패(출력에는 영향 없음):", e.what()});
    preview = nullptr;
  }
  if (!preview.is_null()) {
    // A failed write of the preview fails the run like the PDFs' would.
    preview_file.emplace(preview_path);
    preview_file->write(preview_svg);
    preview_file->finish();
  }
  report["cut_preview"] = preview;
  for (const Json& i : report["pdfx4_issues"]) log_parts({"PDF/X-4 점검:", i.get<std::string>()});
  for (const Json& i : report["print_cut_separations"]) log_parts({"인쇄 PDF 에 칼선 별색 남음:", i.get<std::string>()});
  for (const Json& i : report["cut_pdf_issues"]) log_parts({"칼선 PDF 점검:", i.get<std::string>()});
  // Ownership of the temporaries passes to the returned set; dropping that result without a commit
  // removes them.
  return StagedOutputs{std::move(report), FinishedSet(std::move(files))};
}

Json save_qv_outputs(QPDF& pdf, QPDFObjectHandle page, const FinalizeOptions& opts, const fs::path& print_path,
                     const fs::path& cut_path, const std::string& title) {
  StagedOutputs staged = stage_qv_outputs(pdf, page, opts, print_path, cut_path, title);
  // The report is returned only after the renames succeeded. If commit() throws, the caller gets
  // no report.
  staged.set.commit();
  return std::move(staged.report);
}

std::vector<std::string> remove_finishing_outputs(const fs::path& out_pdf_path) {
  std::vector<std::string> removed;
  for (const char* name : kFinishingOutputs) {
    const fs::path p = out_pdf_path.parent_path() / name;
    std::error_code ec;
    // A name is listed only when a file was really deleted. A missing file and a failed removal
    // both return false and are passed over without an exception.
    if (fs::remove(p, ec)) removed.emplace_back(name);
  }
  return removed;
}

}  // namespace quorvane::production::finishing
