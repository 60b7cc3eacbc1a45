#include "quorvane_tool/pdf/objects.hpp"

#include "quorvane_tool/pdf/number.hpp"

namespace quorvane::pdf {

QPDFObjectHandle name(std::string_view t) {
  if (!t.empty() && t.front() == '/') return QPDFObjectHandle::newName(std::string(t));
  return QPDFObjectHandle::newName("/" + std::string(t));
}

QPDFObjectHandle integer(long long v) { return QPDFObjectHandle::newInteger(v); }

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
  return dict.getKey(key);
}

std::string name_token_text(const std::string& n) {
  std::string out;
  for (char ch : n) {
    if (ch == '#') {
      out += "#23";
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace quorvane::pdf
