/*
 * Composes one board sheet: a blank page of the requested size, one form per distinct source page,
 * and a content line that draws that form into each item's rectangle. An item passes through path
 * building, opening, page lookup, form copying and placement; where an early step cannot be met,
 * it is skipped with a reason, while malformed values throw and end the whole run. Layers are
 * collected before a form is copied, redirected in the copy, and declared once after the last
 * item. Marks come after the items, then the output intent, and the file is written last.
 */
#include "quorvane_tool/mods/creating_sheet_nest_pdf/sheet_compose.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/page_size.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/geometry/affine.hpp"
#include "quorvane_tool/mods/creating_sheet_nest_pdf/sheet_layers.hpp"
#include "quorvane_tool/mods/creating_sheet_nest_pdf/sheet_marks.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/foreign_copy.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/output_intent.hpp"
#include "quorvane_tool/pdf/page_frame.hpp"
#include "quorvane_tool/pdf/source_documents.hpp"
#include "quorvane_tool/pdf/stream_data.hpp"

namespace quorvane::creating_sheet_nest_pdf {
namespace {

namespace fs = std::filesystem;
using geometry::Affine;

// 256 MiB (268435456 bytes), passed as the limit for each content stream read by hand; it applies
// per stream, not to a page's joined total.
constexpr std::size_t kMaxContent = std::size_t{256} << 20;

// The visible box of a source page: its placed box (the crop box, else the
// media box, read with page-tree inheritance and normalised), the one that
// extract_pdf_dims measures and production reads back; a lone crop box
// without a media box, else A4, when it has none.
struct VisibleBox {
  geometry::Box bounds{0, 0, 595, 842};
  int rotate = 0;  // 0, 90, 180, 270
};

VisibleBox visible_box(QPDFObjectHandle page) {
  VisibleBox b;
  if (std::optional<pdf::PlacedBox> placed = pdf::placed_box_with_user_unit(page)) {
    b.bounds = placed->box;
  } else if (std::optional<pdf::PageFrame> f = pdf::crop_or_media_box(page)) {
    b.bounds = f->box();
  }
  // Brings /Rotate into 0 to 359 even when negative or above a full turn: -90 becomes 270 and 450
  // becomes 90. A value that is no multiple of 90, such as 45, counts as unturned.
  QPDFObjectHandle rot = pdf::inherited_attribute(page, "/Rotate");
  if (rot.isInteger()) b.rotate = static_cast<int>(((rot.getIntValue() % 360) + 360) % 360);
  if (b.rotate % 90 != 0) b.rotate = 0;
  return b;
}

// From the form's own coordinates (the unrotated page) to the page as it is
// seen: the box's corner moved to the origin, /Rotate applied (clockwise).
Affine upright(const VisibleBox& b) {
  // The move to the origin comes first because the turns below assume a box starting at 0,0; each
  // then shifts the result back into the positive quadrant. For a 595 x 842 box at 90 degrees,
  // (0,0) goes to (0,595) and (595,842) to (842,0), so the seen page is 842 wide and 595 high.
  Affine m = geometry::translate(-b.bounds.min_x, -b.bounds.min_y);
  const double w = b.bounds.width(), h = b.bounds.height();
  switch (b.rotate) {
    case 90: return m.then(Affine{0, -1, 1, 0, 0, w});
    case 180: return m.then(Affine{-1, 0, 0, -1, w, h});
    case 270: return m.then(Affine{0, 1, -1, 0, h, 0});
    default: return m;
  }
}

QPDFObjectHandle box_array(const VisibleBox& b) {
  return pdf::array_of({b.bounds.min_x, b.bounds.min_y, b.bounds.max_x, b.bounds.max_y});
}

// Placement numbers have no default: a missing key or a value that is no number throws, which ends
// the whole sheet instead of skipping the item.
double number_of(const Json& item, const char* key) {
  if (!item.contains(key)) throw KeyError(key);
  const Json& v = item.at(key);
  if (!v.is_number()) throw TypeError(std::string(key) + " must be a number, not " + type_name_of(v));
  return v.get<double>();
}

// The item's page: absent or null is page 0; anything but a whole number
// (a text, a fraction, a flag) is refused naming the item, since guessing a
// page would print another design.
std::int64_t page_index_of(const Json& item, std::size_t index) {
  if (!item.contains("page")) return 0;
  const Json& v = item.at("page");
  if (v.is_null()) return 0;
  auto refuse = [&]() -> std::int64_t {
    throw ValueError("item " + std::to_string(index) + ": page must be a whole number, not " + literal_form(v));
  };
  if (v.is_number_unsigned()) {
    // Checked while still unsigned, since a value above INT64_MAX would not survive the cast.
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return refuse();
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    // 2.0 reads as page 2 and 2.5 is refused. The 9.0e18 bound stays below 2^63, so the cast that
    // follows is always defined. Negative whole numbers pass here and are skipped later as out of
    // range.
    const double d = v.get<double>();
    // Whole, and within what an index can say (a page count is far below).
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.0e18) return refuse();
    return static_cast<std::int64_t>(d);
  }
  return refuse();
}

// A left-out item for the result record; `index` is its position in the request's items, so the
// caller can match it even when several items share a source.
struct Skip {
  std::size_t index;
  std::string source;
  std::string reason;
};

}  // namespace

