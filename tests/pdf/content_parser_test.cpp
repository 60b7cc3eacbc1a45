/*
 * Checks that content can be parsed into instructions, written out and parsed again without
 * changing its meaning or how it renders. The round trip runs over chosen cases, random text and a
 * page saved to disk. Inline images need special care because their data may itself hold EI;
 * kRawSamples and a85_data_with_ei provide such data to several tests. On bad input parse_content
 * throws, while parse_content_or_empty drops even the instructions read before the error.
 * content_instructions offers the same choice through ParseErrors for the content of a page or
 * stream.
 */
#include "quorvane_tool/pdf/content_parser.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "quorvane_tool/pdf/stream_data.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::pdf {
namespace {

using testing::TempDir;
using Ops = std::vector<std::string>;

Ops ops_of(const std::vector<Instruction>& list) {
  Ops out;
  for (const Instruction& i : list) out.push_back(i.op);
  return out;
}

std::string text_of(QPDFObjectHandle o) { return o.unparseBinary(); }

// ASCII85 of `bytes`, groups of five characters, "~>" at the end.
std::string ascii85(const std::string& bytes) {
  std::string out;
  // Each group of four bytes becomes one big-endian 32-bit value and then five base-85 digits. An
  // empty input gives just "~>", and four zero bytes come out as "!!!!!", not as the short form
  // "z".
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t v = 0;
    const std::size_t n = std::min<std::size_t>(4, bytes.size() - i);
    // A short last group is filled with zero bytes. The cast to unsigned char keeps bytes from
    // 0x80 up from being sign-extended into the higher bits.
    for (std::size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    char group[5];
    // Division yields the lowest digit first, so the group is filled from its end.
    for (int k = 4; k >= 0; --k) {
      group[k] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    // n input bytes need n + 1 characters: a full group writes five, and a single leftover byte
    // writes two.
    out.append(group, n + 1);
  }
  return out + "~>";
}

// Twelve bytes of a 4 x 1 RGB image whose ASCII85 text starts "EIEIE"
// (0x717D835C is that group's value), written with white space around the
// middle "EI", so the encoded data holds a framed "EI".
std::string a85_data_with_ei() {
  std::string bytes = {'\x71', '\x7D', '\x83', '\x5C', '\x10', '\x80', '\xF0', '\x20', '\x40', '\x60', '\x80', '\xA0'};
  std::string text = ascii85(bytes);
  // Guards the premise of the tests that use this data. Had the bytes or the encoder changed, the
  // text would no longer hold an EI to trip over.
  EXPECT_EQ(text.substr(0, 5), "EIEIE");
  // ASCII85 decoders skip white space, so the added blanks leave the decoded samples as they were.
  return "EI EI E" + text.substr(5);
}

// 2 x 2 RGB samples holding " EI " in the middle of the data.
const std::string kRawSamples("\x10\x20\x30 EI \x40\x50\x60\x70\x80", 12);

// Content with the operators expected from it, in order. Operands are not listed here; they are
// compared between the two parses.
struct RoundTrip {
  const char* name;
  std::string content;
  Ops ops;
};

// The image cases find their end in different ways. Raw samples have a length that follows from
// the dictionary, and "/L 7" states it outright: "0A0B EI" is seven bytes, so the EI inside counts
// as data. The A85 case has neither, so the right EI has to be told from the framed one.
std::vector<RoundTrip> round_trip_cases() {
  return {
      {"escapes and parentheses", "(a(b)c \\) \\\\ \\n\\r\\t\\b\\f \\053\\5x \\\ntail \\q) Tj", {"Tj"}},
      {"hex strings", "<48656C6C6F> Tj <4 8 6\n5 6> Tj <> Tj", {"Tj", "Tj", "Tj"}},
      {"nested arrays and dictionaries",
       "/Span <</A [1 [2 [3 <</B <</C (x)>> /D [/E#20F 4.5]>>]]] /G true /H null>> BDC EMC",
       {"BDC", "EMC"}},
      {"numbers", "+5 -.5 5. 0.000001 99999999999999999999 -0 d0", {"d0"}},
      {"names", "/A#23B /#2F /Name#20With#20Spaces /\xE9 /  gs", {"gs"}},
      {"comments", "% first line\nq % after q\n1 0 0 1 0 0 cm%no space\nQ %last", {"q", "cm", "Q"}},
      {"single line", "q 1 0 0 RG 0 0 m 10 10 l S Q BT /F1 12 Tf (x) Tj 0 -14 TD [(a) -120 (b)] TJ ET",
       {"q", "RG", "m", "l", "S", "Q", "BT", "Tf", "Tj", "TD", "TJ", "ET"}},
      {"CR-only lines", "q\r1 0 0 rg\r0 0 10 10 re\rf\r(one\rtwo) Tj\rQ\r", {"q", "rg", "re", "f", "Tj", "Q"}},
      {"quote operators", "(a) ' 1 2 (b) \" T*", {"'", "\"", "T*"}},
      {"inline image, raw data holding EI",
       "q BI /W 2 /H 2 /CS /RGB /BPC 8 ID " + kRawSamples + "\nEI Q",
       {"q", std::string(kInlineImageOperator), "Q"}},
      {"inline image, filtered data holding EI",
       "BI /W 4 /H 1 /CS /RGB /BPC 8 /F /A85 ID " + a85_data_with_ei() + "\nEI 0 0 m",
       {std::string(kInlineImageOperator), "m"}},
      {"inline image with its length", "BI /L 7 /F /AHx ID 0A0B EI\nEI Q", {std::string(kInlineImageOperator), "Q"}},
      {"empty", "", {}},
      {"white space only", " \r\n\t\f", {}},
  };
}

TEST(ContentParser, RoundTripsToTheSameInstructions) {
  for (const RoundTrip& c : round_trip_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<Instruction> first = parse_content(c.content);
    EXPECT_EQ(ops_of(first), c.ops);
    const std::string written = unparse_content(first);
    const std::vector<Instruction> again = parse_content(written);
    EXPECT_TRUE(same_instructions(first, again)) << written;
    // The first writing may spell things differently from the source, but writing its own result
    // again must change nothing.
    EXPECT_EQ(unparse_content(again), written);
  }
}

TEST(ContentParser, OperandsAreTheirPdfValues) {
  auto one = [](const std::string& content) {
    auto list = parse_content(content);
    EXPECT_EQ(list.size(), 1u);
    // front() of an empty vector is undefined, so a failed parse returns an empty instruction
    // after the size check has reported it.
    return list.empty() ? Instruction{} : list.front();
  };
  Instruction s = one("(a(b)c \\) \\\\ \\n \\053\\5x \\\ntail) Tj");
  ASSERT_EQ(s.operands.size(), 1u);
  // \053 is octal for '+', \5 is a one-digit octal escape for byte 5, and a backslash before a
  // line end joins the two lines.
  EXPECT_EQ(s.operands[0].getStringValue(), std::string("a(b)c ) \\ \n +\x05x tail"));
  // White space between hex digits is skipped, leaving 48 65 6. The odd last digit is completed
  // with a zero to 0x60, the backquote.
  EXPECT_EQ(one("<4 8 6\n5 6> Tj").operands[0].getStringValue(), "He`");
  // Inside a string, both CR LF and a lone CR are read as one LF.
  EXPECT_EQ(one("(one\r\ntwo\rthree) Tj").operands[0].getStringValue(), "one\ntwo\nthree");

  Instruction n = one("+5 -.5 5. 99999999999999999999 true null /A#20B#23 d0");
  ASSERT_EQ(n.operands.size(), 7u);
  EXPECT_EQ(n.operands[0].getIntValue(), 5);
  EXPECT_DOUBLE_EQ(n.operands[1].getNumericValue(), -0.5);
  EXPECT_DOUBLE_EQ(n.operands[2].getNumericValue(), 5.0);
  // Twenty nines do not fit a 64-bit integer, whose maximum is about 9.2e18, so the number is kept
  // as a real.
  EXPECT_TRUE(n.operands[3].isReal());
  EXPECT_TRUE(n.operands[4].isBool() && n.operands[4].getBoolValue());
  EXPECT_TRUE(n.operands[5].isNull());
  EXPECT_EQ(n.operands[6].getName(), "/A B#");

  Instruction d = one("/Span <</A [1 [2 (x)]] /B <</C /D>>>> BDC");
  ASSERT_EQ(d.operands.size(), 2u);
  EXPECT_EQ(d.operands[0].getName(), "/Span");
  EXPECT_EQ(text_of(d.operands[1].getKey("/A").getArrayItem(1)), "[ 2 (x) ]");
  EXPECT_EQ(d.operands[1].getKey("/B").getKey("/C").getName(), "/D");
}

TEST(ContentParser, InlineImageIsOneInstructionWithItsDictionaryAndData) {
  auto image_of = [](const std::string& content) {
    auto list = parse_content(content);
    for (const Instruction& i : list) {
      if (i.is_inline_image()) return i;
    }
    ADD_FAILURE() << "no inline image";
    return Instruction{};
  };
  // 2 x 2 pixels of three 8-bit components are 12 bytes. That length carries the parser over the "
  // EI " at offsets 3 to 6 of the data.
  Instruction raw = image_of("BI /W 2 /H 2 /CS /RGB /BPC 8 ID " + kRawSamples + "\nEI");
  ASSERT_TRUE(raw.image);
  EXPECT_TRUE(raw.operands.empty());
  EXPECT_EQ(raw.op, kInlineImageOperator);
  EXPECT_EQ(raw.image->data, kRawSamples);
  EXPECT_EQ(raw.image->dict.getKey("/W").getIntValue(), 2);  // abbreviations kept
  EXPECT_EQ(raw.image->dict.getKey("/CS").getName(), "/RGB");

  // The data is kept in its encoded form, added blanks included, and is not decoded.
  EXPECT_EQ(image_of("BI /W 4 /H 1 /CS /RGB /BPC 8 /F /A85 ID " + a85_data_with_ei() + "\nEI").image->data,
            a85_data_with_ei());
  EXPECT_EQ(image_of("BI /L 7 /F /AHx ID 0A0B EI\nEI").image->data, "0A0B EI");
  // An image mask: one bit a pixel, rows padded to whole bytes (3 x 2 -> 2 bytes).
  EXPECT_EQ(image_of("BI /IM true /W 3 /H 2 ID \xFF\x45\nEI").image->data, "\xFF\x45");
  // A named colour space gives no length: the first plausible EI ends it.
  EXPECT_EQ(image_of("BI /W 1 /H 1 /CS /CS0 /BPC 8 ID x\nEI Q").image->data, "x");
  // A size of zero gives a length of zero: the one blank after ID is a separator, and the newline
  // before EI is not data either.
  EXPECT_EQ(image_of("BI /W 0 /H 0 /CS /G /BPC 8 ID \nEI").image->data, "");
}

TEST(ContentParser, SyntaxErrorsThrowOrGiveNothing) {
  // Each text is wrong by itself, so the same entry serves both checks below. Operands with no
  // operator after them count as an error and are not silently dropped.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"unterminated string", "q (abc Tj"},
      {"unterminated hex string", "<414243 Tj"},
      {"bad hex digit", "<4G> Tj"},
      {"unterminated array", "[1 2 TJ"},
      {"unterminated dictionary", "/P <</A 1 BDC"},
      {"stray close bracket", "1 2 ] m"},
      {"stray close dictionary", ">> q"},
      {"stray close parenthesis", ") Tj"},
      {"lone greater-than", "> q"},
      {"braces", "{ 1 } q"},
      {"operands at the end", "q 1 2"},
      {"operator inside an array", "[1 q] TJ"},
      {"key is no name", "<<1 2>> gs"},
      {"key without a value", "/P <</A>> BDC"},
      {"inline image without ID", "BI /W 1 /H 1"},
      {"inline image without EI", "BI /W 1 /H 1 /F /AHx ID 00"},
      {"operands before an inline image", "1 BI /W 1 ID x EI"},
      {"nested too deep", std::string(600, '[') + std::string(600, ']') + " TJ"},
      {"a name with a null byte", "/A#00B Do"},
      // The comment no longer counts as content: the byte 0xFF is within
      // eight tokens of the only EI.
      {"inline image without plausible content after EI", std::string("BI ID EI// E/ I%\n/ A\n\xff", 22)},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(parse_content(content), ContentSyntaxError);
    // The "q Q " in front is valid, so an empty result shows that instructions read before the
    // error are thrown away too.
    EXPECT_TRUE(parse_content_or_empty("q Q " + content).empty());
  }
  try {
    parse_content("q Q (abc");
    FAIL();
  } catch (const ContentSyntaxError& e) {
    // The offset is where the string opens, after the four bytes of "q Q ", and not where the
    // input ran out.
    EXPECT_EQ(e.offset(), 4u);
    EXPECT_EQ(e.type_name(), "PdfParsingError");
    EXPECT_STREQ(e.what(), "content syntax error at byte 4: unterminated string");
  }
  // Nesting up to the limit is fine.
  EXPECT_EQ(parse_content(std::string(kMaxContentNesting, '[') + std::string(kMaxContentNesting, ']') + " TJ").size(),
            1u);
}

// Where an image found by its EI ends is judged by what the writer keeps:
// comments are skipped, an array or dictionary is one token, names may hold
// any byte, another BI is content.
TEST(ContentParser, AnInlineImageEndsWhereItsRewriteEndsIt) {
  struct Case {
    const char* what;
    std::string content;
    // Empty marks content in which no EI may end the image, so that the whole parse must fail.
    std::string data;
  };
  // In the dictionary case /P, the dictionary, BDC and five of the Q make eight tokens. The first
  // EI is therefore accepted before the stray EI, the tenth token, is looked at.
  const Case cases[] = {
      {"comments skipped", "BI /F /AHx ID 00 EI %c\n%d\n1 2 3 4 5 6 7 bad!\n", ""},  // 8th token is bad
      {"a dictionary is one token", "BI /F /AHx ID 0 EI /P <</A null /B 1>> BDC Q Q Q Q Q Q EI Q\n", "0"},
      {"a name of any bytes", "BI /F /AHx ID 0 EI /N\xe9 Do Q\n", "0"},
      {"another image", "BI /F /AHx ID 0 EI BI /F /DCT ID \xff\xd8 EI\n", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Instruction> list = parse_content_or_empty(c.content);
    if (c.data.empty()) {
      EXPECT_TRUE(list.empty());
      continue;
    }
    ASSERT_FALSE(list.empty());
    ASSERT_TRUE(list.front().image);
    EXPECT_EQ(list.front().image->data, c.data);
    // The writer's output must lead the parser to the same end of the image, or a second pass
    // would split the data elsewhere.
    EXPECT_TRUE(same_instructions(parse_content(unparse_content(list)), list));
  }
}

// Random content from PDF-ish pieces: whatever parses writes back to the
// same instructions, and nothing crashes or hangs.
TEST(ContentParser, RandomContentRoundTripsOrFailsCleanly) {
  const std::vector<std::string> pieces = {
      "q", "Q", " ", "\n", "\r", "1", "-2.5", ".5", "/N", "/A#20", "(", ")", "\\", "<", ">", "<<", ">>", "[",
      "]", "BI", "ID", "EI", " EI ", "%", "cm", "Tj", "true", "null", "\xff", std::string(1, '\0'), "#", "{"};
  // A fixed seed with plain remainders, not library distributions, gives the same contents on
  // every run and platform, so a failing round can be repeated.
  std::mt19937 rng(22);
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string content;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      content += pieces[rng() % pieces.size()];
      // The blank is optional so that neighbouring pieces can merge into new tokens, such as two
      // "<" into "<<" or "B" forms like "BIID".
      content += rng() % 2 ? " " : "";
    }
    std::vector<Instruction> first;
    try {
      first = parse_content(content);
    } catch (const ContentSyntaxError&) {
      // Both entry points must agree on a failure: where one throws, the other gives an empty
      // list.
      EXPECT_TRUE(parse_content_or_empty(content).empty());
      continue;
    }
    ++parsed;
    const std::string written = unparse_content(first);
    std::vector<Instruction> again;
    ASSERT_NO_THROW(again = parse_content(written)) << content << "\n--\n" << written;
    EXPECT_TRUE(same_instructions(first, again)) << content << "\n--\n" << written;
  }
  // Without this the test would also pass if the parser refused nearly everything, as rejected
  // rounds skip the comparison.
  EXPECT_GT(parsed, 100);
}

