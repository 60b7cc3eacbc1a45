/*
 * Turns the first page of a nested sheet into a layered page for print and cut. The parsed parts
 * are sorted into artwork, kiss and die pieces, the loose operators outside the parts may become
 * register marks, and each group that has content becomes one form inside its own optional-content
 * group. The checks on names, missing dies and die positions come before any form is built, and
 * the page's resources, content and the catalog's layer list are replaced only after the last
 * check has passed. The context carries the known cut names and the flag for leftover cut lines
 * between these steps.
 */
#include "quorvane_tool/production/sticker_production/production_page.hpp"

#include <cmath>
#include <map>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/cut_paint.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/objects.hpp"

namespace quorvane::production::sticker_production {
namespace {

QPDFObjectHandle new_stream(QPDF& pdf, const std::string& bytes) { return QPDFObjectHandle::newStream(&pdf, bytes); }

Json rounded1(double v) { return round_half_even(v, 1); }

// How far a die may reach past its part's placed box: half a hairline's
// width and the rounding of the sheet's placement numbers.
constexpr double kDieBoxSlackPt = 1.0;

// A die outside what the sheet shows of its part would cut where nothing is
// printed (or through the art beside it): the run fails naming each part.
void check_dies_within_placed_boxes(const std::vector<PlacedPart>& parts) {
  std::string outside;
  for (const PlacedPart& part : parts) {
    const CutChoice c = classify_cuts(part);
    // The caller has already refused sheets with a part that lacks a die, so this skip only keeps
    // the pointer below from being null.
    if (!c.die) continue;
    const BoxMiss miss = die_outside_placed_box(part, *c.die);
    // A miss of exactly 1.0 pt still passes; 1.2 pt is reported.
    if (miss.distance <= kDieBoxSlackPt) continue;
    const std::string& job = part.job;
    outside += std::string(outside.empty() ? "" : ", ") + "배치 " + std::to_string(part.index) + " (" +
               (job.starts_with("/") ? job.substr(1) : job) + ") " + fmt4(miss.distance) + " pt";
  }
  if (!outside.empty()) throw ValueError("완칼 선이 배치된 페이지 상자 밖에 있습니다: " + outside);
}

}  // namespace

// The context is both read and changed: cut names are added to it, and its flags are set or
// cleared on the way. A failure after that point leaves those changes in the caller's context.
Json build_production_page(QPDF& pdf, const ProductionOptions& opts, NestContext& ctx) {
  auto pages = pdf.getAllPages();
  if (pages.empty()) throw ValueError("PDF has no pages");
  QPDFObjectHandle page = pages.front();
  QPDFObjectHandle media = page.getKey("/MediaBox");
  if (!media.isArray() || media.getArrayNItems() != 4) throw KeyError("/MediaBox");
  std::vector<QPDFObjectHandle> box_items;
  for (int i = 0; i < 4; ++i) {
    auto v = pdf::pdf_number(media.getArrayItem(i));
    if (!v) throw ValueError("MediaBox entry is no number: " + media.getArrayItem(i).unparse());
    // The box is rebuilt from checked numbers as a new array, which then serves as the bounding
    // box of the layer forms.
    box_items.push_back(pdf::real(*v));
  }
  const QPDFObjectHandle page_bbox = pdf::array_of(box_items);

  validate_names_before_page(opts);
  // The request's cut names, and the program's own cut layers whatever their names.
  ctx.add_cut_layer(opts.die_name);
  // Added whether or not kiss cuts are wanted. All names must be in the context before
  // parse_nest_page receives it.
  ctx.add_cut_layer(opts.kiss_name);
  for (const std::string& n : opts.cut_names) ctx.add_cut_layer(n);
  ctx.add_marked_cut_layers(pdf);
  NestPage nest = parse_nest_page(page, ctx);
  QPDFObjectHandle in_resources = page.getKey("/Resources");
  if (!in_resources.isDictionary() || in_resources.getKeys().empty()) in_resources = QPDFObjectHandle::newDictionary();

  // These hold pointers to pieces owned by nest.parts, so that vector must stay alive and
  // unchanged until the layers are built.
  std::vector<const Piece*> image_pieces, die_pieces, kiss_pieces;
  Json per_part = Json::array();
  for (const PlacedPart& part : nest.parts) {
    CutChoice c = classify_cuts(part);
    int art = 0;
    for (const auto& p : part.pieces)
      if (p.kind == "art") {
        image_pieces.push_back(&p);
        ++art;
      }
    if (c.die) die_pieces.push_back(c.die);
    // With include_kiss off the pieces are left out here, which later means no kiss layer, yet the
    // per-part report below still counts them and lists their areas.
    if (opts.include_kiss) kiss_pieces.insert(kiss_pieces.end(), c.kiss.begin(), c.kiss.end());
    Json kiss_area = Json::array();
    for (const Piece* k : c.kiss) kiss_area.push_back(rounded1(k->area));
    per_part.push_back({{"art", art},
                        {"die", c.die ? 1 : 0},
                        {"kiss", c.kiss.size()},
                        {"die_area", c.die ? rounded1(c.die->area) : Json(0)},
                        {"kiss_area", kiss_area}});
  }
  // This fuller check has to wait until the pieces are sorted: the kiss name matters only if a
  // kiss piece will really be drawn. An empty kiss name is accepted on a sheet without any.
  validate_cut_names(opts, !kiss_pieces.empty());
  // A page without placements (a finished sheet, a flat PDF) has nothing to
  // cut: a production file of it would go out without a die cut.
  if (nest.parts.empty())
    throw ValueError("배치된 스티커가 없습니다: 첫 페이지에 폼으로 배치된 조각이 없음 (마감 전의 nested.pdf가 필요합니다)");
  // A sticker without a die cut would be printed and never cut out.
  std::string uncut;
  // per_part got one entry per part in the same order, so one index serves both.
  for (std::size_t i = 0; i < nest.parts.size(); ++i) {
    if (per_part[i]["die"] != 0) continue;
    const std::string& job = nest.parts[i].job;
    uncut += std::string(uncut.empty() ? "" : ", ") + "배치 " + std::to_string(nest.parts[i].index) + " (" +
             (job.starts_with("/") ? job.substr(1) : job) + ")";
  }
  if (!uncut.empty()) throw ValueError("완칼 선이 없는 스티커가 있습니다: " + uncut);
  check_dies_within_placed_boxes(nest.parts);

  // Register content: the loose operators when they draw art.
  std::string register_content;
  PieceScan scan(ctx);
  // The scanner shares the context with the parsing of the parts, so the flag is cleared to keep a
  // part's value from affecting the loose operators.
  ctx.part_has_explicit_cut = false;
  scan.run(nest.loose, in_resources, IDENTITY);
  Ops register_ops;
  if (scan.art) {
    // Its strokes stay with the marks; a cut line of its own (a cut layer
    // or spot outside every placement) cuts no part and is not printed.
    register_ops = strip_oc(without_cuts(nest.loose, scan, true));
    register_content = pdf::unparse_content(register_ops);
    if (scan.explicit_cut) nest.warnings.push_back("배치 밖 페이지 직속의 칼선은 인쇄하지 않음 (자를 스티커 없음)");
    // Turns on the check of the finished print forms further down, because cuts found inside
    // nested forms may still be drawn by the marks.
    if (scan.explicit_cut && scan.nested_cuts > 0) ctx.cut_left_in_art = true;
  } else if (scan.stroke) {
    nest.warnings.push_back("페이지 직속에 선만 있는 연산 — 돔보로 보지 않음");
  }

  // The order here is the paint order, artwork at the bottom and marks on top. Empty groups get no
  // entry, so a sheet with only artwork and dies has two layers, drawn as /QVL0 and /QVL1.
  std::vector<std::pair<std::string, std::string>> layers;
  if (!image_pieces.empty()) layers.emplace_back(opts.image_layer, "image");
  if (!kiss_pieces.empty()) layers.emplace_back(opts.kiss_name, "kiss");
  if (!die_pieces.empty()) layers.emplace_back(opts.die_name, "die");
  if (!register_content.empty()) layers.emplace_back(opts.register_layer, "marks");

  const bool spot = opts.cut_mode == "spot";
  // One graphics state is shared by the cut layers. Spot cut lines overprint, so they do not knock
  // out the artwork beneath them; in cmyk mode both switches are false and /OPM is left out.
  auto overprint = QPDFObjectHandle::newDictionary();
  overprint.replaceKey("/Type", pdf::name("/ExtGState"));
  overprint.replaceKey("/OP", QPDFObjectHandle::newBool(spot));
  overprint.replaceKey("/op", QPDFObjectHandle::newBool(spot));
  if (spot) overprint.replaceKey("/OPM", pdf::integer(1));
  overprint = pdf.makeIndirectObject(overprint);

  // Keyed by layer name, which works only because validate_cut_names has refused equal names; two
  // layers with one name would end up with the same group.
  std::map<std::string, QPDFObjectHandle> groups;
  for (const auto& [name, kind] : layers) {
    auto g = QPDFObjectHandle::newDictionary();
    g.replaceKey("/Type", pdf::name("/OCG"));
    g.replaceKey("/Name", pdf::text(name));
    groups[name] = pdf.makeIndirectObject(g);
  }

  auto page_xobjects = QPDFObjectHandle::newDictionary();
  auto page_properties = QPDFObjectHandle::newDictionary();
  std::vector<std::string> content_lines;
  Json counts = Json::object();
  std::map<std::string, QPDFObjectHandle> spots;
  // The struct keeps references to the vectors, operators and text above, so these must outlive
  // the loop.
  const LayerSources sources{image_pieces, kiss_pieces, die_pieces, spot, overprint, in_resources, register_ops,
                             register_content};
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const auto& [name, kind] = layers[i];
    LayerBody body = layer_body(pdf, name, kind, sources, spots, page_bbox);
    const std::string& content = body.content;
    QPDFObjectHandle resources = body.resources;
    counts[name] = body.count;
    const std::string container = "/QVL" + std::to_string(i);
    const std::string property = "/QVOC" + std::to_string(i);
    QPDFObjectHandle form = layer_form(pdf, page_bbox, content, resources, name);
    // Only print layers are examined, since cut lines belong in the other two. A failure here
    // still finds the nest page's own /Resources and /Contents in place.
    if (ctx.cut_left_in_art && (kind == "image" || kind == "marks")) {
      // A cut line left in a print layer would be printed in ink.
      std::vector<std::string> left = pdf::printed_cuts(form, ctx.cut_names());
      if (!left.empty()) {
        std::string what;
        for (const auto& l : left) what += (what.empty() ? "" : ", ") + l;
        throw ValueError("'" + name + "' 레이어에 칼선이 인쇄되게 남음: " + what);
      }
    }
    page_xobjects.replaceKey(container, form);
    page_properties.replaceKey(property, groups[name]);
    // The q and Q pair keeps each layer's graphics state to itself. One Do per group is also the
    // shape inspect_production reads back.
    content_lines.push_back("/OC " + property + " BDC q " + container + " Do Q EMC");
  }

