#include "quorvane_tool/pdf/marked_content.hpp"

#include <algorithm>

namespace quorvane::pdf {

namespace {

void add_once(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

}  // namespace

std::vector<QPDFObjectHandle> oc_groups(QPDFObjectHandle oc) {
  std::vector<QPDFObjectHandle> out;
  if (!oc.isDictionary()) return out;
  QPDFObjectHandle type = oc.getKey("/Type");
  const bool membership = (type.isName() && type.getName() == "/OCMD") || oc.hasKey("/OCGs");
  if (!membership) {
    out.push_back(oc);
    return out;
  }
  QPDFObjectHandle groups = oc.getKey("/OCGs");
  if (groups.isDictionary()) {
    out.push_back(groups);
  } else if (groups.isArray()) {
    for (QPDFObjectHandle g : groups.getArrayAsVector())
      if (g.isDictionary()) out.push_back(g);
  }
  return out;
}

DrawnXObjects xobjects_by_block(const std::vector<Instruction>& ops, const std::set<std::string>& block_names) {
  DrawnXObjects out;
  int depth = 0;  // marked-content depth inside a block; 0 outside
  for (const Instruction& ins : ops) {
    const std::string& op = ins.op;
    const std::vector<QPDFObjectHandle>& args = ins.operands;
    // QPDF reads through non-const handles.
    auto name_at = [&](std::size_t i) {
      QPDFObjectHandle h = args[i];
      return h.isName() ? h.getName() : std::string();
    };
    if (op == "BDC") {
      if (depth > 0) {
        ++depth;
      } else if (args.size() == 2 && !name_at(0).empty() && block_names.count(name_at(1))) {
        depth = 1;
      }
    } else if (op == "BMC") {
      if (depth > 0) ++depth;
    } else if (op == "EMC") {
      if (depth > 0) --depth;
    } else if (op == "Do" && !args.empty() && !name_at(0).empty()) {
      add_once(depth > 0 ? out.inside : out.outside, name_at(0));
    }
  }
  return out;
}

}  // namespace quorvane::pdf
