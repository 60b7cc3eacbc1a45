#pragma once
// Colour objects: Separation spaces over DeviceCMYK with their tint
// functions, embedded ICC profiles, the page's DefaultRGB and the PDF/X
// output-intent dictionary. Everything builds objects of an open document;
// the caller saves it.

#include <optional>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace quorvane::pdf {

// Ink fractions 0..1 in the order C, M, Y, K (not clamped).
struct Cmyk {
  double c = 0;
  double m = 0;
  double y = 0;
  double k = 0;
};

// How a Separation's tint transform is written: t -> (t*C, t*M, t*Y, t*K),
// either as a PostScript calculator function (type 4) or as an exponential
// function (type 2, C0 no ink, C1 the alternate, N 1). Both give the same colours.
enum class TintTransform { kPostScript, kExponential };

// The tint transform function of a Separation, as a new object of `doc`
// (a stream for type 4, a direct dictionary for type 2).
QPDFObjectHandle make_tint_transform(QPDF& doc, const Cmyk& alternate, TintTransform kind);
// [/Separation /<name> /DeviceCMYK <tint transform>] as a direct array of `doc`.
// Any text is a valid `name`: a reader gets it back byte for byte ('#' too).
QPDFObjectHandle make_separation(QPDF& doc, const std::string& name, const Cmyk& alternate,
                                 TintTransform kind);

// An ICC profile stream of `doc` with /N `components` (no other key).
QPDFObjectHandle icc_stream(QPDF& doc, const std::string& profile, int components);

// Makes `profile` (sRGB, three components) the /DefaultRGB colour space of
// `page`'s own /Resources, creating the dictionaries it needs.
void set_default_rgb(QPDF& doc, QPDFObjectHandle page, const std::string& profile);

// The fields of a PDF/X output intent (/S /GTS_PDFX).
struct OutputIntentFields {
  std::string identifier;                // /OutputConditionIdentifier
  std::optional<std::string> condition;  // /OutputCondition, when given
  std::string info;                      // /Info
  std::optional<std::string> registry;   // /RegistryName, when given and not empty
};

// The /OutputIntent dictionary (indirect) with `profile` as a new four-
// component /DestOutputProfile, and the catalog's /OutputIntents set to it
// alone, replacing any others. Returns the dictionary.
QPDFObjectHandle set_output_intent(QPDF& doc, const std::string& profile, const OutputIntentFields& fields);

}  // namespace quorvane::pdf
