/*
 * Checks how optional content groups are recognised and named, and how GroupMerge maps groups of
 * several source documents onto groups of one output document. A caller asks find first, gets a
 * null handle when nothing matches, creates an output group and registers it with add. Later
 * lookups then succeed for the same source object or, in another document, for the same name. The
 * merge tests compare object ids of the returned handles to see which output group was chosen.
 */
#include "quorvane_tool/pdf/layers.hpp"

#include <gtest/gtest.h>

#include "quorvane_tool/pdf/document.hpp"

namespace quorvane::pdf {
namespace {

TEST(OcgNames, GroupsAndTheirNames) {
  struct Case {
    const char* dict;
    bool group;
    const char* name;
  };
  // The name is read whatever the /Type says, so the last row gives "Span" although it is no
  // group.
  const Case cases[] = {
      {"<< /Type /OCG /Name (Design) >>", true, "Design"},
      {"<< /Type /OCG /Name /CutLine >>", true, "CutLine"},  // a name object: its text without the slash
      {"<< /Type /OCG >>", true, ""},
      {"<< /Type /OCMD /OCGs [] >>", false, ""},
      {"<< /Name (Span) >>", false, "Span"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    QPDFObjectHandle v = QPDFObjectHandle::parse(c.dict);
    EXPECT_EQ(is_ocg(v), c.group);
    EXPECT_EQ(ocg_name(v), c.name);
  }
  // Values that are not dictionaries give false and an empty name instead of an error.
  EXPECT_FALSE(is_ocg(QPDFObjectHandle::newName("/OCG")));
  EXPECT_EQ(ocg_name(QPDFObjectHandle::newNull()), "");
}

TEST(GroupMerge, ByNameAcrossSourcesByObjectOtherwise) {
  auto a = new_document();
  auto b = new_document();
  auto out = new_document();
  auto group = [](QPDF& doc, const char* dict) { return doc.makeIndirectObject(QPDFObjectHandle::parse(dict)); };
  QPDFObjectHandle design_a = group(*a, "<< /Type /OCG /Name (Design) >>");
  QPDFObjectHandle design_b = group(*b, "<< /Type /OCG /Name (Design) >>");
  QPDFObjectHandle nameless_a = group(*a, "<< /Type /OCG >>");
  // Second object made in b, as nameless_a is in a, so both get the same object id. The ASSERT_EQ
  // further down confirms this before the lookup that relies on it.
  QPDFObjectHandle nameless_in_b = group(*b, "<< /Type /OCG >>");
  // Made in document a: a second nameless group there, which must not be taken for nameless_a.
  QPDFObjectHandle nameless_b = group(*a, "<< /Type /OCG >>");
  QPDFObjectHandle span_a = group(*a, "<< /Name (Design) >>");  // not a group: never merged by name

  GroupMerge merge;
  EXPECT_TRUE(merge.find(*a, design_a).isNull());
  QPDFObjectHandle design = out->makeIndirectObject(QPDFObjectHandle::newDictionary());
  merge.add(*a, design_a, design);
  EXPECT_EQ(merge.find(*a, design_a).getObjGen(), design.getObjGen());
  // design_b was never added, so this match can come from its name alone.
  EXPECT_EQ(merge.find(*b, design_b).getObjGen(), design.getObjGen());
  EXPECT_TRUE(merge.find(*a, span_a).isNull());
  EXPECT_TRUE(merge.has_name("Design"));

  // The same object number in another document is another group.
  QPDFObjectHandle first = out->makeIndirectObject(QPDFObjectHandle::newDictionary());
  merge.add(*a, nameless_a, first);
  EXPECT_EQ(merge.find(*a, nameless_a).getObjGen(), first.getObjGen());
  EXPECT_TRUE(merge.find(*a, nameless_b).isNull());
  ASSERT_EQ(nameless_in_b.getObjGen(), nameless_a.getObjGen());
  EXPECT_TRUE(merge.find(*b, nameless_in_b).isNull());
  // Still 1 after nameless_a was added: a group without a name is known by its object and takes no
  // entry among the names.
  EXPECT_EQ(merge.name_count(), 1u);

  // A later group of a name already taken leaves the name's group alone.
  QPDFObjectHandle other = out->makeIndirectObject(QPDFObjectHandle::newDictionary());
  // The first group registered under a name keeps it. design_b is looked up by name, so it would
  // now lead to `other` if add overwrote the entry.
  merge.add(*b, group(*b, "<< /Type /OCG /Name (Design) >>"), other);
  EXPECT_EQ(merge.find(*b, design_b).getObjGen(), design.getObjGen());
}

TEST(GroupMerge, UntypedGroupsMergeByNameOnlyWhenAsked) {
  auto a = new_document();
  auto b = new_document();
  auto out = new_document();
  QPDFObjectHandle untyped_a = a->makeIndirectObject(QPDFObjectHandle::parse("<< /Name (Cut) >>"));
  QPDFObjectHandle typed_b = b->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Cut) >>"));
  QPDFObjectHandle membership_b =
      b->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCMD /Name (Cut) /OCGs [] >>"));
  QPDFObjectHandle cut = out->makeIndirectObject(QPDFObjectHandle::newDictionary());

  GroupMerge strict;
  // With default options a dictionary without /Type is not entered by name, so typed_b finds
  // nothing even though both say "Cut".
  strict.add(*a, untyped_a, cut);
  EXPECT_EQ(strict.name_count(), 0u);
  EXPECT_TRUE(strict.find(*b, typed_b).isNull());

  GroupMerge loose(GroupMergeOptions{.untyped_groups = true});
  loose.add(*a, untyped_a, cut);
  EXPECT_TRUE(loose.has_name("Cut"));
  EXPECT_EQ(loose.find(*b, typed_b).getObjGen(), cut.getObjGen());
  EXPECT_EQ(loose.find(*b, membership_b).getObjGen(), cut.getObjGen());  // whatever its /Type
  // A missing name matches nothing, even with untyped_groups on. The dictionary here is a direct
  // object, which find accepts.
  EXPECT_TRUE(loose.find(*b, QPDFObjectHandle::parse("<< /Type /OCG >>")).isNull());
}

}  // namespace
}  // namespace quorvane::pdf