// A one-page document whose /Contents is the array of `streams`.
std::shared_ptr<QPDF> page_with_streams(const std::vector<std::string>& streams) {
  auto doc = new_document();
  auto page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 100 100]"));
  auto contents = QPDFObjectHandle::newArray();
  // Each stream is created in doc, which has to stay alive as long as the page is used; that is
  // why the tests hold the returned pointer.
  for (const std::string& s : streams) contents.appendItem(QPDFObjectHandle::newStream(doc.get(), s));
  page.replaceKey("/Contents", contents);
  QPDFPageDocumentHelper(*doc).addPage(QPDFPageObjectHelper(doc->makeIndirectObject(page)), false);
  return doc;
}

TEST(ContentParser, OwnerContentAndItsErrorPolicies) {
  auto doc = page_with_streams({"q % a comment at the end", "Q 1 0 0 RG"});
  QPDFObjectHandle page = doc->getAllPages().front();
  // The streams are joined with a newline. Without it the comment that ends the first stream would
  // swallow the Q that begins the second.
  EXPECT_EQ(owner_content_bytes(page), "q % a comment at the end\nQ 1 0 0 RG\n");
  EXPECT_EQ(ops_of(content_instructions(page, ParseErrors::kThrow)), (Ops{"q", "Q", "RG"}));
  // A stream is its own content.
  QPDFObjectHandle second = page.getKey("/Contents").getArrayItem(1);
  EXPECT_EQ(ops_of(content_instructions(second, ParseErrors::kEmpty)), (Ops{"Q", "RG"}));

  // Some instructions read, then a failure: nothing, or the error.
  auto broken = page_with_streams({"q Q", "(unterminated"});
  QPDFObjectHandle bad = broken->getAllPages().front();
  EXPECT_TRUE(content_instructions(bad, ParseErrors::kEmpty).empty());
  EXPECT_THROW(content_instructions(bad, ParseErrors::kThrow), ContentSyntaxError);

  QPDFObjectHandle number = QPDFObjectHandle::newInteger(3);
  EXPECT_TRUE(content_instructions(number, ParseErrors::kEmpty).empty());
  // An object that can hold no content is a RuntimeError here, not a syntax error, and the lenient
  // policy gives an empty list for it.
  EXPECT_THROW(content_instructions(number, ParseErrors::kThrow), RuntimeError);
  // The joined content is 24 + 1 + 10 + 1 = 36 bytes, above the limit of 10. It holds only three
  // instructions, so the limit is on size and not on their number.
  EXPECT_THROW(content_instructions(page, ParseErrors::kThrow, 10), LimitError);
  EXPECT_TRUE(content_instructions(page, ParseErrors::kEmpty, 10).empty());
}

