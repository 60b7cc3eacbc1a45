#pragma once
// A source page as form XObjects of a bin's document, split by layer.
//
// A page whose content holds layer blocks (/OC /name BDC ... EMC) becomes one
// form per block and one per stretch of drawing outside the blocks, in
// content order (pdf::split_by_layer); a page without becomes one
// whole-page form.
//
// Layered and unlayered pages are placed alike, in the frame the cut line
// and the nesting were made in: by the media box, unturned (no /Rotate, no
// /UserUnit, no /Matrix), every form clipped to the crop box (within the
// media box), so a part lands on its nested outline.
//
// Layers are merged by the group's /Name within one bin document (groups
// without a name by their object): the first source to bring a name keeps
// its group, and a source whose property key is already taken for another
// group gets a fresh key, so one file's /MC0 never draws under another
// file's /MC0 group.

#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/geometry/point.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/layer_split.hpp"
#include "quorvane_tool/pdf/layers.hpp"

namespace quorvane::nest_pdf {

// The split by layer is the PDF layer's (pdf/layer_split.hpp) with its
// default rules: a layer block that draws nothing is left out, every open q
// level gets its own q, and only a name opens a layer.
using SourcePiece = pdf::LayerPiece;
using PageSplit = pdf::LayerSplit;

PageSplit split_content_by_ocg(const std::vector<pdf::Instruction>& ops);
// The page's content streams, parsed (ContentSyntaxError when they do not).
PageSplit split_page_by_ocg(QPDFObjectHandle source_page);

// The boxes of a source page, in its user space, normalised.
struct SourceFrame {
  geometry::Box box;   // the media box: what the part is placed by
  geometry::Box clip;  // the crop box within it: every form's /BBox
};
// ValueError when the page has no usable /MediaBox.
SourceFrame source_frame(QPDFObjectHandle source_page);

// One form of a prepared source.
struct PieceForm {
  std::string layer_key;  // key in the bin page's /Properties; empty: drawn outside layers
  std::string xobj_name;  // "/S<n>L<i>" (layer) or "/S<n>U<i>" (outside the blocks)
  // Pieces of all parts are grouped by this key on the bin page: the layer
  // key, or "#u<i>" for the i-th stretch outside the blocks.
  std::string order_key;
};

struct LayerInfo {
  bool has_ocg = false;
  geometry::Box bbox;            // the media box, normalised
  std::vector<PieceForm> forms;  // has_ocg
  std::string xobj_name;         // !has_ocg: "/Src<n>"
};

// The forms and layers of one bin document.
class BinLayers {
 public:
  // `page_resources`: the bin page's /Resources, holding an /XObject dictionary.
  BinLayers(QPDF& output, QPDFObjectHandle page_resources);

  // The forms of `source_page` (page 0 of `source`, which stays open until
  // the bin is saved), made once per `source_key`. Throws on content that
  // does not parse, a page without /MediaBox or a failing copy; a failed
  // source gets no entry.
  const LayerInfo& prepare(QPDF& source, QPDFObjectHandle source_page, const std::string& source_key);

  std::size_t size() const { return cache_.size(); }

  // The groups of the bin page's /Properties (ascending by key, each once).
  std::vector<QPDFObjectHandle> groups() const;

 private:
  std::string output_key_for(QPDF& source, const std::string& src_key, QPDFObjectHandle value);
  std::string free_key(const std::string& wanted) const;

  QPDF& out_;
  QPDFObjectHandle resources_;
  QPDFObjectHandle properties_;  // made at the first layered source
  std::map<std::string, std::unique_ptr<LayerInfo>> cache_;
  pdf::GroupMerge groups_;                            // source group to the bin's group
  std::map<QPDFObjGen, std::string> key_of_copy_;    // the bin's group to its key
};

}  // namespace quorvane::nest_pdf
