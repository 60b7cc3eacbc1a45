/*
 * Merges the optional content groups of several source PDFs into one layer list for the sheet.
 * `collect` copies a source's groups, lists the first of each name and remembers later copies with
 * the listed group they stand for; `redirect` then walks a copied form and swaps those later
 * copies for the listed ones; `declare` writes the list into the catalog. The order matters: a
 * source is collected before its forms are redirected, and declaring comes after the last source.
 */
#include "quorvane_tool/mods/creating_sheet_nest_pdf/sheet_layers.hpp"

#include <exception>
#include <set>
#include <string>
#include <vector>

#include "quorvane_tool/mods/creating_sheet_nest_pdf/sheet_marks.hpp"
#include "quorvane_tool/pdf/foreign_copy.hpp"
#include "quorvane_tool/pdf/objects.hpp"

namespace quorvane::creating_sheet_nest_pdf {

void SheetLayers::collect(QPDF& source) {
  try {
    QPDFObjectHandle ocp = source.getRoot().getKey("/OCProperties");
    // A source without layers, or with no usable /OCGs array, adds nothing and is no error.
    if (!ocp.isDictionary() || ocp.getKeys().empty()) return;
    QPDFObjectHandle ocgs = ocp.getKey("/OCGs");
    if (!ocgs.isArray()) return;
    for (const QPDFObjectHandle& group : ocgs.getArrayAsVector()) {
      // Caught per group, so one damaged group is logged and the rest of the source's groups are
      // still collected.
      try {
        const std::string name = pdf::ocg_name(group);
        if (name.empty()) continue;
        // The copy the source's copied forms reach too (QPDF's foreign copy
        // is made once per source object).
        QPDFObjectHandle copy = pdf::copy_foreign(sheet_, group);
        // References are matched by object number, which a direct object lacks.
        if (!copy.isIndirect()) copy = sheet_.makeIndirectObject(copy);
        QPDFObjectHandle known = merge_.find(source, group);
        // For example, source A's "White" is copied as object 12 and listed; source B's "White",
        // copied as object 30, finds it, and 30 is recorded as standing for 12.
        if (known.isNull()) {
          merge_.add(source, group, copy);
          listed_.emplace_back(name, copy);
          sheet_log({"레이어 수집: " + name});
        } else if (known.getObjGen() != copy.getObjGen()) {
          merged_.emplace(copy.getObjGen(), known);
        }
      } catch (const std::exception& e) {
        sheet_log({std::string("개별 OCG 수집 실패 (무시): ") + e.what()});
      }
    }
  } catch (const std::exception& e) {
    sheet_log({std::string("OCG 수집 실패 (무시): ") + e.what()});
  }
}

std::optional<QPDFObjectHandle> SheetLayers::listed_for(QPDFObjectHandle value) const {
  // A direct value has no object number and cannot be a recorded copy. An empty result means leave
  // the value as it is, which also covers the listed groups themselves.
  if (!value.isIndirect()) return std::nullopt;
  auto it = merged_.find(value.getObjGen());
  if (it == merged_.end()) return std::nullopt;
  return it->second;
}

// Group references inside arrays: a membership dictionary's /OCGs list, and
// its visibility expression (/VE), whose operands nest.
void SheetLayers::redirect_items(QPDFObjectHandle array) const {
  // Indirect arrays are visited once, so an expression that refers back to itself still ends.
  std::set<QPDFObjGen> seen;
  std::vector<QPDFObjectHandle> todo = {array};
  while (!todo.empty()) {
    QPDFObjectHandle a = todo.back();
    todo.pop_back();
    if (!a.isArray() || (a.isIndirect() && !seen.insert(a.getObjGen()).second)) continue;
    for (int i = 0; i < a.getArrayNItems(); ++i) {
      QPDFObjectHandle item = a.getArrayItem(i);
      // Replaced in place. Operator names such as /And in a visibility expression are neither
      // groups nor arrays and stay untouched.
      if (auto listed = listed_for(item)) a.setArrayItem(i, *listed);
      else if (item.isArray()) todo.push_back(item);
    }
  }
}

// `holder`'s entry `key`, an optional-content value: a group, or a
// membership dictionary over groups.
void SheetLayers::redirect_value(QPDFObjectHandle holder, const std::string& key) const {
  QPDFObjectHandle value = holder.getKey(key);
  if (auto listed = listed_for(value)) {
    holder.replaceKey(key, *listed);
    return;
  }
  // A plain group that needs no change has no /OCGs and ends here.
  if (!value.isDictionary() || !value.hasKey("/OCGs")) return;
  QPDFObjectHandle groups = value.getKey("/OCGs");
  // /OCGs may hold a single group instead of an array, so it is tried as a group first.
  if (auto listed = listed_for(groups)) value.replaceKey("/OCGs", *listed);
  else redirect_items(groups);
  // Without a /VE this passes null, which the array walk ignores.
  redirect_items(value.getKey("/VE"));
}

void SheetLayers::redirect(QPDFObjectHandle form) const {
  // With no duplicate names there is nothing to swap, and the walk through the resources is
  // spared.
  if (merged_.empty()) return;
  // Shared resources are reached along several paths and may form cycles; each indirect object is
  // handled once.
  std::set<QPDFObjGen> seen;
  std::vector<QPDFObjectHandle> todo = {form};
  while (!todo.empty()) {
    QPDFObjectHandle o = todo.back();
    todo.pop_back();
    if (o.isIndirect() && !seen.insert(o.getObjGen()).second) continue;
    // Forms and images (streams), Type 3 fonts (dictionaries).
    QPDFObjectHandle dict = o.isStream() ? o.getDict() : o;
    if (!dict.isDictionary()) continue;
    // Done before the resources are looked at, because an image can carry /OC while having no
    // /Resources.
    if (dict.hasKey("/OC")) redirect_value(dict, "/OC");
    QPDFObjectHandle res = dict.getKey("/Resources");
    if (!res.isDictionary()) continue;
    // Marked content names its layer through /Properties, so swapping the entry here moves the
    // content to the listed layer without rewriting the stream.
    QPDFObjectHandle props = res.getKey("/Properties");
    if (props.isDictionary())
      for (const auto& k : props.getKeys()) redirect_value(props, k);
    // What draws with resources of its own: forms, tiling patterns, Type 3 glyphs.
    for (const char* kind : {"/XObject", "/Pattern", "/Font"}) {
      QPDFObjectHandle entries = res.getKey(kind);
      if (entries.isDictionary())
        for (const auto& k : entries.getKeys()) todo.push_back(entries.getKey(k));
    }
  }
}

void SheetLayers::declare() const {
  if (listed_.empty()) return;
  std::vector<QPDFObjectHandle> groups;
  std::string names = "[";
  for (const auto& [name, g] : listed_) {
    // The separator is added once the text is longer than the opening bracket, giving ['White',
    // 'Cut'].
    groups.push_back(g);
    names += std::string(names.size() > 1 ? ", " : "") + "'" + name + "'";
  }
  auto cfg = QPDFObjectHandle::newDictionary();
  cfg.replaceKey("/Name", pdf::text(""));
  // Layers start visible, and the panel order is the order in which the names were first seen.
  cfg.replaceKey("/BaseState", pdf::name("/ON"));
  cfg.replaceKey("/ON", pdf::array_of(groups));
  cfg.replaceKey("/Order", pdf::array_of(groups));
  auto ocp = QPDFObjectHandle::newDictionary();
  ocp.replaceKey("/OCGs", pdf::array_of(groups));
  ocp.replaceKey("/D", sheet_.makeIndirectObject(cfg));
  // Set as a whole on the sheet's catalog, replacing an /OCProperties entry that might be there.
  sheet_.getRoot().replaceKey("/OCProperties", ocp);
  sheet_log({"OCG 레이어 " + std::to_string(groups.size()) + "개 설정: " + names + "]"});
}

}  // namespace quorvane::creating_sheet_nest_pdf
