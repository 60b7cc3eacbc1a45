#pragma once
// The layered sticker PDF of one image job (`original.pdf` in the job folder).
//
// One page: the image with its alpha as a soft mask on the layer /oc0,
// optionally clipped to the mask contour; the die-cut line (/oc1) and the
// optional kiss cut (/oc2) as forms stroked in spot colours with overprint;
// a CMYK output intent and an sRGB default colour space when profiles are
// found. The sticker resize reads the file back: the `cm` line directly in
// front of "/ImgData Do" and the /ImgData image are part of the format.
//
// All coordinates handed in are pixels of the caller's working image, x to
// the right and y downward from its top-left corner.

#include "quorvane_tool/production/cutline/layered_pdf_parts.hpp"

namespace quorvane::production::cutline {

// Writes the layered sticker PDF. Never throws: a failure is returned with
// its message and stack trace, and leaves any earlier file at the output
// path as it was. Creates the output folder; logs one line on standard error
// when no CMYK profile is found.
LayeredPdfResult create_pdf_with_layers(const LayeredPdfParams& params);

}  // namespace quorvane::production::cutline
