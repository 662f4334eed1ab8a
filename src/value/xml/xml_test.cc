#include "value/xml/xml.h"

#include <gtest/gtest.h>

#include "support/expect.h"
#include "value/json.h"

namespace velmor::xml {
namespace {

std::string Json(const Value& value) { return MUST(json::Encode(value)); }

TEST(XmlTest, ElementsAttributesTextsAndSiblings) {
  const Value tree = MUST(Parse(R"(<?xml version="1.0"?>
    <s:Envelope xmlns:s="urn:e"><s:Body>
      <Reply>
        <Name>  front </Name><Empty/><Token tt:id="7">abc</Token>
        <Item>1</Item><Item>2</Item>
        <Note lang="en">text<b>bold</b>more</Note>
      </Reply>
    </s:Body></s:Envelope>)"));
  EXPECT_EQ(
      Json(tree["Envelope"]["Body"]["Reply"]),
      R"({"Empty":"","Item":["1","2"],"Name":"front",)"
      R"("Note":{"#text":"textmore","-lang":"en","b":"bold"},"Token":{"#text":"abc","-id":"7"}})");
  EXPECT_EQ(tree["Envelope"]["-s"], Value("urn:e"));
}

TEST(XmlTest, PathsStepIntoEveryMemberOfAList) {
  const Value tree =
      MUST(Parse("<r><p><n>a</n></p><p><n>b</n><n>c</n></p><p/><single><n>d</n></single></r>"));
  std::vector<Value> names = ValuesAt(tree, "r.p.n");
  EXPECT_EQ(names, (std::vector<Value>{"a", "b", "c"}));
  EXPECT_EQ(ValuesAt(tree, "r.p").size(), 3u);
  EXPECT_EQ(ValuesAt(tree, "r.single.n"), std::vector<Value>{"d"});
  EXPECT_TRUE(ValuesAt(tree, "r.missing.n").empty());
  EXPECT_EQ(MUST(FirstAt(tree, "r.p.n")), Value("a"));
  EXPECT_TRUE(FirstAt(tree, "r.q").Is(kErrPathDoesNotExist));
  EXPECT_EQ(ErrorText(FirstAt(tree, "r.q")), "Path does not exist");
  EXPECT_EQ(TextAt(tree, "r.single.n"), "d");
  EXPECT_EQ(TextAt(tree, "r.single"), "");  // Not text.
}

TEST(XmlTest, RefusesWhatIsNotADocumentOrNestsTooDeep) {
  EXPECT_FALSE(Parse("<a><b></a>").has_value());
  EXPECT_FALSE(Parse("").has_value());
  EXPECT_FALSE(Parse("just text").has_value());
  std::string deep;
  for (size_t level = 0; level <= kMaxDepth; ++level) deep += "<a>";
  deep += "x";
  for (size_t level = 0; level <= kMaxDepth; ++level) deep += "</a>";
  EXPECT_FALSE(Parse(deep).has_value());

  // A document type cannot bring entities of its own.
  const Result<Value> entity =
      Parse(R"(<!DOCTYPE r [<!ENTITY e SYSTEM "file:///etc/passwd">]><r>&e;</r>)");
  if (entity) {
    EXPECT_EQ(TextAt(*entity, "r").find("root"), std::string::npos);
  }
}

// A camera's reply of 4 MiB of empty elements took 113 MB to read, 68 MB of them the reader's nodes
// and the rest the Values made from them, and a camera rig that listed the profiles of a camera
// whose profile's name held 4 MiB of "<tt:X/>" rose from 15 to 179 MB.
TEST(XmlTest, RefusesADocumentThatCostsMoreThanItsBoundToRead) {
  const auto repeated = [](std::string_view piece) {
    std::string text = "<r>";
    while (text.size() < (size_t{4} << 20)) text += piece;
    return text + "</r>";
  };
  for (const std::string_view piece :
       {"<b/>", "<b></b>", "<tt:X/>", "<b a='' c='' d='' e='' f=''/>"}) {
    const Result<Value> tree = Parse(repeated(piece));
    ASSERT_FALSE(tree.has_value()) << piece;
    EXPECT_TRUE(tree.error().Is(kErrTooLarge)) << piece;
  }
  // Replies of ordinary shapes, of the same size, are read.
  const std::string_view profile = R"(<tt:Profile token="p"><tt:Name>front</tt:Name></tt:Profile>)";
  const Value tree = MUST(Parse(repeated(profile)));
  EXPECT_EQ(ValuesAt(tree, "r.Profile").size(), ((size_t{4} << 20) - 3) / profile.size() + 1);
}

TEST(XmlTest, EscapesInsertedTexts) {
  EXPECT_EQ(Escape(R"(a<b>&"c'")"), "a&lt;b&gt;&amp;&quot;c&apos;&quot;");
  EXPECT_EQ(TextAt(MUST(Parse("<t>" + Escape("x</t><y>") + "</t>")), "t"), "x</t><y>");
}

}  // namespace
}  // namespace velmor::xml
