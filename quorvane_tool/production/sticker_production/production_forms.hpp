#pragma once
// The forms of a production page: a piece's, a layer's, a spot colour, and
// what each layer is drawn from.

#include <map>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/pdf/colour.hpp"
#include "quorvane_tool/production/sticker_production/nest_page.hpp"

namespace quorvane::production::sticker_production {

// A piece drawn as its own form (an inner piece as a form inside it); the
// page's box where the piece has none.
QPDFObjectHandle piece_form(QPDF& pdf, const Piece& piece, QPDFObjectHandle page_bbox);
// A layer's one form, named by /QV_Layer.
QPDFObjectHandle layer_form(QPDF& pdf, QPDFObjectHandle bbox, const std::string& content, QPDFObjectHandle resources,
                            const std::string& layer);
// [/Separation /<name> /DeviceCMYK fn], the array and its type-2 function indirect.
QPDFObjectHandle spot_colour(QPDF& pdf, const std::string& name, const pdf::Cmyk& cmyk);

// What the layers of the production page are drawn from.
struct LayerSources {
  const std::vector<const Piece*>& image_pieces;
  const std::vector<const Piece*>& kiss_pieces;
  const std::vector<const Piece*>& die_pieces;
  bool spot;                       // cut lines in spot colours, with overprint
  QPDFObjectHandle overprint;      // the cut layers' /QVGS
  QPDFObjectHandle in_resources;   // the nest page's resources
  const Ops& register_ops;         // the register marks' content, and as text
  const std::string& register_content;
};
// One layer's content, resources and its entry in the report's counts.
struct LayerBody {
  std::string content;
  QPDFObjectHandle resources;
  Json count;
};
// The layer `name` of `kind` ("image", "kiss", "die" or "marks"); a cut
// layer's spot colour is made once per name in `spots`.
LayerBody layer_body(QPDF& pdf, const std::string& name, const std::string& kind, const LayerSources& src,
                     std::map<std::string, QPDFObjectHandle>& spots, QPDFObjectHandle page_bbox);

}  // namespace quorvane::production::sticker_production
