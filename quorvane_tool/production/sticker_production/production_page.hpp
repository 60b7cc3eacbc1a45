#pragma once
// The production page: the nest page rebuilt into up to four layers (artwork,
// kiss cut, die cut, register marks), each one optional-content group drawn
// as exactly one top-level form, the cut lines redrawn in their layer's
// colour; the options that drive it and the check of the cut names.

#include <map>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/pdf/colour.hpp"
#include "quorvane_tool/production/sticker_production/nest_cuts.hpp"
#include "quorvane_tool/production/sticker_production/nest_page.hpp"
#include "quorvane_tool/production/sticker_production/nest_scan.hpp"

namespace quorvane::production::sticker_production {

inline constexpr pdf::Cmyk DIE_CMYK{1.0, 0.0, 0.0, 0.0};
inline constexpr pdf::Cmyk KISS_CMYK{0.0, 1.0, 0.0, 0.0};

struct ProductionOptions {
  std::string die_name;
  std::string kiss_name;
  std::string cut_mode = "spot";  // "spot" or "cmyk"
  bool include_kiss = true;
  std::string image_layer = kImageLayer;
  std::string register_layer = "Register Mark";
  std::string output_profile_path;
  std::string output_profile_sha256;
  std::string output_profile_description;
  std::string srgb_profile_path;
  std::string title = "Quorvane sticker";
  // More names of cut layers and cut spot colours (besides the known ones
  // and the die and kiss names), from the request's `cut_names`.
  std::vector<std::string> cut_names;

  // From a request record; wrong types fall back. TypeError when `d` is no object.
  static ProductionOptions from_payload(const Json& d);
};

// ValueError with the first problem of the cut and layer names.
void validate_cut_names(const ProductionOptions& opts, bool kiss_needed);
// The checks that need no page: the die name set, and die and kiss names
// apart whenever kiss cuts are asked for.
void validate_names_before_page(const ProductionOptions& opts);

// The content of one cut layer's form: the colour, /QVGS, each path with the
// line-state lines that changed, stroked.
std::string cut_content(const std::vector<const CutPath*>& paths, const std::string& color_ops);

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

// Rebuilds the first page of `pdf` in place and returns the report's first
// six entries (parts, layers_bottom_to_top, counts, per_part, warnings,
// kiss_dropped). Nothing changes before the names have passed their check.
Json build_production_page(QPDF& pdf, const ProductionOptions& opts, NestContext& ctx);

}  // namespace quorvane::production::sticker_production