// A page drawn with everything the parser keeps: colours, dashes, marked
// content with property dictionaries, a clip, and inline images whose data
// holds "EI" (raw, and ASCII85-encoded).
std::string drawing_content() {
  // Lines end in CR as well as LF, so the rewritten page also has to preserve the meaning of mixed
  // line ends.
  return "% drawing\n"
         "q 0.2 0.4 0.6 rg 10 10 80 40 re f Q\r"
         "q 1 0 0 RG 3 w [6 3] 0 d 1 J 10 60 m 90 95 l S Q\r"
         "/Span <</ActualText (a\\)b\\(c) /Lang <656E>>> BDC 0 0 1 rg 55 55 20 20 re f EMC\n"
         "q 40 0 0 40 5 55 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID " +
         kRawSamples +
         "\nEI Q\n"
         "q 40 0 0 10 50 5 cm BI /W 4 /H 1 /CS /RGB /BPC 8 /F /A85 ID " +
         a85_data_with_ei() +
         "\nEI Q\n"
         "q 60 20 m 80 20 l 70 35 l h W n 0 1 0 rg 0 0 100 100 re f Q";
}

TEST(ContentParser, RewrittenPageRendersTheSame) {
  TempDir dir;
  testing::PdfSpec spec;
  spec.pages[0].media_box = testing::PdfBox{0, 0, 100, 100};
  spec.pages[0].extra_content = drawing_content();
  const auto before = testing::write_pdf(dir.path() / "before.pdf", spec);

  auto doc = open_document(before);
  QPDFObjectHandle page = doc->getAllPages().front();
  const std::vector<Instruction> parsed = content_instructions(page, ParseErrors::kThrow);
  // Makes sure that the drawing was really read, since comparing two nearly empty pages would
  // prove little.
  ASSERT_GE(parsed.size(), 20u);
  replace_content(*doc, page, unparse_content(parsed));
  const auto after = dir.path() / "after.pdf";
  save_atomic(*doc, after);
  EXPECT_TRUE(testing::qpdf_check(after).ok());
  // The document opened here is a temporary that lives until the end of the full expression, long
  // enough for its instructions to be compared.
  EXPECT_TRUE(same_instructions(parsed, content_instructions(open_document(after)->getAllPages().front(),
                                                             ParseErrors::kThrow)));

  // The 100-unit page is drawn at scale 3, hence the width of 300 below. The pixels must then
  // match exactly, with no tolerance.
  const Bitmap a = PdfRenderDocument(before).page(0).render_rgb(3.0);
  const Bitmap b = PdfRenderDocument(after).page(0).render_rgb(3.0);
  ASSERT_EQ(a.width, 300);
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  EXPECT_TRUE(a.pixels == b.pixels);
  // The drawing is there: both inline images show their first sample.
  auto rgb = [&](int x, int y) {
    const std::uint8_t* px = a.at(x, y);
    return std::vector<int>{px[0], px[1], px[2]};
  };
  // The raw image covers x 5 to 45 and y 55 to 95 on the page, which is pixels 15 to 135 both
  // ways, counted from the top. Its first sample fills 15 to 75, with its centre at (45, 45).
  EXPECT_EQ(rgb(45, 45), (std::vector<int>{0x10, 0x20, 0x30}));
  // The second image spans pixels 150 to 270 across and 255 to 285 down. Its four samples are 30
  // pixels wide each, so (165, 270) is the centre of the first, which holds the first three bytes
  // encoded in a85_data_with_ei.
  EXPECT_EQ(rgb(165, 270), (std::vector<int>{0x71, 0x7D, 0x83}));
}

}  // namespace
}  // namespace quorvane::pdf
