/*
 * Builds the one-page sticker PDF as layered blocks in a new document. write_resized_sticker
 * copies the source image in, makes the layers, draws each cut on a canvas of its own and takes it
 * over as a form, then assembles the page dictionary around the stream from page_content. The
 * names /oc0 to /oc2, /ImgData, /KissCut and /Cut occur both in that stream and in the page's
 * resources, so the two must change together. has_kiss is asked once, and its answer decides the
 * kiss-cut form, its resources and its block in the stream alike.
 */
#include "quorvane_tool/mods/resize_diecut/resized_pdf.hpp"

#include <memory>
#include <optional>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/page_size.hpp"
#include "quorvane_tool/pdf/cut_paint.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/objects.hpp"

namespace quorvane::resize_diecut {

namespace {

// Percent C, M, Y, K (exactly four) as fractions; an empty value is `fallback`.
pdf::Cmyk cmyk_of(const Json& value, const Json& fallback) {
  const Json& list = is_truthy(value) ? value : fallback;
  if (!list.is_array() || list.size() != 4) {
    throw ValueError("a CMYK list needs exactly 4 values, not " + text_form(list));
  }
  // Percent becomes a fraction, so the die cut's fallback 0, 100, 0, 0 gives 0, 1, 0, 0. The range
  // is not checked here.
  return {to_number(list[0]) / 100.0, to_number(list[1]) / 100.0, to_number(list[2]) / 100.0,
          to_number(list[3]) / 100.0};
}

// The default width applies only when the key is absent; a value that is present goes to to_number
// whatever it is.
double width_of(const Json& options, const char* key) {
  return options.contains(key) ? to_number(options.at(key)) : kLineWidthPt;
}

bool switch_of(const Json& options, const char* key) {
  return read_switch(get_arg(options, key), key, true);
}

// The canvas's page as a form, kept with the document it was drawn in.
std::unique_ptr<pdf::DrawnPage> draw(const pdf::Canvas& canvas, const char* what) {
  return std::make_unique<pdf::DrawnPage>(canvas.finish(), what);
}

std::unique_ptr<pdf::DrawnPage> die_cut_form(const ResizedSticker& s) {
  const Json& o = s.die_option;
  const double width = width_of(o, "cutline_width_pt");
  const bool spot = switch_of(o, "spot_color_enabled");
  std::string spot_name = o.contains("spot_color_name") && is_truthy(o.at("spot_color_name"))
                              ? text_form(o.at("spot_color_name"))
                              : std::string(kDieCutSpot);
  const pdf::Cmyk cmyk = cmyk_of(o.value("spot_color_cmyk", Json()), Json::array({0, 100, 0, 0}));
  pdf::Canvas canvas(s.page_w_pt, s.page_h_pt);
  // With the switch off the spot name is passed empty, and only the CMYK values describe the
  // colour.
  canvas.set_stroke_color(pdf::StrokeColor{spot ? spot_name : std::string(), cmyk});
  canvas.set_line_width(width);
  canvas.set_line_cap(0);
  canvas.set_line_join(0);
  // With overprint the line does not knock out the inks of the artwork beneath it when the page is
  // separated.
  canvas.set_stroke_overprint(true);
  // A stroke lies half on each side of its path, so the rectangle is inset by half the width. On a
  // page of 200 x 100 pt with a 1 pt line it starts at 0.5, 0.5 and measures 199 x 99, and the ink
  // ends exactly at the page edge.
  const double half = width / 2.0;
  canvas.rect(half, half, s.page_w_pt - width, s.page_h_pt - width);
  canvas.stroke();
  return draw(canvas, "die-cut drawing");
}

std::unique_ptr<pdf::DrawnPage> kiss_cut_form(const ResizedSticker& s) {
  const Json& o = s.kiss_option;
  const pdf::Cmyk cmyk = cmyk_of(o.value("kiss_cut_spot_color_cmyk", Json()), Json(kKissSpotCmyk));
  // The kiss cut is stroked in the spot colour the generator was given,
  // "PerfCutContour" unless the request names another.
  std::string spot_name = o.contains("kiss_cut_spot_color_name") && is_truthy(o.at("kiss_cut_spot_color_name"))
                              ? text_form(o.at("kiss_cut_spot_color_name"))
                              : std::string(kKissCutSpot);
  const bool spot = switch_of(o, "kiss_cut_spot_enabled");
  pdf::Canvas canvas(s.page_w_pt, s.page_h_pt);
  canvas.set_stroke_color(pdf::StrokeColor{spot ? spot_name : std::string(), cmyk});
  canvas.set_line_width(width_of(o, "kiss_cut_width_pt"));
  canvas.set_line_cap(0);
  canvas.set_line_join(0);
  canvas.set_stroke_overprint(true);
  // The points are mapped to page points one by one, the first opening the path. close_path joins
  // the last to the first, so the list need not repeat its first point.
  for (std::size_t i = 0; i < s.kiss_coords.size(); ++i) {
    const pdf::Point p = s.mapping.map(s.kiss_coords[i].first, s.kiss_coords[i].second);
    if (i == 0) {
      canvas.move_to(p);
    } else {
      canvas.line_to(p);
    }
  }
  canvas.close_path();
  canvas.stroke();
  return draw(canvas, "kiss-cut drawing");
}

// map divides by the image size, so a zero width or height would give coordinates that are no
// numbers, and an empty list would leave close_path without a current point. kiss_cut_form relies
// on this test having passed.
bool has_kiss(const ResizedSticker& s) {
  return !s.kiss_coords.empty() && s.mapping.img_w_px != 0 && s.mapping.img_h_px != 0;
}

}  // namespace

// Goes from generator pixel to source pixel to a fraction of the image to page points. With rx 2,
// width 400, sx 200, tx 10 and off_x 5, xp 50 gives 100, then 0.25, then 60, then 65. Pixel rows
// count downward while PDF's y grows upward, hence 1 - v: with ry 2, height 240, sy 100, ty 20 and
// off_y 5, yp 30 gives v 0.25 and y 100.
pdf::Point PixelMapping::map(double xp, double yp) const {
  const double xp_o = xp * rx;
  const double yp_o = yp * ry;
  const double u = xp_o / img_w_px;
  const double v = yp_o / img_h_px;
  const double mb_x = u * sx + tx;
  const double mb_y = (1.0 - v) * sy + ty;
  return {mb_x + off_x, mb_y + off_y};
}

// Each block sits in its own q/Q pair, so the image's clip and matrix end with it and the cuts are
// drawn in plain page coordinates.
std::string page_content(const ResizedSticker& s, bool kiss) {
  std::vector<std::string> lines{"q", "/OC /oc0 BDC"};
  // The clip is written before the cm line because map already yields page points; after it they
  // would be transformed a second time by the image matrix.
  if (!s.mask_coords.empty() && s.mapping.img_w_px != 0 && s.mapping.img_h_px != 0) {
    for (std::size_t i = 0; i < s.mask_coords.size(); ++i) {
      const pdf::Point p = s.mapping.map(s.mask_coords[i].first, s.mask_coords[i].second);
      lines.push_back(format_fixed(p.x, 4) + " " + format_fixed(p.y, 4) + (i == 0 ? " m" : " l"));
    }
    // Closes the outline and makes it the clip; n ends the path without painting it.
    lines.push_back("h W n");
  }
  // The centring shift is added to the translation alone, the same shift that map adds, so that
  // image and cut lines move together: tx 10 with off_x 5 is written as 15.
  const auto& [sx, shy, shx, sy, tx, ty] = s.cm;
  lines.push_back(format_fixed(sx, 6) + " " + format_fixed(shy, 6) + " " + format_fixed(shx, 6) + " " +
                  format_fixed(sy, 6) + " " + format_fixed(tx + s.mapping.off_x, 6) + " " +
                  format_fixed(ty + s.mapping.off_y, 6) + " cm");
  for (const char* l : {"/ImgData Do", "EMC", "Q"}) lines.emplace_back(l);
  if (kiss) {
    for (const char* l : {"q", "/OC /oc1 BDC", "/KissCut Do", "EMC", "Q"}) lines.emplace_back(l);
  }
  for (const char* l : {"q", "/OC /oc2 BDC", "/Cut Do", "EMC", "Q"}) lines.emplace_back(l);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

void write_resized_sticker(const ResizedSticker& s, const std::filesystem::path& out_path) {
  std::shared_ptr<QPDF> doc = pdf::new_document();
  // An object handle belongs to its own document, so the image and what it refers to must be
  // copied before the new page can use them.
  QPDFObjectHandle image = doc->copyForeignObject(s.source_image);
  const QPDFObjectHandle ocg_image = pdf::make_ocg(*doc, kImageLayer);
  const QPDFObjectHandle ocg_kiss = pdf::make_ocg(*doc, kKissCutLayer);
  const QPDFObjectHandle ocg_cut = pdf::make_ocg(*doc, kDieCutLayer);
  pdf::mark_cut_layer(ocg_kiss);
  pdf::mark_cut_layer(ocg_cut);
  // All three layers are registered even when there is no kiss cut; the page then just has no /oc1
  // entry.
  pdf::set_oc_properties(*doc, {ocg_image, ocg_kiss, ocg_cut});

  // Both forms are held until the function returns, so the documents they were drawn in outlive
  // the save.
  std::unique_ptr<pdf::DrawnPage> cut = die_cut_form(s);
  std::unique_ptr<pdf::DrawnPage> kiss = has_kiss(s) ? kiss_cut_form(s) : nullptr;

  check_page_size(s.page_w_pt, s.page_h_pt);
  QPDFObjectHandle page = doc->makeIndirectObject(QPDFObjectHandle::newDictionary());
  page.replaceKey("/Type", pdf::name("/Page"));
  page.replaceKey("/MediaBox", pdf::array_of({0.0, 0.0, s.page_w_pt, s.page_h_pt}));
  // The stream is told of the kiss cut by the same pointer that adds its resources below;
  // otherwise it could name a form or layer the page does not define.
  page.replaceKey("/Contents", doc->newStream(page_content(s, kiss != nullptr)));
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/ImgData", image);
  xobjects.replaceKey("/Cut", cut->copy_form_into(*doc));
  properties.replaceKey("/oc0", ocg_image);
  properties.replaceKey("/oc2", ocg_cut);
  if (kiss) {
    xobjects.replaceKey("/KissCut", kiss->copy_form_into(*doc));
    properties.replaceKey("/oc1", ocg_kiss);
  }
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  resources.replaceKey("/Properties", properties);
  page.replaceKey("/Resources", resources);
  doc->addPage(page, false);

  // The folder is made only once the page is complete, so an error further up leaves no new folder
  // behind. A bare file name has none to make.
  if (out_path.has_parent_path()) std::filesystem::create_directories(out_path.parent_path());
  // Through a temporary file and a rename: an output that names the input
  // (still open and read lazily) is replaced only once complete.
  pdf::save_atomic(*doc, out_path);
}

}  // namespace quorvane::resize_diecut
