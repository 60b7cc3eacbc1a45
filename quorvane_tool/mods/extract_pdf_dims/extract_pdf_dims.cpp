#include "quorvane_tool/mods/extract_pdf_dims/extract_pdf_dims.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/path_check.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/page_frame.hpp"

namespace quorvane::extract_pdf_dims {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "extract_pdf_dims";

// `x` to two decimals, rounded from its exact value (ties to even).
double round2(double x) { return round_half_even(x, 2); }

Json page_entry(int index, QPDFPageObjectHelper& page) {
  Json entry = Json::object();
  entry["page"] = index;
  // The box the board sheet places (the crop box, else the media box, each
  // inherited), at its size on paper (times /UserUnit), so that a sheet
  // sized from these figures prints every page at 100 %.
  const std::optional<pdf::PlacedBox> placed = pdf::placed_box_with_user_unit(page.getObjectHandle());
  if (!placed) {
    entry["width_mm"] = 0;
    entry["height_mm"] = 0;
    entry["error"] = "MediaBox 없음";
    return entry;
  }
  entry["width_mm"] = round2(placed->width_pt() * kMmPerPoint);
  entry["height_mm"] = round2(placed->height_pt() * kMmPerPoint);
  return entry;
}

bool is_pdf_name(const fs::path& p) {
  std::string name = p.filename().string();
  return name.size() >= 4 && ascii_lower(name.substr(name.size() - 4)) == ".pdf";
}

// The entries named *.pdf below `dir` at any depth, in the order of a
// depth-first walk (directory links are not followed). A folder that cannot
// be read is skipped with a warning line, so it hides nothing else.
Json pdfs_below(const fs::path& dir) {
  Json files = Json::array();
  auto warn = [](const fs::path& folder, const std::error_code& ec) {
    log(kTag, "경고: 읽을 수 없는 폴더 건너뜀: " + folder.string() + " (" + ec.message() + ")");
  };
  std::vector<std::pair<fs::path, fs::directory_iterator>> open;
  auto enter = [&](const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      warn(folder, ec);
    } else {
      open.emplace_back(folder, std::move(it));
    }
  };
  enter(dir);
  while (!open.empty()) {
    check_interrupt();
    auto& [folder, it] = open.back();
    if (it == fs::directory_iterator()) {
      open.pop_back();
      continue;
    }
    const fs::path entry = it->path();
    std::error_code ec;
    const bool is_folder = fs::is_directory(it->symlink_status(ec));
    it.increment(ec);
    if (ec) {
      // The rest of this folder cannot be listed; what was found stays.
      warn(folder, ec);
      open.pop_back();
    }
    if (is_pdf_name(entry)) files.push_back(entry.string());
    if (is_folder) enter(entry);
  }
  return files;
}

Json error_line(const std::string& error) {
  Json line = Json::object();
  line["error"] = error;
  line["_done"] = true;
  line["exit_code"] = 1;
  return line;
}

}  // namespace

void pymsg(const Json& data) { write_result(data, kUnicodeResult); }

Json extract_dims_single(const Json& pdf_path) {
  const fs::path path = to_path(pdf_path);
  const std::string file = normal_path_text(path.string());
  Json result = Json::object();
  result["file"] = file;
  // The file system would read a path cut short at a NUL: another file.
  if (has_nul(file)) {
    result["error"] = "path holds a NUL character: " + quote_text(file);
    return result;
  }
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    result["error"] = "파일 없음: " + file;
    return result;
  }
  try {
    auto pdf = pdf::open_document(path);
    Json pages = Json::array();
    int index = 0;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*pdf).getAllPages()) {
      pages.push_back(page_entry(index++, page));
    }
    result["name"] = fs::path(file).filename().string();
    result["page_count"] = pages.size();
    result["pages"] = std::move(pages);
  } catch (const std::exception& e) {
    Json failed = Json::object();
    failed["file"] = file;
    failed["error"] = e.what();
    return failed;
  }
  return result;
}

std::span<const RequestSetting> request_settings() {
  using B = BatchRequest;
  using settings::member;
  static const RequestSetting table[] = {
      // the setting                         request         entry (when it differs)
      {member("files", &B::files),           Json::array()},
      {member("folder", &B::folder),         ""},
  };
  return table;
}

int extract_dims_batch(const Json& args) {
  // Anything but an object is the argument readers' TypeError.
  (void)has_arg(args, "files");
  return measure_batch(settings::read_request(request_settings(), args));
}

int measure_batch(const BatchRequest& request) {
  Json files = request.files;
  const Json& folder = request.folder;

  if (is_truthy(folder) && !is_truthy(files)) {
    const fs::path dir = to_path(folder);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      pymsg(error_line("폴더 없음: " + text_form(folder)));
      return 1;
    }
    files = pdfs_below(dir);
  }
  if (!is_truthy(files)) {
    pymsg(error_line("파일 목록이 비어있습니다"));
    return 1;
  }
  if (!files.is_array()) throw TypeError("files must be a list, not " + type_name_of(files));

  log(kTag, std::to_string(files.size()) + "개 파일 처리 시작");
  Json results = Json::array();
  for (const Json& f : files) {
    check_interrupt();
    Json r = extract_dims_single(f);
    results.push_back(r);
    Json line = Json::object();
    line["event"] = "pdf_dims";
    line["data"] = std::move(r);
    pymsg(line);
  }
  Json done = Json::object();
  done["event"] = "pdf_dims_complete";
  done["total"] = results.size();
  done["results"] = results;
  done["_done"] = true;
  done["exit_code"] = 0;
  pymsg(done);
  log(kTag, std::to_string(results.size()) + "개 파일 처리 완료");
  return 0;
}

}  // namespace quorvane::extract_pdf_dims
