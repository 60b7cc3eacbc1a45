/*
 * Copies a PDF object graph into another document, through QPDF's foreign copy where that works
 * and by recursion elsewhere. The map from source object to copy lasts for one top-level call, so
 * a second call rebuilds what the recursion made.
 */
#include "quorvane_tool/pdf/foreign_copy.hpp"

#include <exception>
#include <map>

#include <qpdf/QPDFObjGen.hh>

#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/stream_data.hpp"

namespace quorvane::pdf {

namespace {

QPDFObjectHandle copy_walk(QPDF& pdf, QPDFObjectHandle obj,
                           std::map<QPDFObjGen, QPDFObjectHandle>& seen) {
  if (obj.isIndirect() && obj.getOwningQPDF() != &pdf) {
    try {
      return pdf.copyForeignObject(obj);
    } catch (const std::exception&) {
      // Copied by hand below.
    }
  }
  const bool indirect = obj.isIndirect();
  if (indirect) {
    auto it = seen.find(obj.getObjGen());
    if (it != seen.end()) return it->second;
  }
  if (obj.isStream()) {
    QPDFObjectHandle copy =
        QPDFObjectHandle::newStream(&pdf, read_stream_data(obj, kMaxParsedContentBytes));
    // Entered before the dictionary is walked, so an entry that leads back to this stream finds
    // the copy instead of recursing without end.
    if (indirect) seen.emplace(obj.getObjGen(), copy);
    QPDFObjectHandle src_dict = obj.getDict();
    QPDFObjectHandle dict = copy.getDict();
    for (const std::string& key : src_dict.getKeys()) {
      // The copy holds decoded bytes: the old filter entries would make a reader decode them
      // again.
      if (key == "/Length" || key == "/Filter" || key == "/DecodeParms") continue;
      dict.replaceKey(key, copy_walk(pdf, src_dict.getKey(key), seen));
    }
    return copy;
  }
  if (obj.isDictionary()) {
    QPDFObjectHandle copy = QPDFObjectHandle::newDictionary();
    if (indirect) {
      // Made indirect while still empty, so children can refer back to it before its entries are
      // filled in.
      copy = pdf.makeIndirectObject(copy);
      seen.emplace(obj.getObjGen(), copy);
    }
    for (const std::string& key : obj.getKeys()) {
      copy.replaceKey(key, copy_walk(pdf, obj.getKey(key), seen));
    }
    return copy;
  }
  if (obj.isArray()) {
    QPDFObjectHandle copy = QPDFObjectHandle::newArray();
    if (indirect) {
      copy = pdf.makeIndirectObject(copy);
      seen.emplace(obj.getObjGen(), copy);
    }
    for (int i = 0; i < obj.getArrayNItems(); ++i) {
      copy.appendItem(copy_walk(pdf, obj.getArrayItem(i), seen));
    }
    return copy;
  }
  // The shallow copy of an indirect scalar is a direct value, free of the source object's number.
  return indirect ? obj.shallowCopy() : obj;
}

}  // namespace

QPDFObjectHandle copy_foreign(QPDF& dest, QPDFObjectHandle obj) {
  std::map<QPDFObjGen, QPDFObjectHandle> seen;
  return copy_walk(dest, obj, seen);
}

}  // namespace quorvane::pdf
