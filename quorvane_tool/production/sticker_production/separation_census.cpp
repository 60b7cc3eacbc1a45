// The separation census of a production page: every separation colour space
// of the page and of the forms it reaches, by name.
#include "quorvane_tool/production/sticker_production/separation_census.hpp"

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvane_tool/pdf/number.hpp"

namespace quorvane::production::sticker_production::inspect {

// Names keep their leading slash, which is why callers compare with "/Separation" and cut the
// first character off ink names.
std::string text_of(QPDFObjectHandle obj) {
  if (obj.isName()) return obj.getName();
  if (obj.isString()) return obj.getUTF8Value();
  return obj.unparse();
}

// Walks the page and its nested forms with an explicit stack, carrying a path such as "page/QVL0"
// for each owner.
Json separations(QPDFObjectHandle page) {
  std::set<QPDFObjGen> visited;
  std::vector<std::string> order;
  std::map<std::string, std::set<std::tuple<std::string, int, std::string>>> census;
  std::map<std::string, std::vector<Json>> records;
  std::vector<std::pair<QPDFObjectHandle, std::string>> todo = {{page, "page"}};
  while (!todo.empty()) {
    auto [owner, where] = todo.back();
    todo.pop_back();
    // A form reached by several routes is read once, under the first path, and forms that refer to
    // each other cannot loop forever.
    if (owner.isIndirect() && !visited.insert(owner.getObjGen()).second) continue;
    QPDFObjectHandle res = owner.isStream() ? owner.getDict().getKey("/Resources") : owner.getKey("/Resources");
    if (!res.isDictionary()) continue;
    QPDFObjectHandle spaces = res.getKey("/ColorSpace");
    if (spaces.isDictionary()) {
      for (const auto& k : spaces.getKeys()) {
        QPDFObjectHandle v = spaces.getKey(k);
        if (!v.isArray() || v.getArrayNItems() < 4 || text_of(v.getArrayItem(0)) != "/Separation") continue;
        std::string n = text_of(v.getArrayItem(1));
        if (n.starts_with("/")) n = n.substr(1);
        QPDFObjectHandle fn = v.getArrayItem(3);
        // A function may be a plain dictionary or a stream, depending on its type; both carry
        // /FunctionType in their dictionary.
        QPDFObjectHandle fdict = fn.isStream() ? fn.getDict() : fn;
        QPDFObjectHandle ft = fdict.isDictionary() ? fdict.getKey("/FunctionType") : QPDFObjectHandle::newNull();
        const int type = ft.isInteger() ? static_cast<int>(ft.getIntValue()) : -1;
        Json c1 = nullptr;
        // Only type 2 functions have a /C1 end colour. Other types keep null, while a type 2
        // function without the array gives an empty list.
        if (type == 2) {
          c1 = Json::array();
          QPDFObjectHandle c = fdict.getKey("/C1");
          if (c.isArray())
            for (auto& e : c.getArrayAsVector()) c1.push_back(pdf::pdf_number(e).value_or(0.0));
        }
        // An indirect space is known by its object number, so two forms sharing it yield one
        // record. A direct one is known by its owner's path, so copies in two forms yield two.
        const std::string identity = v.isIndirect() ? v.getObjGen().unparse(' ') : "direct:" + where;
        if (!census.count(n)) order.push_back(n);
        if (census[n].emplace(identity, type, c1.dump()).second)
          records[n].push_back({{"objects", 1}, {"function_type", type}, {"c1", c1}});
      }
    }
    QPDFObjectHandle fx = res.getKey("/XObject");
    if (fx.isDictionary()) {
      auto keys = fx.getKeys();
      // The stack takes the last entry first, so pushing in reverse makes /QVL0 come before /QVL1
      // and keeps the first-seen order stable.
      for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        QPDFObjectHandle x = fx.getKey(*it);
        if (x.isStream() && text_of(x.getDict().getKey("/Subtype")) == "/Form")
          todo.emplace_back(x, where + "/" + it->substr(1));
      }
    }
  }
  Json separations = Json::object();
  for (const auto& n : order) separations[n] = records[n];
  return separations;
}

}  // namespace quorvane::production::sticker_production::inspect
