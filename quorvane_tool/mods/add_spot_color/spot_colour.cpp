#include "quorvane_tool/mods/add_spot_color/spot_colour.hpp"

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/spot_name.hpp"
#include "quorvane_tool/pdf/objects.hpp"

namespace quorvane::add_spot_color {

void check_spot_colour(const std::string& spot_name, const std::vector<double>& cmyk) {
  if (cmyk.size() != 4) {
    throw ValueError("cmyk_values needs exactly 4 values, not " + std::to_string(cmyk.size()));
  }
  // Ink amounts outside 0..1 (NaN too) would be written into the print file.
  for (double v : cmyk) require_number_range(v, "cmyk_values", 0.0, 1.0);
  pdf::require_name_length(spot_name, "spot_name");
  // A process or reserved colorant would print the line on the plates (or on
  // none), not as a spot the cutter reads.
  check_spot_name("spot_name", spot_name);
}

QPDFObjectHandle create_spot_colorspace(QPDF& doc, const std::string& spot_name, const std::vector<double>& cmyk) {
  check_spot_colour(spot_name, cmyk);
  QPDFObjectHandle fn = QPDFObjectHandle::newDictionary();
  fn.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(2));
  fn.replaceKey("/Domain", pdf::array_of({0.0, 1.0}));
  fn.replaceKey("/C0", pdf::array_of({0.0, 0.0, 0.0, 0.0}));
  fn.replaceKey("/C1", pdf::array_of({cmyk[0], cmyk[1], cmyk[2], cmyk[3]}));
  fn.replaceKey("/N", QPDFObjectHandle::newReal("1.0"));  // a real, not the integer 1
  QPDFObjectHandle function = doc.makeIndirectObject(fn);
  QPDFObjectHandle space = QPDFObjectHandle::newArray();
  space.appendItem(pdf::name("/Separation"));
  // Through the name escaper: a '#' would otherwise read as an escape.
  space.appendItem(pdf::name("/" + pdf::name_token_text(spot_name)));
  space.appendItem(pdf::name("/DeviceCMYK"));
  space.appendItem(function);
  return doc.makeIndirectObject(space);
}

std::string ensure_colorspace(QPDFObjectHandle resources, QPDFObjectHandle spot) {
  QPDFObjectHandle spaces = resources.getKey("/ColorSpace");
  if (!spaces.isDictionary()) {
    spaces = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/ColorSpace", spaces);
  } else if (spaces.isIndirect()) {
    spaces = spaces.shallowCopy();
    resources.replaceKey("/ColorSpace", spaces);
  }
  for (int n = 1;; ++n) {
    const std::string key = "/SpotColor" + std::to_string(n);
    QPDFObjectHandle held = spaces.getKey(key);
    if (held.isNull() || held.isSameObjectAs(spot)) {
      spaces.replaceKey(key, spot);
      return key;
    }
  }
}

std::optional<std::string> to_text(QPDFObjectHandle value) {
  std::string text;
  if (value.isString()) {
    text = value.getUTF8Value();
  } else if (value.isName()) {
    text = value.getName();
  } else {
    return std::nullopt;
  }
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::size_t at = 0;
  while (text.compare(at, kBom.size(), kBom) == 0) at += kBom.size();
  return text.substr(at);
}

}  // namespace quorvane::add_spot_color
