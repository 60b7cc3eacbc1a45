/*
 * Checks how copy_foreign carries objects into a destination document, both from another document
 * and from the destination itself. Object numbers tell a shared copy from a fresh one, and values
 * read back show that the content survived.
 */
#include "quorvane_tool/pdf/foreign_copy.hpp"

#include <gtest/gtest.h>

#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/stream_data.hpp"

namespace quorvane::pdf {
namespace {

TEST(CopyForeign, ForeignCopiesAreSharedAndCyclesEnd) {
  auto src = new_document();
  QPDFObjectHandle shared = src->makeIndirectObject(QPDFObjectHandle::parse("<< /A 1 >>"));
  auto dest = new_document();
  QPDFObjectHandle c1 = copy_foreign(*dest, shared);
  QPDFObjectHandle c2 = copy_foreign(*dest, shared);
  // Equal object numbers mean the second call returned the copy the first one made, not a
  // duplicate.
  EXPECT_EQ(c1.getObjGen(), c2.getObjGen());
  EXPECT_EQ(c1.getOwningQPDF(), dest.get());
  QPDFObjectHandle direct = QPDFObjectHandle::parse("<< /In << /B 2 >> >>");
  direct.replaceKey("/Ref", shared);
  QPDFObjectHandle d = copy_foreign(*dest, direct);
  // The outer dictionary stays direct, yet its indirect /Ref must lead to the copy already made
  // above.
  EXPECT_FALSE(d.isIndirect());
  EXPECT_EQ(d.getKey("/Ref").getObjGen(), c1.getObjGen());
  EXPECT_EQ(d.getKey("/In").getKey("/B").getIntValue(), 2);
  EXPECT_EQ(copy_foreign(*dest, QPDFObjectHandle::newInteger(7)).getIntValue(), 7);

  // Objects of the destination itself are walked by hand: a cycle ends.
  QPDFObjectHandle a = dest->makeIndirectObject(QPDFObjectHandle::newDictionary());
  QPDFObjectHandle b = dest->makeIndirectObject(QPDFObjectHandle::newDictionary());
  a.replaceKey("/Next", b);
  b.replaceKey("/Next", a);
  QPDFObjectHandle copy = copy_foreign(*dest, a);
  // Two steps, a to b and back, must land on the new copy itself.
  EXPECT_EQ(copy.getKey("/Next").getKey("/Next").getObjGen(), copy.getObjGen());
  EXPECT_NE(copy.getObjGen(), a.getObjGen());
}

TEST(CopyForeign, WalkedStreamsAreStoredDecoded) {
  auto dest = new_document();
  // "0 0 1 1 re f", hex-encoded.
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(dest.get());
  stream.replaceStreamData("302030203120312072652066>", QPDFObjectHandle::newName("/ASCIIHexDecode"),
                           QPDFObjectHandle::newNull());
  stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  QPDFObjectHandle copy = copy_foreign(*dest, stream);
  ASSERT_TRUE(copy.isStream());
  EXPECT_NE(copy.getObjGen(), stream.getObjGen());
  EXPECT_EQ(read_stream_data(copy, 1024), "0 0 1 1 re f");
  EXPECT_EQ(copy.getDict().getKey("/Subtype").getName(), "/Form");
  // The stored bytes are already plain, so a /Filter left behind would make readers decode them a
  // second time.
  EXPECT_FALSE(copy.getDict().hasKey("/Filter"));
}

}  // namespace
}  // namespace quorvane::pdf
