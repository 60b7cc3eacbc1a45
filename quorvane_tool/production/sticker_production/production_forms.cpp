/*
 * Builds the streams, resources and colours from which the production page's layers are made.
 * layer_body picks one of three ways by kind: image pieces become forms placed by their own
 * matrices, cut paths are redrawn as strokes in one colour, and register content is carried over
 * with the resources it uses. It returns content and resources in the shape layer_form wraps into
 * a form. The spots map is shared between calls, so one name keeps one colour object.
 */
#include "quorvane_tool/production/sticker_production/production_forms.hpp"

#include "quorvane_tool/production/sticker_production/production_page.hpp"

// The forms the production page is drawn with: a piece as its own form, a
// layer's one form and what it draws, and a cut layer's spot colour.

#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/objects.hpp"

namespace quorvane::production::sticker_production {
namespace {

// A default-constructed handle holds no object at all, so that is tested before null.
bool present(QPDFObjectHandle h) { return h.isInitialized() && !h.isNull(); }

QPDFObjectHandle new_stream(QPDF& pdf, const std::string& bytes) { return QPDFObjectHandle::newStream(&pdf, bytes); }

// PDF numbers have no exponent notation: 0.00002 has to be written as 0.000020, not 2e-05.
std::string six(double v) { return format_fixed(v, 6); }

// A shallow copy of a dictionary (a new one when `d` is none).
QPDFObjectHandle copy_dict(QPDFObjectHandle d) {
  // Entries can be replaced in the copy without touching the source, but the values themselves are
  // still shared.
  auto out = QPDFObjectHandle::newDictionary();
  if (present(d) && d.isDictionary())
    for (const auto& k : d.getKeys()) out.replaceKey(k, d.getKey(k));
  return out;
}

}  // namespace

// Covers the piece's own operators, box and matrix only. Its ctm is not written here; layer_body
// applies it where the form is placed.
QPDFObjectHandle piece_form(QPDF& pdf, const Piece& piece, QPDFObjectHandle page_bbox) {
  auto form = new_stream(pdf, pdf::unparse_content(piece.ops));
  auto dict = form.getDict();
  dict.replaceKey("/Type", pdf::name("/XObject"));
  dict.replaceKey("/Subtype", pdf::name("/Form"));
  QPDFObjectHandle bbox = piece.bbox;
  dict.replaceKey("/BBox", present(bbox) ? bbox : page_bbox);
  // Identity is the default for a form, so the entry can be left out.
  if (!(piece.form_matrix == IDENTITY)) {
    const auto n = piece.form_matrix.numbers();
    dict.replaceKey("/Matrix", pdf::array_of({n[0], n[1], n[2], n[3], n[4], n[5]}));
  }
  if (piece.inner) {
    // The state of the placement, then the piece drawn as its own form.
    auto resources = copy_dict(piece.resources);
    // Both dictionaries are copied because explode gives the same resources handle to every piece
    // of a form; adding the inner name to the original would change its siblings too. An inner
    // piece may have one of its own, which the recursive call handles.
    auto xobjs = copy_dict(resources.getKey("/XObject"));
    xobjs.replaceKey(piece.inner_name, piece_form(pdf, *piece.inner, page_bbox));
    resources.replaceKey("/XObject", xobjs);
    dict.replaceKey("/Resources", resources);
  } else if (QPDFObjectHandle r = piece.resources; present(r) && r.isDictionary()) {
    dict.replaceKey("/Resources", r);
  }
  return form;  // streams are indirect already
}

// The layer's name is kept in the form's dictionary under /QV_Layer, where it can be read without
// parsing the content.
QPDFObjectHandle layer_form(QPDF& pdf, QPDFObjectHandle bbox, const std::string& content, QPDFObjectHandle resources,
                            const std::string& layer) {
  auto form = new_stream(pdf, content);
  auto dict = form.getDict();
  dict.replaceKey("/Type", pdf::name("/XObject"));
  dict.replaceKey("/Subtype", pdf::name("/Form"));
  dict.replaceKey("/BBox", bbox);
  dict.replaceKey("/Resources", resources);
  dict.replaceKey("/QV_Layer", pdf::text(layer));
  return form;
}

// [/Separation /<name> /DeviceCMYK fn], the array and its type-2 function indirect.
QPDFObjectHandle spot_colour(QPDF& pdf, const std::string& name, const pdf::Cmyk& cmyk) {
  auto sep = pdf::make_separation(pdf, name, cmyk, pdf::TintTransform::kExponential);
  // Item 3 is the tint function, after the family name, the colour name and the alternate space.
  sep.setArrayItem(3, pdf.makeIndirectObject(sep.getArrayItem(3)));
  return pdf.makeIndirectObject(sep);
}

LayerBody layer_body(QPDF& pdf, const std::string& name, const std::string& kind, const LayerSources& src,
                     std::map<std::string, QPDFObjectHandle>& spots, QPDFObjectHandle page_bbox) {
  LayerBody out;
  std::string& content = out.content;
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  out.resources = resources;  // a handle: what is added below is in it
  if (kind == "image") {
    auto xobjs = QPDFObjectHandle::newDictionary();
    std::string text;
    for (std::size_t k = 0; k < src.image_pieces.size(); ++k) {
      // Names count from /P0 in list order, which is also the drawing order, so later pieces lie
      // over earlier ones.
      const std::string pname = "/P" + std::to_string(k);
      xobjs.replaceKey(pname, piece_form(pdf, *src.image_pieces[k], page_bbox));
      const auto n = src.image_pieces[k]->ctm.numbers();
      // Each placement has its own q and Q because cm accumulates: without them, pieces meant for
      // x = 10 and x = 20 would land at 10 and 30.
      text += "q " + six(n[0]) + " " + six(n[1]) + " " + six(n[2]) + " " + six(n[3]) + " " + six(n[4]) + " " +
              six(n[5]) + " cm " + pname + " Do Q\n";
    }
    resources.replaceKey("/XObject", xobjs);
    content = text;
    out.count = src.image_pieces.size();
  } else if (kind == "kiss" || kind == "die") {
    const auto& chosen = kind == "kiss" ? src.kiss_pieces : src.die_pieces;
    const pdf::Cmyk cmyk = kind == "kiss" ? KISS_CMYK : DIE_CMYK;
    // These point into the pieces' own cut_paths, so the pieces must stay unchanged until
    // cut_content has run.
    std::vector<const CutPath*> paths;
    for (const Piece* p : chosen)
      for (const auto& path : p->cut_paths) paths.push_back(&path);
    std::string color;
    if (src.spot) {
      // The first layer with a name creates its colour and later ones reuse it, even if their kind
      // would give other CMYK values.
      auto it = spots.find(name);
      if (it == spots.end()) it = spots.emplace(name, spot_colour(pdf, name, cmyk)).first;
      auto cs = QPDFObjectHandle::newDictionary();
      cs.replaceKey("/QVSep", it->second);
      resources.replaceKey("/ColorSpace", cs);
      // CS and SCN set the stroking colour, as K does in the process case, and 1 is the full tint.
      color = "/QVSep CS 1 SCN";
    } else {
      color = fmt4(cmyk.c) + " " + fmt4(cmyk.m) + " " + fmt4(cmyk.y) + " " + fmt4(cmyk.k) + " K";
    }
    auto gs = QPDFObjectHandle::newDictionary();
    gs.replaceKey("/QVGS", src.overprint);
    resources.replaceKey("/ExtGState", gs);
    content = cut_content(paths, color);
    out.count = paths.size();
  } else {
    QPDFObjectHandle in_resources = src.in_resources;
    // Everything but the XObjects is taken over unfiltered; those are narrowed below to the ones
    // drawn by name.
    for (const auto& k : in_resources.getKeys())
      if (k != "/XObject") resources.replaceKey(k, in_resources.getKey(k));
    // The XObjects the register content draws stay reachable from its layer.
    QPDFObjectHandle in_x = in_resources.getKey("/XObject");
    auto xobjs = QPDFObjectHandle::newDictionary();
    // Names are gathered from register_ops while the bytes written are register_content, so both
    // have to describe the same marks.
    for (const auto& ins : src.register_ops) {
      if (ins.op != "Do" || ins.operands.empty()) continue;
      QPDFObjectHandle n = ins.operands[0];
      if (n.isName() && in_x.isDictionary() && in_x.hasKey(n.getName()))
        xobjs.replaceKey(n.getName(), in_x.getKey(n.getName()));
    }
    if (!xobjs.getKeys().empty()) resources.replaceKey("/XObject", xobjs);
    content = src.register_content;
    // A word instead of a number, unlike the other kinds, so readers of count must accept both.
    out.count = "marks";
  }
  return out;
}

}  // namespace quorvane::production::sticker_production
