/*
 * Parses short XML strings and checks the XmlNode tree that comes back, first for well-formed
 * input, then for input that must fail. Broken markup and empty text must throw Error, and a
 * missing path OSError. For DTD entities, either an Error or a tree within the stated bounds
 * passes.
 */
#include "quorvane_tool/core/xml_tree.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quorvane_tool/core/errors.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane {
namespace {

TEST(XmlTree, ElementsNamespacesAndAttributes) {
  const XmlNode root = parse_xml_text(
      "<?xml version=\"1.0\"?><!-- c --><svg xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:x=\"urn:x\" viewBox=\"0 0 1 1\"><g x:k=\"v\" "
      "id=\"a&amp;b\">text<?pi?><x:p/></g><polygon/></svg>");
  EXPECT_TRUE(root.is_svg("svg"));
  EXPECT_EQ(root.attr_or("viewBox"), "0 0 1 1");
  ASSERT_EQ(root.children.size(), 2u);
  const XmlNode& g = root.children[0];
  EXPECT_TRUE(g.is_svg("g"));
  EXPECT_EQ(g.attr_or("id"), "a&b");
  // A namespaced attribute is keyed by its URI in braces, not its prefix, so the bare name below
  // finds nothing.
  EXPECT_EQ(g.attr_or("{urn:x}k"), "v");
  EXPECT_EQ(g.attr("k"), nullptr);
  // Text and the processing instruction make no child nodes, leaving x:p alone.
  ASSERT_EQ(g.children.size(), 1u);
  EXPECT_EQ(g.children[0].ns, "urn:x");
  EXPECT_FALSE(g.children[0].is_svg("p"));
  std::string order;
  for_each_descendant(root, [&](const XmlNode& n) { order += n.name + " "; });
  // Parents come before their children, in document order, and the root itself is not visited.
  EXPECT_EQ(order, "g p polygon ");
  EXPECT_EQ(parse_xml_text("<svg/>").ns, "");
}

TEST(XmlTree, MalformedFilesAndNothingFetched) {
  EXPECT_THROW(parse_xml_text("<svg><g></svg>"), Error);
  EXPECT_THROW(parse_xml_text(""), Error);
  EXPECT_THROW(read_xml_file("/nonexistent/x.svg"), OSError);
  testing::TempDir dir;
  const std::string secret = dir.write("secret.txt", "SECRET").string();
  // An external entity is neither read nor expanded.
  std::string text;
  try {
    const XmlNode root = parse_xml_text("<!DOCTYPE svg [<!ENTITY x SYSTEM \"file://" + secret +
                                        "\">]><svg><g id=\"&x;\">&x;</g></svg>");
    text = root.children.empty() ? "" : root.children[0].attr_or("id");
  } catch (const Error&) {
  }
  // If parsing threw, text is still empty and this holds too.
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  // Nested internal entities do not blow up.
  std::string doc = "<!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaa\">";
  std::string prev = "a";
  // Each entity repeats the previous one ten times: a is 10 characters, b 100, and j would be
  // 10^10.
  for (char c = 'b'; c <= 'j'; ++c) {
    doc += std::string("<!ENTITY ") + c + " \"";
    for (int k = 0; k < 10; ++k) doc += "&" + prev + ";";
    doc += "\">";
    prev = std::string(1, c);
  }
  doc += "]><svg><g id=\"&j;\"/></svg>";
  try {
    const XmlNode root = parse_xml_text(doc);
    EXPECT_LT(root.children.at(0).attr_or("id").size(), 100000000u);
  } catch (const Error&) {
  }
}

}  // namespace
}  // namespace quorvane
