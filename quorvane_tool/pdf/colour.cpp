/*
 * Builds colour objects inside a document that the caller holds open. make_separation() joins a
 * spot name to the function from make_tint_transform(), and the two setters embed their profile
 * through icc_stream() before hooking it into a page or the catalog. Profiles are not shared
 * between calls: each call embeds another stream.
 */
#include "quorvane_tool/pdf/colour.hpp"

#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/objects.hpp"

namespace quorvane::pdf {

QPDFObjectHandle make_tint_transform(QPDF& doc, const Cmyk& alt, TintTransform kind) {
  auto domain = QPDFObjectHandle::parse("[0 1]");
  if (kind == TintTransform::kExponential) {
    auto fn = QPDFObjectHandle::newDictionary();
    fn.replaceKey("/FunctionType", integer(2));
    fn.replaceKey("/Domain", domain);
    // A type 2 function computes C0 + t^N * (C1 - C0). With C0 zero and N 1 this is t * C1, so an
    // alternate cyan of 0.8 at tint 0.5 gives 0.4.
    fn.replaceKey("/C0", QPDFObjectHandle::parse("[0 0 0 0]"));
    fn.replaceKey("/C1", array_of({alt.c, alt.m, alt.y, alt.k}));
    fn.replaceKey("/N", integer(1));
    return fn;
  }
  // Stack t -> t*C t*M t*Y t*K.
  std::string code = "{ dup " + format_number(alt.c) + " mul exch dup " + format_number(alt.m) +
                     " mul exch dup " + format_number(alt.y) + " mul exch " + format_number(alt.k) + " mul }";
  // With cyan 0.8 and t 0.5, the first "dup 0.8 mul exch" leaves 0.4 below t. The last factor uses
  // up t itself, without a dup, so exactly four results remain.
  auto fn = QPDFObjectHandle::newStream(&doc, code);
  auto dict = fn.getDict();
  dict.replaceKey("/FunctionType", integer(4));
  dict.replaceKey("/Domain", domain);
  // A type 4 function must have a /Range; its four pairs also declare the four outputs.
  dict.replaceKey("/Range", QPDFObjectHandle::parse("[0 1 0 1 0 1 0 1]"));
  return fn;
}

QPDFObjectHandle make_separation(QPDF& doc, const std::string& spot, const Cmyk& alternate, TintTransform kind) {
  // Spot names come from requests; a megabyte of name would go into the print file.
  require_name_length(spot, "spot colour name");
  return array_of({name("/Separation"), name("/" + name_token_text(spot)), name("/DeviceCMYK"),
                   make_tint_transform(doc, alternate, kind)});
}

// The component count is written as given, so it must match the profile's channels.
QPDFObjectHandle icc_stream(QPDF& doc, const std::string& profile, int components) {
  auto s = QPDFObjectHandle::newStream(&doc, profile);
  s.getDict().replaceKey("/N", integer(components));
  return s;
}

void set_default_rgb(QPDF& doc, QPDFObjectHandle page, const std::string& profile) {
  auto space = array_of({name("/ICCBased"), icc_stream(doc, profile, 3)});
  // The inner call gets the page's resources and the outer one the colour spaces within them. An
  // existing /DefaultRGB is replaced, other colour spaces stay.
  dictionary_entry(dictionary_entry(page, "/Resources"), "/ColorSpace").replaceKey("/DefaultRGB", space);
}

QPDFObjectHandle set_output_intent(QPDF& doc, const std::string& profile, const OutputIntentFields& f) {
  auto intent = QPDFObjectHandle::newDictionary();
  intent.replaceKey("/Type", name("/OutputIntent"));
  intent.replaceKey("/S", name("/GTS_PDFX"));
  intent.replaceKey("/OutputConditionIdentifier", text(f.identifier));
  // A condition that is given but empty is still written, unlike an empty registry below.
  if (f.condition) intent.replaceKey("/OutputCondition", text(*f.condition));
  intent.replaceKey("/Info", text(f.info));
  intent.replaceKey("/DestOutputProfile", icc_stream(doc, profile, 4));
  if (f.registry && !f.registry->empty()) intent.replaceKey("/RegistryName", text(*f.registry));
  // From here on the handle refers to the indirect object, so the catalog's array and the caller
  // share one dictionary and later edits through the result reach the document.
  intent = doc.makeIndirectObject(intent);
  doc.getRoot().replaceKey("/OutputIntents", array_of({intent}));
  return intent;
}

}  // namespace quorvane::pdf
