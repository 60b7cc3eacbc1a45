#pragma once
// A form taken apart by the cut rule (core/cut_layer.hpp): what it prints and
// what it cuts, each as a form of its own, so that a print file never draws a
// cut and a cut file gets every cut, wherever in the form's nesting it is.
//
// The art side keeps everything but the explicit cuts: a path painted as a
// cut is painted with what stays art of it (its fill, its stroke, or "n"),
// and a cut spot colour selected for what is left (text) becomes DeviceGray
// at the same ink, so that the print file names no cut separation. Text is
// never a cut. The cut side keeps only the paths painted as cuts; every
// other painting, text, image and shading is left out. Forms are followed at
// each Do with the state they are drawn in (layer, spot colours) and
// rewritten once per state; a form that changes nothing is kept as it is.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/core/interruptible.hpp"
#include "quorvane_tool/pdf/cut_paint.hpp"

namespace quorvane::pdf {

enum class CutSide { kArt, kCut };

// Where a form is drawn: the layer around it and the spot colours in force.
struct CutEntry {
  std::optional<CutLayer> layer;
  PaintColours colours;
  // Every path the form paints is a cut (a layer sent to the cut file by
  // its name), whatever layers it holds inside.
  bool all_cut = false;
};

struct CutSideForm {
  QPDFObjectHandle form;  // the given form when nothing changed
  bool changed = false;
  bool draws = false;  // the side paints anything at all
};

class CutSplitter {
 public:
  // New forms are made in `doc`; every operator visited is charged to `budget`.
  CutSplitter(QPDF& doc, const CutNames& names, WorkBudget& budget);
  ~CutSplitter();
  CutSplitter(const CutSplitter&) = delete;
  CutSplitter& operator=(const CutSplitter&) = delete;

  CutSideForm side(QPDFObjectHandle form, CutSide side, const CutEntry& entry = {});

  // The layers and spot colours whose cuts the art sides left out, and those
  // in which text stays print, each once ("'CutContour' 별색", "'칼선' 레이어").
  const std::vector<std::string>& cuts_taken() const;
  const std::vector<std::string>& text_in_cut() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `ops` (drawn with `resources`, from the spots `start`) with every cut spot
// colour selected in them shown as DeviceGray at the same ink, for art that
// stays print (text written in a cut colour): a print layer names no cut
// separation. Forms they draw are not followed.
std::vector<Instruction> grey_cut_spots(const std::vector<Instruction>& ops, QPDFObjectHandle resources,
                                        const CutNames& names, const PaintColours& start = {});

// The naming of a cut's layer or colour in messages: "'X' 레이어", "'X' 별색".
std::string cut_layer_text(const std::string& layer);
std::string cut_spot_text(const std::string& spot);

}  // namespace quorvane::pdf