QPDFObjectHandle create_form_xobject_manual(QPDF& target, QPDF& source, QPDFObjectHandle page) {
  const VisibleBox b = visible_box(page);
  std::string content;
  QPDFObjectHandle contents = page.getKey("/Contents");
  // A page may split its content over several streams, which are joined in order. A page without
  // /Contents gives an empty form, not an error.
  if (contents.isArray()) {
    for (int i = 0; i < contents.getArrayNItems(); ++i) {
      QPDFObjectHandle s = contents.getArrayItem(i);
      if (!s.isStream()) throw pdf::PdfError("page content is no stream");
      // The newline keeps the last token of one stream from fusing with the first of the next: "1"
      // followed by "0 rg" would otherwise read as "10 rg".
      if (i) content += '\n';
      content += pdf::read_stream_data(s, kMaxContent);
    }
  } else if (contents.isStream()) {
    content = pdf::read_stream_data(contents, kMaxContent);
  } else if (!contents.isNull()) {
    throw pdf::PdfError("page /Contents is neither a stream nor an array");
  }
  QPDFObjectHandle resources = pdf::inherited_attribute(page, "/Resources");
  if (!resources.isDictionary()) resources = QPDFObjectHandle::newDictionary();
  // The form is first made inside the source because its resources refer to objects of that
  // document; the final foreign copy then brings the form and what it refers to into the target
  // together.
  QPDFObjectHandle form = QPDFObjectHandle::newStream(&source, content);
  QPDFObjectHandle dict = form.getDict();
  dict.replaceKey("/Type", pdf::name("/XObject"));
  dict.replaceKey("/Subtype", pdf::name("/Form"));
  dict.replaceKey("/BBox", box_array(b));
  dict.replaceKey("/Resources", resources);
  return pdf::copy_foreign(target, form);
}

