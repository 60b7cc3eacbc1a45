/*
 * Wraps the making and reading of QPDF values for the rest of the PDF code. Reals go out through
 * format_number and come in through pdf_number, so NaN and infinities raise ValueError before an
 * object is made. The lookup helpers build on one another: entries_of uses key_of, which uses
 * dict_of, so streams and dictionaries are read alike.
 */
#include "quorvane_tool/pdf/objects.hpp"

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/geometry/affine.hpp"
#include "quorvane_tool/pdf/number.hpp"

namespace quorvane::pdf {

QPDFObjectHandle name(std::string_view t) {
  if (!t.empty() && t.front() == '/') return QPDFObjectHandle::newName(std::string(t));
  return QPDFObjectHandle::newName("/" + std::string(t));
}

QPDFObjectHandle integer(long long v) { return QPDFObjectHandle::newInteger(v); }

QPDFObjectHandle real_kept(double v) {
  std::string t = format_number(v);
  // format_number writes 595 without a point, and read back that would be an integer; the suffix
  // makes it "595.0".
  if (t.find('.') == std::string::npos) t += ".0";
  return QPDFObjectHandle::newReal(t);
}

double number_value(QPDFObjectHandle v) {
  std::optional<double> n = pdf_number(v);
  if (!n) throw TypeError("float() argument must be a string or a real number, not '" + std::string(v.getTypeName()) + "'");
  return *n;
}

// The size is not checked here: fewer than six entries would read past the end of the vector.
geometry::Affine matrix_value(const std::vector<QPDFObjectHandle>& n) {
  // Braces read the six left to right: the first bad entry is the one named.
  return geometry::Affine{number_value(n[0]), number_value(n[1]), number_value(n[2]),
                          number_value(n[3]), number_value(n[4]), number_value(n[5])};
}

QPDFObjectHandle dict_of(QPDFObjectHandle obj) { return obj.isStream() ? obj.getDict() : obj; }

QPDFObjectHandle key_of(QPDFObjectHandle obj, const std::string& key) {
  QPDFObjectHandle d = dict_of(obj);
  return d.isDictionary() ? d.getKey(key) : QPDFObjectHandle::newNull();
}

std::vector<std::pair<std::string, QPDFObjectHandle>> entries_of(QPDFObjectHandle obj, const std::string& key) {
  std::vector<std::pair<std::string, QPDFObjectHandle>> out;
  QPDFObjectHandle sub = key_of(obj, key);
  if (!sub.isDictionary()) return out;
  for (const std::string& k : sub.getKeys()) out.emplace_back(k, sub.getKey(k));
  return out;
}

// Passing text keeps all the digits; newReal given a double would round to a fixed number of
// places.
QPDFObjectHandle real(double v) { return QPDFObjectHandle::newReal(format_number(v)); }

QPDFObjectHandle text(const std::string& utf8) { return QPDFObjectHandle::newUnicodeString(utf8); }

QPDFObjectHandle array_of(const std::vector<QPDFObjectHandle>& items) {
  auto a = QPDFObjectHandle::newArray();
  for (const auto& it : items) a.appendItem(it);
  return a;
}

QPDFObjectHandle array_of(std::initializer_list<double> numbers) {
  auto a = QPDFObjectHandle::newArray();
  for (double v : numbers) a.appendItem(real(v));
  return a;
}

QPDFObjectHandle dictionary_entry(QPDFObjectHandle dict, const std::string& key) {
  if (!dict.getKey(key).isDictionary()) dict.replaceKey(key, QPDFObjectHandle::newDictionary());
  // The handle refers to the stored dictionary, so filling it fills `dict`. Where the entry is an
  // indirect reference, the change shows for everything else that refers to that object.
  return dict.getKey(key);
}

void require_name_length(const std::string& text, std::string_view what) {
  // The size counts bytes, not characters: 42 Korean syllables of three UTF-8 bytes make 126 and
  // fit, 43 make 129 and do not.
  if (text.empty() || text.size() > kMaxNameBytes) {
    throw ValueError(std::string(what) + " must hold 1 to " + std::to_string(kMaxNameBytes) + " bytes, not " +
                     std::to_string(text.size()));
  }
}

std::string name_token_text(const std::string& n) {
  std::string out;
  for (char ch : n) {
    if (ch == '#') {
      // "A#1" becomes "A#231", which a reader decodes as '#' followed by the plain character 1.
      out += "#23";
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace quorvane::pdf
