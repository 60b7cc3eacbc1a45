#pragma once
// A nested keyring sheet as the sheet composition writes it, for the tests of
// the finishing steps: per part one "q cm Do Q" run drawing either a layer
// wrapper form "/FmW_<i>" (layer forms carrying /QV_SrcLayer, each holding
// its layer's optional content) or a whole-page form "/Fm_<i>", then circle
// register marks as plain page content.
//
// Layered artwork has a "Design" layer (a filled RGB rectangle and a filled
// circle) and a "CutContour" layer (a rectangle stroked in the CutContour
// spot colour); like copied source pages, every layer form carries the whole
// page's resources, so the design layer also lists the cut colour space.

#include <memory>
#include <vector>

#include <qpdf/QPDF.hh>

namespace quorvane::testing {

struct SheetPart {
  double x_pt = 0;      // from the sheet's left edge
  double y_pt = 0;      // from the sheet's top edge, downwards
  double rot_deg = 0;   // clockwise, as the nesting gives it
  bool layered = true;  // false: a source without layers (one whole-page form)
};

struct KeyringSheetSpec {
  double width_pt = 400;
  double height_pt = 300;
  std::vector<SheetPart> parts;
  bool circle_marks = true;  // four marks of two concentric filled circles
  double part_w = 60;        // artwork page size
  double part_h = 40;
};

std::shared_ptr<QPDF> make_keyring_sheet(const KeyringSheetSpec& spec);

// The corner mark centres make_keyring_sheet draws.
std::vector<std::pair<double, double>> keyring_mark_centres(const KeyringSheetSpec& spec);

}  // namespace quorvane::testing
