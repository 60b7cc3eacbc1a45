/*
 * Checks that content is written in the expected layout and that parse_content reads it back with
 * the same meaning. ContentBuilder gathers operands until an operator closes the line, name_token
 * and unparse_content turn names and instruction lists into text, and the page helpers put such
 * text into streams. Exact strings are compared where the layout matters, parsed values where only
 * the content does.
 */
#include "quorvane_tool/pdf/content_writer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "quorvane_tool/pdf/document.hpp"

namespace quorvane::pdf {
namespace {

TEST(ContentBuilder, LinesWithTheNumberForms) {
  ContentBuilder b;
  // number keeps the sign of a value too small to show: -1e-9 comes out as "-0".
  b.number(1).number(0).number(0).number(1).number(-10.5).number(-1e-9).op("cm");
  // number4 rounds to four decimals and drops trailing zeros and the sign of a zero: 12.34567
  // gives 12.3457, -0.00001 gives 0. fixed, below, keeps its zeros.
  b.number4(12.34567).number4(-0.00001).number4(3).op("rg");
  b.fixed(0.25, 6).op("w");
  b.integer(-3).raw("[3 2]").integer(0).op("d");
  b.name("/P0").op("Do");
  // A missing slash is added, and the blank and the # are escaped; "/P0" above gets no second
  // slash.
  b.name("Spot Colour#1").op("cs");
  b.line("% a line as it stands");
  b.number(2.5).line("0 0 m");  // waiting operands come first
  EXPECT_EQ(b.text(),
            "1 0 0 1 -10.5 -0 cm\n"
            "12.3457 0 3 rg\n"
            "0.250000 w\n"
            "-3 [3 2] 0 d\n"
            "/P0 Do\n"
            "/Spot#20Colour#231 cs\n"
            "% a line as it stands\n"
            "2.5 0 0 m");
  // Only text(true) ends the last line; the plain form above stops right after its last word.
  EXPECT_EQ(b.text(true).back(), '\n');
  EXPECT_EQ(ContentBuilder().text(), "");
  EXPECT_TRUE(ContentBuilder().empty());

  ContentBuilder open;
  open.number(1);
  EXPECT_FALSE(open.empty());
  // An operand still waiting for its operator is no complete line, so text() throws instead of
  // dropping it.
  EXPECT_THROW(open.text(), std::logic_error);
}

TEST(ContentBuilder, ObjectsAndInstructionsReadBack) {
  ContentBuilder b;
  // Written without an escape, the ) would end the string after "a".
  b.object(QPDFObjectHandle::newString("a)b")).op("Tj");
  for (const Instruction& i : parse_content("/Span <</MCID 3>> BDC BI /W 1 /H 1 /CS /G /BPC 8 ID \x7f\nEI EMC")) {
    b.instruction(i);
  }
  auto parsed = parse_content(b.text());
  // One Tj from the builder plus BDC, the image and EMC. The image counts as one instruction, and
  // the newline before its EI is not part of its data.
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed[0].operands[0].getStringValue(), "a)b");
  EXPECT_EQ(parsed[1].operands[1].getKey("/MCID").getIntValue(), 3);
  ASSERT_TRUE(parsed[2].image);
  EXPECT_EQ(parsed[2].image->data, "\x7f");
  EXPECT_EQ(parsed[3].op, "EMC");
}

TEST(ContentWriter, NameTokensReadBackAsTheirBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Plain", "/Plain"},
      {"NoSlash", "/NoSlash"},
      {"/With Space", "/With#20Space"},
      {"/Hash#", "/Hash#23"},
      {"/(paren)/", "/#28paren#29#2F"},
      {std::string("/\xED\x95\x9C", 4), "/#ED#95#9C"},
      {"/", "/"},
  };
  for (const auto& [name, token] : cases) {
    SCOPED_TRACE(token);
    EXPECT_EQ(name_token(name), token);
    // The name needs an operator after it to be read as an operand.
    auto back = parse_content(token + " gs");
    ASSERT_EQ(back.size(), 1u);
    // Only a leading slash is the name's mark; a later one is a byte of the name and is escaped as
    // #2F.
    const std::string bare = name.empty() || name[0] != '/' ? "/" + name : name;
    EXPECT_EQ(back[0].operands[0].getName(), bare);
  }
}

