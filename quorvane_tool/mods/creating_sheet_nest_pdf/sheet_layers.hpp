#pragma once
// The layers of a sheet composed from several sources.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/pdf/layers.hpp"

namespace quorvane::creating_sheet_nest_pdf {

// The sheet's layers: the groups the sources declare, merged by name. The
// first group of a name is listed; a later group of that name (another
// source's, or a second one of the same source) is re-pointed at the listed
// one inside the copied forms, so that all content of a name switches with
// the one listed layer. Entries of /OCGs are groups by where they stand,
// typed /OCG or not; groups without a name are never listed.
class SheetLayers {
 public:
  explicit SheetLayers(QPDF& sheet) : sheet_(sheet) {}

  // Collects the groups `source` declares. Failures are logged and leave the
  // group (or the source's groups) out.
  void collect(QPDF& source);
  // Points the references of a copied form, and of everything drawn through
  // it, to later groups of a listed name at the listed group.
  void redirect(QPDFObjectHandle form) const;
  // Declares the listed groups in the sheet's catalog.
  void declare() const;

 private:
  std::optional<QPDFObjectHandle> listed_for(QPDFObjectHandle value) const;
  void redirect_value(QPDFObjectHandle holder, const std::string& key) const;
  void redirect_items(QPDFObjectHandle array) const;

  QPDF& sheet_;
  pdf::GroupMerge merge_{pdf::GroupMergeOptions{.untyped_groups = true}};
  std::vector<std::pair<std::string, QPDFObjectHandle>> listed_;  // first-seen order
  std::map<QPDFObjGen, QPDFObjectHandle> merged_;  // copy of a later group -> the listed one
};

}  // namespace quorvane::creating_sheet_nest_pdf
