/*
 * Decides whether optional content shows in a document's default configuration, and sorts the
 * XObjects a content stream draws by whether they lie in chosen marked-content blocks. oc_visible
 * takes a plain group straight to group_on, and a membership dictionary through its expression or
 * through the policy over the groups that oc_groups finds. Nothing here changes the document.
 */
#include "quorvane_tool/pdf/marked_content.hpp"

#include <algorithm>

namespace quorvane::pdf {

namespace {

void add_once(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

bool listed(QPDFObjectHandle list, QPDFObjectHandle group) {
  // Groups are compared by object id, which a direct dictionary lacks. Such a group is in no list
  // and so follows the base state.
  if (!list.isArray() || !group.isIndirect()) return false;
  for (QPDFObjectHandle g : list.getArrayAsVector())
    if (g.isIndirect() && g.getObjGen() == group.getObjGen()) return true;
  return false;
}

bool group_on(QPDF& doc, QPDFObjectHandle group) {
  QPDFObjectHandle ocp = doc.getRoot().getKey("/OCProperties");
  QPDFObjectHandle d = ocp.isDictionary() ? ocp.getKey("/D") : QPDFObjectHandle::newNull();
  if (!d.isDictionary()) return true;
  QPDFObjectHandle base = d.getKey("/BaseState");
  // Only the list of exceptions to the base state is read: /ON when the base is /OFF, otherwise
  // /OFF. A group that stands in both lists is thus on under /BaseState /ON.
  if (base.isName() && base.getName() == "/OFF") return listed(d.getKey("/ON"), group);
  return !listed(d.getKey("/OFF"), group);
}

bool expression_true(QPDF& doc, QPDFObjectHandle ve, int depth) {
  // Arrays can refer back to themselves through indirect objects, so the depth bound ends the
  // recursion; anything nested deeper counts as shown.
  if (depth > 32) return true;
  if (ve.isDictionary()) return group_on(doc, ve);
  if (!ve.isArray() || ve.getArrayNItems() == 0) return true;
  QPDFObjectHandle op = ve.getArrayItem(0);
  const std::string name = op.isName() ? op.getName() : std::string();
  std::vector<bool> args;
  // Operands are evaluated before the operator is applied. For [/And A [/Not B]] with A on and B
  // off, the inner array gives true, args is {true, true} and the result is true.
  for (int i = 1; i < ve.getArrayNItems(); ++i) args.push_back(expression_true(doc, ve.getArrayItem(i), depth + 1));
  if (name == "/Not") return args.empty() || !args.front();
  // Without operands /Or is false, while /Not and /And are true.
  if (name == "/Or") return std::any_of(args.begin(), args.end(), [](bool b) { return b; });
  return std::all_of(args.begin(), args.end(), [](bool b) { return b; });  // /And
}

}  // namespace

bool oc_visible(QPDF& doc, QPDFObjectHandle oc) {
  if (!oc.isDictionary()) return true;
  QPDFObjectHandle type = oc.getKey("/Type");
  const bool membership = (type.isName() && type.getName() == "/OCMD") || oc.hasKey("/OCGs") || oc.hasKey("/VE");
  if (!membership) return group_on(doc, oc);
  QPDFObjectHandle ve = oc.getKey("/VE");
  // An expression array takes precedence, and /OCGs and /P are then not read.
  if (ve.isArray()) return expression_true(doc, ve, 0);
  const std::vector<QPDFObjectHandle> groups = oc_groups(oc);
  if (groups.empty()) return true;
  QPDFObjectHandle p = oc.getKey("/P");
  const std::string policy = p.isName() ? p.getName() : "/AnyOn";
  std::size_t on = 0;
  for (QPDFObjectHandle g : groups) on += group_on(doc, g) ? 1 : 0;
  // With two groups of which one is on, `on` is 1: /AllOn and /AllOff fail, /AnyOff and /AnyOn
  // hold. An unknown policy falls through to the /AnyOn test.
  if (policy == "/AllOn") return on == groups.size();
  if (policy == "/AnyOff") return on < groups.size();
  if (policy == "/AllOff") return on == 0;
  return on > 0;
}

bool hidden_by_membership(QPDF& doc, QPDFObjectHandle oc) {
  if (!oc.isDictionary()) return false;
  QPDFObjectHandle type = oc.getKey("/Type");
  const bool membership = (type.isName() && type.getName() == "/OCMD") || oc.hasKey("/OCGs") || oc.hasKey("/VE");
  return membership && !oc_visible(doc, oc);
}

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
      // The handle is copied because args is const; an operand that is no name, such as an inline
      // property dictionary, gives the empty text.
      QPDFObjectHandle h = args[i];
      return h.isName() ? h.getName() : std::string();
    };
    if (op == "BDC") {
      if (depth > 0) {
        // Inside a block the name no longer matters, only the nesting. BDC, BMC, EMC, Do, EMC runs
        // through depths 1, 2, 1, 1, 0, so the Do still counts as inside.
        ++depth;
      } else if (args.size() == 2 && !name_at(0).empty() && block_names.count(name_at(1))) {
        depth = 1;
      }
    } else if (op == "BMC") {
      if (depth > 0) ++depth;
    } else if (op == "EMC") {
      // An EMC that closes a block not being tracked must leave the depth at 0, or the next block
      // would be miscounted.
      if (depth > 0) --depth;
    } else if (op == "Do" && !args.empty() && !name_at(0).empty()) {
      add_once(depth > 0 ? out.inside : out.outside, name_at(0));
    }
  }
  return out;
}

}  // namespace quorvane::pdf