  std::vector<QPDFObjectHandle> display;
  // Layer panels list the first entry at the top, so the paint order is reversed: artwork then die
  // becomes die then artwork.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) display.push_back(groups[it->first]);

  auto page_resources = QPDFObjectHandle::newDictionary();
  page_resources.replaceKey("/XObject", page_xobjects);
  page_resources.replaceKey("/Properties", page_properties);
  // The nest page's old resources drop off the page here; the layers were given them through
  // in_resources, so this must follow the loop.
  page.replaceKey("/Resources", page_resources);
  std::string page_content;
  for (const auto& l : content_lines) page_content += l + "\n";
  if (page_content.empty()) page_content = "\n";
  page.replaceKey("/Contents", new_stream(pdf, page_content));

  auto d = QPDFObjectHandle::newDictionary();
  d.replaceKey("/Name", pdf::text("Quorvane"));
  d.replaceKey("/Order", pdf::array_of(display));
  d.replaceKey("/ON", pdf::array_of(display));
  d.replaceKey("/OFF", QPDFObjectHandle::newArray());
  d.replaceKey("/RBGroups", QPDFObjectHandle::newArray());
  auto ocprops = QPDFObjectHandle::newDictionary();
  ocprops.replaceKey("/OCGs", pdf::array_of(display));
  ocprops.replaceKey("/D", d);
  // Replaces the whole entry, so groups listed by the nest file are no longer in the catalog's
  // layer list.
  pdf.getRoot().replaceKey("/OCProperties", ocprops);

  Json names = Json::array();
  for (const auto& [name, kind] : layers) names.push_back(name);
  return Json{{"parts", nest.parts.size()},  {"layers_bottom_to_top", names},
              {"counts", counts},            {"per_part", per_part},
              {"warnings", nest.warnings},   {"kiss_dropped", !opts.include_kiss}};
}

}  // namespace quorvane::production::sticker_production