// QPDF leaves a name's '#' as it stands ("/a#41" would read back as "/aA").
TEST(ContentWriter, NamesWithANumberSignReadBack) {
  // The names stand as a plain operand, inside an array, and as key and value of a dictionary, so
  // the escaping must reach nested objects too.
  std::vector<Instruction> list = parse_content("/a#2341 Do [/b#23 /c] TJ /P <</k#23 /v#23>> BDC /plain#20x cs");
  const std::string written = unparse_content(list);
  EXPECT_EQ(written, "/a#2341 Do\n[ /b#23 /c ] TJ\n/P << /k#23 /v#23 >> BDC\n/plain#20x cs\n");
  EXPECT_TRUE(same_instructions(parse_content(written), list));
  EXPECT_EQ(list[0].operands[0].getName(), "/a#41");
}

// An image whose end is found by its EI, written where what follows it is no
// longer what followed it: it gets its length, and reads back the same.
TEST(ContentWriter, ASearchedImageThatWouldEndEarlyIsWrittenWithItsLength) {
  const std::string content = "BI /W 2 /H 1 /CS /G /BPC 8 /F /AHx ID 00ff> EI /a % EI Q Q Q\n1 2 3 4 5 done\n";
  const std::vector<Instruction> list = parse_content(content);
  ASSERT_EQ(list.size(), 5u);
  // The first EI is taken as data here, because of what follows it in this content. The 13 bytes
  // are 5 for "00ff>", 4 for " EI ", 3 for "/a " and 1 for "%".
  ASSERT_EQ(list[0].image->data, "00ff> EI /a %");
  const std::string written = unparse_content(list);
  EXPECT_NE(written.find("/L 13 "), std::string::npos) << written;
  std::vector<Instruction> again = parse_content(written);
  ASSERT_EQ(again.size(), list.size());
  EXPECT_EQ(again[0].image->data, list[0].image->data);
  EXPECT_EQ(again[0].image->dict.getKey("/L").getIntValue(), 13);
  // Writing the list again gives the same text, so the length is not added twice.
  EXPECT_EQ(unparse_content(again), written);

  // Without the text that misleads, nothing is added.
  const std::vector<Instruction> plain = parse_content("BI /W 2 /H 1 /CS /G /BPC 8 /F /AHx ID 00ff> EI Q\n");
  EXPECT_EQ(unparse_content(plain), "BI /BPC 8 /CS /G /F /AHx /H 1 /W 2 ID 00ff>\nEI\nQ\n");
}

TEST(ContentWriter, AppendPrependAndReplacePageContent) {
  auto doc = new_document();
  auto page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 10 10]"));
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(), std::string("0 0 m")));
  QPDFPageDocumentHelper(*doc).addPage(QPDFPageObjectHelper(doc->makeIndirectObject(page)), false);
  QPDFObjectHandle p = doc->getAllPages().front();

  append_page_content(*doc, p, "Q");
  prepend_page_content(*doc, p, "q");
  // Each piece stands on a line of its own; joined directly, "m" and "Q" would read as one word.
  EXPECT_EQ(owner_content_bytes(p), "q\n0 0 m\nQ\n");
  replace_content(*doc, p, "1 1 m");
  EXPECT_EQ(owner_content_bytes(p), "1 1 m\n");

  QPDFObjectHandle form = QPDFObjectHandle::newStream(doc.get(), std::string("old"));
  replace_content(*doc, form, "new");
  // A form's stream holds exactly the bytes given, while the page content above gained a final
  // newline.
  EXPECT_EQ(owner_content_bytes(form), "new");
}

}  // namespace
}  // namespace quorvane::pdf
