// The XML escapers: what they write, and libxml2 reading it back.
#include <gtest/gtest.h>

#include <string>

#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/core/xml_tree.hpp"

namespace quorvane {
namespace {

TEST(XmlEscape, TextAndAttributeForms) {
  struct Case {
    std::string in, text, attribute;
  };
  const Case cases[] = {
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"a<b>\"c\"", "a&lt;b&gt;&quot;c&quot;", "a&lt;b&gt;&quot;c&quot;"},
      {"t\tn\nr\r", "t\tn\nr\r", "t&#09;n&#10;r&#13;"},
      // Control characters and invalid UTF-8 cannot stand in XML at all.
      {std::string("a\x01" "b\x1f" "c"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"},
      {"\xff\xfe", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"칼선 ✓", "칼선 ✓", "칼선 ✓"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xml::escaped_text(c.in), c.text) << c.in;
    std::string attribute;
    xml::append_escaped_attribute(attribute, c.in);
    EXPECT_EQ(attribute, c.attribute) << c.in;
  }
}

// Whatever a value holds, the document stays well-formed, and a value XML
// can hold comes back as it was.
TEST(XmlEscape, LibxmlReadsTheValueBack) {
  for (const std::string& value : {std::string("x & y < \"z\"\t\n"), std::string("bad\x02" "byte\xc3")}) {
    std::string doc = "<svg id=\"";
    xml::append_escaped_attribute(doc, value);
    doc += "\"><title>" + xml::escaped_text(value) + "</title></svg>";
    const XmlNode root = parse_xml_text(doc);
    const bool representable = value.find('\x02') == std::string::npos;
    if (representable) {
      EXPECT_EQ(root.attr_or("id"), value);
    }
    ASSERT_EQ(root.children.size(), 1u);
  }
}

}  // namespace
}  // namespace quorvane
