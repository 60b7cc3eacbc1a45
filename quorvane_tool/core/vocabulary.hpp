#pragma once
// The shop's words, written once: units, the names of the cut spot colours
// and the sticker PDF's layers, and the file names of a job folder, a
// nesting run and a finished sheet. Modules use these, never their own copy.

namespace quorvane {

// --- Units -----------------------------------------------------------------

inline constexpr double kMmPerInch = 25.4;
inline constexpr double kPointsPerInch = 72.0;
// 72 / 25.4 and 25.4 / 72.
inline constexpr double kPointsPerMm = kPointsPerInch / kMmPerInch;
inline constexpr double kMmPerPoint = kMmPerInch / kPointsPerInch;
inline constexpr double kMm2PerPoint2 = kMmPerPoint * kMmPerPoint;

// The factor the bin JSON's coordinates were made with: 2.83465, not
// 72 / 25.4 (they part in the sixth digit). Reading that JSON with the exact
// factor would shift every part.
inline constexpr double kBinJsonPointsPerMm = 2.83465;

inline constexpr double mm_to_pt(double mm) { return mm * kPointsPerMm; }
// (pt * 25.4) / 72: rounds apart from pt * kMmPerPoint in the last digit.
inline constexpr double pt_to_mm(double pt) { return pt * kMmPerInch / kPointsPerInch; }

// --- Cut spot colours and layers ---------------------------------------------

inline constexpr char kDieCutSpot[] = "CutContour";
inline constexpr char kKissCutSpot[] = "PerfCutContour";
// The layers of the program's own sticker PDF.
inline constexpr char kImageLayer[] = "Image";
inline constexpr char kDieCutLayer[] = "CutLine";
inline constexpr char kKissCutLayer[] = "Kiss Cut";
// The die-cut layer in the shop's PDFs: the layer the PDF-to-SVG conversion
// reads by default and the one the spot-colour step recolours.
inline constexpr char kCutLayerName[] = "칼선";

// How far outside the die cut the kiss cut runs, by default.
inline constexpr double kKissCutOffsetMm = 2.0;

// --- File names ----------------------------------------------------------------

// In a job folder (queued/<job id>/) and its derived/rembg/.
inline constexpr char kOriginalPdf[] = "original.pdf";
inline constexpr char kOriginalRembgPng[] = "original_rembg.png";
// A cut-line SVG's flattened twin, <stem>_flattened.svg beside it in derived/svg/.
// A stem that holds the marker anywhere is a twin, never a source.
inline constexpr char kFlattenedMarker[] = "_flattened";
inline constexpr char kFlattenedSvgSuffix[] = "_flattened.svg";

// In a nesting run folder (processing/nesting/<id>/).
inline constexpr char kNestedResultSvg[] = "nested_result.svg";
inline constexpr char kNestedPdf[] = "nested.pdf";
inline constexpr char kOffsetJson[] = "offset.json";
inline constexpr char kQuantityInfoJson[] = "quantity_info.json";

// What finishing writes beside the sheet.
inline constexpr char kNestedCutPdf[] = "nested_cut.pdf";
inline constexpr char kNestedCutPreviewSvg[] = "nested_cut_preview.svg";
inline constexpr char kNestedLayersJson[] = "nested.layers.json";
inline constexpr const char* kFinishingOutputs[] = {kNestedLayersJson, kNestedCutPdf,
                                                    kNestedCutPreviewSvg};

}  // namespace quorvane
