#pragma once
// Imposition: source pages turned into form XObjects of the sheet document
// and placed on the sheet page, rotated, with their optional-content layers.
//
// A source page without layer blocks becomes one form ("/Fm_" + digest). A
// page with layer blocks (/OC /name BDC ... EMC) is split into pieces in
// content order (pdf::split_by_layer): one form per layer block, and one per
// stretch of drawing outside the blocks (backgrounds, unlayered text), each
// starting from the state the page set up before it. The pieces are drawn
// through one wrapper form ("/FmW_" + part index) placed like a page.
//
// Layers: the sheet document keeps one group per layer name (the first
// source to bring a name decides its group) and one per source group object
// (groups without a name, or not declared in their source's /OCGs). Every
// group that placed content refers to is declared in the sheet's
// /OCProperties; a group off in its source's default configuration is off on
// the sheet. Layer forms carry /OC, so switching a layer shows or hides it.
//
// Page boxes and resources are read with page-tree inheritance. The source
// documents must stay open until the sheet document is written.

#include <array>
#include <map>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quorvane_tool/geometry/affine.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/foreign_copy.hpp"
#include "quorvane_tool/pdf/layer_split.hpp"
#include "quorvane_tool/pdf/layers.hpp"

namespace quorvane::creating_nest_pdf {

// Forms are moved so that their box starts at the origin.
inline constexpr bool NORMALIZE_FORM_BBOX = true;

// "[creating_nest_pdf] " + message on standard error.
void log_diagnostic(std::string_view message);

// Six decimals, trailing zeros and point removed; negative zero stays "-0".
std::string fmt_pdf_number(double v);

// Adds `data` as a new content stream after (or, with `prepend`, before)
// the page's content.
void add_page_content(QPDF& pdf, QPDFObjectHandle page, const std::string& data,
                          bool prepend = false);

// The page's content streams decoded and joined, a line feed between two
// streams (so that "Q" and "q" of neighbours never meet). Empty without
// /Contents.
std::string read_contents(QPDFObjectHandle page_obj);

struct LayerForm {
  std::string prop_name;  // the block's property name ("" for unlayered drawing)
  std::string name;       // prefix + "_L" + index
  QPDFObjectHandle form;
  std::string src_layer;  // /Name of the block's group in the source ("" if none)
};

// The sheet document being composed, with the layer maps that live as long
// as the composition.
struct SheetDocument {
  explicit SheetDocument(QPDF& doc) : pdf(doc) {}
  QPDF& pdf;
  // Source groups to the sheet's groups, merged by layer name.
  pdf::GroupMerge groups;
  // Layer names are merged from the first source with /OCProperties copied
  // (or the first named group placed) on; the log tells the two states apart.
  bool has_name_map = false;
  // The forms made of each source page (source document, page object), so
  // that a job placed many times is stored once; each placement still has
  // resource names of its own.
  std::map<std::pair<const QPDF*, QPDFObjGen>, QPDFObjectHandle> page_forms;
  std::map<std::pair<const QPDF*, QPDFObjGen>, std::vector<LayerForm>> layer_forms;
};

// A copy of `obj` owned by `pdf` (pdf::copy_foreign).
inline QPDFObjectHandle deep_copy_foreign(QPDF& pdf, QPDFObjectHandle obj) {
  return pdf::copy_foreign(pdf, obj);
}

// Page and form boxes here hold their four entries as written (min_x, min_y
// are entries 0 and 1, max_x, max_y entries 2 and 3), not normalised.

// The page box: /CropBox (inherited) when it is four numbers, else
// /MediaBox, else 0 0 595 842. ValueError when the /MediaBox fallback is not
// four numbers.
geometry::Box get_page_box_numbers(QPDFObjectHandle page);

// The box a source page's forms are made from: /CropBox (inherited) when
// present and not empty, else /MediaBox; a candidate of four entries must be
// four numbers (ValueError), any other falls back to get_page_box_numbers.
// Normalised (min below max), like pdf::placed_box, whose corner the anchor
// correction and the offsets measure from.
geometry::Box source_page_box(QPDFObjectHandle page);

// The text of a group's /Name (empty when it has none).
inline std::string ocg_layer_name(QPDFObjectHandle group) { return pdf::ocg_name(group); }

// True for a dictionary whose /Type text contains "OCG" (not an /OCMD).
using pdf::is_ocg;

// Copies the groups of `source`'s /OCProperties /OCGs into the sheet, merged
// by name (a group without a name by its object), declared in /OCGs, /D /Order and /D /ON (/D /OFF for a group off
// in the source's default configuration).
void copy_ocgs_from_source(SheetDocument& sheet, QPDF& source);

// The sheet's group for the source group `src_group` (of `source`): by name,
// else by object, else a new copy declared in the sheet's /OCProperties.
QPDFObjectHandle sheet_group_for(SheetDocument& sheet, const QPDF& source,
                                 QPDFObjectHandle src_group);

// The whole page as a form of the sheet document (box moved to the origin,
// resources copied with their groups pointed at the sheet's groups).
QPDFObjectHandle make_form_stream(SheetDocument& sheet, QPDF& source, QPDFObjectHandle src_page);

// One piece of a layered page: a layer block (`prop_name` the /OC property
// name with its slash) or, with an empty `prop_name`, drawing outside the
// blocks; cut by pdf::split_by_layer with kLayerSplit.
using OcgBlock = pdf::LayerPiece;

// The sheet's own split rules: every closed block gives a piece, also one
// that draws nothing; a block repeats the outer state flat where that draws
// the same; any property operand of an /OC BDC opens a layer (the piece of
// a non-name operand carries no group).
inline constexpr pdf::LayerSplitOptions kLayerSplit{
    .keep_blank_layers = true, .flat_layer_prefix = true, .any_property_operand = true};

struct PageSplit {
  std::vector<OcgBlock> blocks;  // in content order
  bool has_ocg = false;          // at least one layer block
};

// Splits the page's content into pieces. Throws ContentSyntaxError for
// content that does not parse.
PageSplit split_page_by_ocg(QPDFObjectHandle src_page);
PageSplit split_content_by_ocg(std::string_view content);

// One form per piece, named `xobj_prefix` + "_L" + its index. Layer forms
// get /OC with the sheet's group. `bbox` is the page box.
std::vector<LayerForm> make_layer_forms(SheetDocument& sheet, QPDF& source,
                                         const std::vector<OcgBlock>& blocks,
                                         const geometry::Box& bbox,
                                         QPDFObjectHandle src_resources,
                                         const std::string& xobj_prefix);

// The `cm` matrix that turns a form with box `bbox` by `rot_deg` (clockwise
// on the sheet) and puts the top-left corner of the turned box's bounds at
// (x_pt, y_pt) from the page's top-left corner (y down) on a page `page_h`
// high.
geometry::Affine placement_matrix(const geometry::Box& bbox, double page_h,
                                  double x_pt, double y_pt, double rot_deg);

// "q a b c d e f cm /Name Do Q", six decimals each.
std::string placement_content(const geometry::Affine& m, const std::string& name);

// Draws the whole source page as a form at the target point.
void place_form_top_left(SheetDocument& sheet, QPDFObjectHandle page, QPDF& source,
                          QPDFObjectHandle src_page, double x_pt, double y_pt,
                          double rot_deg = 0.0);

// Registers `form` as "/FmW_<part_idx>" and draws it at the target point.
void place_form_as_wrapper(QPDF& pdf, QPDFObjectHandle page, QPDFObjectHandle form, double x_pt,
                            double y_pt, double rot_deg, int part_idx);

// The wrapper form of a layered part: draws every layer form in order.
QPDFObjectHandle make_wrapper_form(QPDF& pdf, const std::vector<LayerForm>& forms,
                                   const geometry::Box& bbox);

// Places `src_page` (of `source`, whose groups were copied already) as part
// `part_idx`: whole as one form when it has no layer block, else through its
// layer forms (prefix "/Fm_" + 6 digits of the MD5 of `source_key` + "_" +
// index) and a wrapper. With `mark_src_layers` every layer form gets
// /QV_SrcLayer. Returns the number of layer forms (0 when placed whole).
int place_part(SheetDocument& sheet, QPDFObjectHandle page, QPDF& source, QPDFObjectHandle src_page,
               double x_pt, double y_pt, double rot_deg, int part_idx,
               const std::string& source_key, bool mark_src_layers);

}  // namespace quorvane::creating_nest_pdf
