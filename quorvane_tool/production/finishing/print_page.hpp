#pragma once
// The keyring print page: the nested sheet read back into placed parts, each
// source layer assigned to an output layer, and the page rebuilt as one
// optional-content group and one top-level form per output layer, with the
// register marks and optional white-under circles (the marks read back and
// their white are print_marks.hpp).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/geometry/affine.hpp"
#include "quorvane_tool/geometry/polyline.hpp"
#include "quorvane_tool/production/finishing/options.hpp"

namespace quorvane::production::finishing {

using Matrix = geometry::Affine;

struct PartLayer {
  std::string src_name;   // the source layer's name; empty for a part placed without a wrapper
  QPDFObjectHandle form;  // the layer form (or the placed form itself)
  bool program_cut = false;  // a layer the program wrote as a cut layer (marked group)
};

struct PlacedPart {
  Matrix matrix;
  std::vector<PartLayer> layers;
  // The job the part shows: its placed form's /QV_Job, else the XObject name it is placed by.
  std::string job;
};

struct PlacedPage {
  std::vector<PlacedPart> parts;
  // Everything that is no placement, as content text, when it paints
  // anything (paths, XObjects, text, shadings, inline images); else none.
  std::optional<std::string> marks;
  // The page resources the leftover content names (a direct dictionary).
  QPDFObjectHandle marks_resources;
};

// Reads the sheet page back: q / cm (six numbers) / Do of a form / Q runs are
// parts; a form whose content only draws forms carrying /QV_SrcLayer is a
// layer wrapper.
PlacedPage parse_placed_page(QPDFObjectHandle page);

// The layer forms of a layer wrapper form, in drawing order; none when the
// form is no wrapper.
std::optional<std::vector<PartLayer>> wrapper_layers(QPDFObjectHandle form);

// The output layer of one source layer. The cut layer takes the layers
// the program wrote as cuts (`program_cut`), those `cutlineNames` lists and,
// unless listed as print layers, the known cut layer names.
std::string assign_layer(const std::string& src_name, const FinalizeOptions& opts, bool program_cut = false);

// The cut names of a finishing run: the known ones, `cutlineNames` and the cut layer.
CutNames finishing_cut_names(const FinalizeOptions& opts);

// RuntimeError naming the parts none of whose layers reaches a print layer
// (every layer went to the cut layer): the print would lack their art.
void check_parts_printed(const PlacedPage& placed, const FinalizeOptions& opts);

// A new indirect [/Separation /name /DeviceCMYK <type 2 function>] of `doc`.
// ValueError unless `cmyk` holds four numbers.
QPDFObjectHandle make_separation(QPDF& doc, const std::string& name, const std::vector<double>& cmyk);

// The content text of one filled circle (four curves, "f").
std::string circle_ops(double cx, double cy, double r);

// Refuses settings that would give two print layers of one name: a layer
// named "RegisterMark", or a white-under spot named like a print layer.
void check_layer_settings(const FinalizeOptions& opts);

// The /OCProperties of the finished files: /OCGs and a default configuration
// named "Quorvane" listing `groups` in /Order and /ON, /OFF empty (and an
// empty /RBGroups when asked), no /AS.
QPDFObjectHandle finished_oc_properties(const std::vector<QPDFObjectHandle>& groups, bool rb_groups);

}  // namespace quorvane::production::finishing