Json create_sheet_nest_pdf(const SheetRequest& req) {
  // The size is checked before a source is opened or a directory made, so a bad sheet leaves
  // nothing behind.
  if (!req.sheet_w_mm.is_number() || !req.sheet_h_mm.is_number()) throw TypeError("sheet size must be numbers");
  const double sheet_w = req.sheet_w_mm.get<double>() * kPointsPerMm;
  const double sheet_h = req.sheet_h_mm.get<double>() * kPointsPerMm;
  check_page_size(sheet_w, sheet_h);
  if (!req.items.is_array()) throw TypeError("items must be a list");

  std::shared_ptr<QPDF> sheet = pdf::new_document();
  QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", pdf::name("/Page"));
  page.replaceKey("/MediaBox", pdf::array_of({0.0, 0.0, sheet_w, sheet_h}));
  // An empty stream, so the page has /Contents even when there is neither an item nor a mark to
  // draw; it is replaced near the end otherwise.
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(sheet.get(), std::string()));
  // Empty for now. The handle shares the dictionary with the page's resources, so forms added in
  // the loop appear on the page.
  QPDFObjectHandle xobj_dict = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobj_dict);
  page.replaceKey("/Resources", resources);
  sheet->addPage(sheet->makeIndirectObject(page), false);
  // Takes the page as it stands in the document's page tree, so that the later change of /Contents
  // reaches the page that is saved.
  page = sheet->getAllPages().back();

  // Spans both opening and saving: by default qpdf reads the data of copied streams from their
  // source document only when the target is written.
  pdf::SourceDocuments sources;
  // Source path and page index to form name. Forty items of the same page embed one form, F0, and
  // draw it forty times. The path is compared as text, so two spellings of one file give two
  // forms.
  std::map<std::pair<std::string, std::int64_t>, std::string> form_cache;
  SheetLayers layers(*sheet);
  std::vector<std::string> content_ops;
  std::vector<Skip> skipped;
  int form_counter = 0;
  int placed = 0;

  for (std::size_t index = 0; index < req.items.size(); ++index) {
    const Json& item = req.items[index];
    if (!item.is_object()) throw TypeError("a placement item must be an object");
    const Json folder_v = item.value("folder", Json(""));
    const Json file_v = item.contains("file") && is_truthy(item.at("file")) ? item.at("file") : Json(kOriginalPdf);
    std::string src_path;
    if (is_truthy(folder_v)) {
      if (!folder_v.is_string() || !file_v.is_string()) throw TypeError("folder and file must be texts");
      const std::string file = file_v.get<std::string>();
      // The file is a name inside its folder, never a path that leaves it.
      if (!is_plain_name(file)) {
        sheet_log({"파일 이름이 올바르지 않음(폴더 밖): " + file});
        skipped.push_back({index, file, "invalid file name"});
        continue;
      }
      src_path = (fs::path(folder_v.get<std::string>()) / file).string();
    }
    // An item without a folder arrives here with an empty path, whatever its `file` says, and is
    // reported as missing.
    if (src_path.empty() || !fs::exists(src_path)) {
      sheet_log({"PDF 없음: " + src_path});
      skipped.push_back({index, src_path, "missing"});
      continue;
    }
    // Read only once the file is known to exist: a bad page value on a missing file is just a
    // skip, on an existing file it throws and ends the run.
    const std::int64_t page_idx = page_index_of(item, index);
    QPDF* src = nullptr;
    try {
      src = &sources.open(src_path);
    } catch (const std::exception& e) {
      sheet_log({"PDF 열기 실패: " + src_path + " - " + e.what()});
      skipped.push_back({index, src_path, std::string("open failed: ") + e.what()});
      continue;
    }
    auto src_pages = src->getAllPages();
    const std::int64_t count = static_cast<std::int64_t>(src_pages.size());
    // Indexes start at 0 and negative ones do not count from the end: with 3 pages, 0 to 2 are
    // valid, and -1 and 3 are skipped.
    if (page_idx < 0 || page_idx >= count) {
      // Another page in its place would print a design nobody ordered there.
      sheet_log({"페이지 범위 밖(" + std::to_string(page_idx) + ", 총 " + std::to_string(count) + ") → 건너뜀: " +
                 src_path});
      skipped.push_back({index, src_path,
                         "page " + std::to_string(page_idx) + " out of range (" + std::to_string(count) + " pages)"});
      continue;
    }
    const auto key = std::make_pair(src_path, page_idx);
    if (!form_cache.count(key)) {
      // Must run before the form is redirected, which relies on the table of duplicate groups
      // filled here. It runs again for a further page of the same source.
      layers.collect(*src);
      QPDFObjectHandle src_page = src_pages.at(static_cast<std::size_t>(page_idx));
      const VisibleBox box = visible_box(src_page);
      QPDFObjectHandle form;
      try {
        QPDFPageObjectHelper helper(src_page);
        // With false, qpdf leaves the page's rotation out of the form. `upright` adds it at
        // placement; a form that already carried it would be turned twice.
        form = pdf::copy_foreign(*sheet, helper.getFormXObjectForPage(false));
        // The same frame as the manual road: the visible box, no matrix.
        form.getDict().replaceKey("/BBox", box_array(box));
        form.getDict().removeKey("/Matrix");
      } catch (const std::exception& e) {
        sheet_log({std::string("as_form_xobject 방식 실패 (") + e.what() + "), 수동 Form XObject 생성 시도: " + src_path});
        // The second attempt builds the form from raw content and resources. Only when that fails
        // too is the item skipped, and no form name is used up.
        try {
          form = create_form_xobject_manual(*sheet, *src, src_page);
        } catch (const std::exception& e2) {
          sheet_log({"Form XObject 생성 실패: " + src_path + " - " + e2.what()});
          skipped.push_back({index, src_path, std::string("form failed: ") + e2.what()});
          continue;
        }
      }
      // Works on the sheet's copy, so the source's own objects stay as they were.
      layers.redirect(form);
      // The job a production error names: the item's folder, else its file.
      const fs::path job_folder = fs::path(src_path).parent_path();
      form.getDict().replaceKey("/QV_Job", pdf::text(is_truthy(folder_v) && !job_folder.filename().empty()
                                                         ? job_folder.filename().string()
                                                         : fs::path(src_path).filename().string()));
      const std::string name = "F" + std::to_string(form_counter++);
      xobj_dict.replaceKey("/" + name, form);
      form_cache[key] = name;
    }
    const std::string& form_name = form_cache[key];
    // Measured again, since an item served from the cache did not pass through the block above.
    const VisibleBox box = visible_box(src_pages.at(static_cast<std::size_t>(page_idx)));
    // At 90 or 270 the seen width is the box's height; the scales below need the page as seen.
    const bool turned = box.rotate == 90 || box.rotate == 270;
    const double src_w = turned ? box.bounds.height() : box.bounds.width();
    const double src_h = turned ? box.bounds.width() : box.bounds.height();
    const double x = number_of(item, "x") * kPointsPerMm, y = number_of(item, "y") * kPointsPerMm;
    const double w = number_of(item, "w") * kPointsPerMm, h = number_of(item, "h") * kPointsPerMm;
    // Only the number 90 turns an item (90.0 too); another angle or the text "90" places it
    // unturned.
    const bool rot90 = item.contains("rot") && item.at("rot").is_number() && item.at("rot").get<double>() == 90;
    // Each axis fills its side of the rectangle on its own, so proportions change if the
    // rectangle's differ. When turned, the page's height runs along the sheet's x: a 200 x 100
    // page in a 50 x 100 rectangle gets sx = 50/100 and sy = 100/200, both 0.5. An empty source
    // side gives scale 1 instead of a division by zero.
    const double sx = rot90 ? (src_h > 0 ? w / src_h : 1) : (src_w > 0 ? w / src_w : 1);
    const double sy = rot90 ? (src_w > 0 ? h / src_w : 1) : (src_h > 0 ? h / src_h : 1);
    // Items measure y downward from the sheet's top, PDF upward from the bottom: on a 2400 mm
    // sheet, y 100 with h 300 puts the lower edge at 2000 mm.
    const double pdf_x = x, pdf_y = sheet_h - y - h;
    // The turned case is counterclockwise: the page's lower left corner lands at the rectangle's
    // lower right, hence the shift by w.
    const Affine place = rot90 ? Affine{0, sy, -sx, 0, pdf_x + w, pdf_y} : Affine{sx, 0, 0, sy, pdf_x, pdf_y};
    const auto n = upright(box).then(place).numbers();
    // q and Q confine the matrix to this item; without them each cm would multiply onto the one
    // before.
    content_ops.push_back("q " + fmt6(n[0]) + " " + fmt6(n[1]) + " " + fmt6(n[2]) + " " + fmt6(n[3]) + " " +
                          fmt6(n[4]) + " " + fmt6(n[5]) + " cm /" + form_name + " Do Q\n");
    ++placed;
  }

  // Appended last so the marks paint over the designs; they are drawn even when every item was
  // skipped.
  draw_register_marks(content_ops, sheet_w, sheet_h, req.register_mark);
  if (!content_ops.empty()) {
    std::string all;
    for (const auto& c : content_ops) all += c;
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(sheet.get(), all));
  }
  // Waits for the loop's end, when the list of layers is complete.
  layers.declare();
  Json icc_report;
  if (req.apply_output_profile) {
    icc_report = pdf::apply_optional_output_intent(*sheet, req.output_profile,
                                                   [](const std::string& line) { sheet_log({line}); });
    sheet_log({"출력 인텐트: " + literal_form(icc_report)});
  }
  // Directories are made only now, after the steps that can refuse the request.
  const fs::path out(req.out_pdf_path);
  if (out.has_parent_path()) fs::create_directories(out.parent_path());
  sources.save(*sheet, out);
  sheet_log({"합판 PDF 생성 완료: " + out.string() + " (" + std::to_string(placed) + "개 배치)"});

  // `ok` is true even when nothing could be placed; `count` (placed items, not forms) and
  // `skipped` tell the caller what happened.
  Json result = {{"ok", true}, {"output", out.lexically_normal().string()}, {"count", placed}};
  if (req.apply_output_profile) result["output_intent"] = icc_report.value("output_intent", Json());
  if (!skipped.empty()) {
    Json list = Json::array();
    for (const Skip& s : skipped) list.push_back({{"index", s.index}, {"source", s.source}, {"reason", s.reason}});
    result["skipped"] = list;
  }
  return result;
}

}  // namespace quorvane::creating_sheet_nest_pdf
