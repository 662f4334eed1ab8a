/*
 * Builds or starts a workbook package in memory, edits it, serialises it with ToBytes, then
 * unpacks single parts and compares them as XML text. The tests cover how each cell type is
 * written, that an edit leaves foreign content alone, and which input is refused. Expected XML is
 * literal text, so a change of attribute order or escaping fails here even when the meaning is the
 * same.
 */
#include "base/xlsx/workbook.h"

#include <gmock/gmock.h>

#include "base/archive/zip_reader.h"
#include "base/archive/zip_writer.h"
#include "base/io.h"
#include "base/xlsx/sheet_data.h"
#include "support/expect.h"

namespace velmor::xlsx {
namespace {

using testing::HasSubstr;
using testing::Not;

std::string PartOf(const std::string& package, std::string_view name) {
  archive::ZipReader zip = MUST(archive::ZipReader::FromBytes(package));
  MUST(zip.Find(name));
  return MUST(ReadAll(zip));
}

// Entries keep the order given, and the size errors below name the part that crosses the bound.
// Close must precede Take, because it writes the archive's central directory.
std::string Package(std::vector<std::pair<std::string, std::string>> parts) {
  StringWriter bytes;
  archive::ZipWriter zip(bytes);
  for (auto& [name, content] : parts) MUST(zip.AddText({.name = name}, content));
  MUST(zip.Close());
  return bytes.Take();
}

TEST(WorkbookTest, WritesTypedCellsInOrder) {
  Workbook book = Workbook::New();
  EXPECT_EQ(MUST(book.LastRow("sheet1")), 0);
  // Seven values from column 2 on fill B3 to H3. The last has a leading space, a control character
  // and a literal _x0041_, which a reader would otherwise decode as the letter A.
  const Cell cells[] = {int64_t{42},
                        3.5,
                        true,
                        std::string("a<b"),
                        std::monostate(),
                        std::nan(""),
                        std::string(" x_x0041_\x01")};
  ASSERT_OK(book.SetRow("Sheet1", 3, 2, cells));
  // Set after row 3, row 1 must still come first in the sheet data, and the last row stays 3.
  ASSERT_OK(book.SetRow("Sheet1", 1, 1, std::vector<Cell>{std::string("first")}));
  EXPECT_EQ(MUST(book.LastRow("Sheet1")), 3);

  const std::string sheet = PartOf(MUST(book.ToBytes()), "xl/worksheets/sheet1.xml");
  EXPECT_THAT(sheet, HasSubstr(R"(<dimension ref="A1:H3"/>)"));
  EXPECT_THAT(sheet, HasSubstr(R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>first)"));
  // The empty value still yields a cell, F3. In H3 the underscore that opens _x0041_ is itself
  // escaped as _x005F_, so the text reads back unchanged.
  EXPECT_THAT(sheet, HasSubstr(R"(<c r="B3"><v>42</v></c><c r="C3"><v>3.5</v></c>)"
                               R"(<c r="D3" t="b"><v>1</v></c>)"
                               R"(<c r="E3" t="inlineStr"><is><t>a&lt;b</t></is></c><c r="F3"/>)"
                               R"(<c r="G3" t="inlineStr"><is><t>NaN</t></is></c>)"
                               R"(<c r="H3" t="inlineStr"><is><t xml:space="preserve"> )"
                               R"(x_x005F_x0041__x0001_</t></is></c></row></sheetData>)"));
}

// What a spreadsheet program wrote: shared strings, styles, a formula and its calculation chain.
const std::vector<std::pair<std::string, std::string>>& ForeignParts() {
  // The prefixes x and rel, the absolute sheet target and the ids 4 and rId9 catch code that
  // assumes usual prefixes, paths or numbering. Shared strings must stay last, since a test takes
  // them with back().
  static const auto& parts = *new std::vector<std::pair<std::string, std::string>>{
      {"[Content_Types].xml",
       R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Override PartName="/xl/calcChain.xml" ContentType="c"/></Types>)"},
      {"_rels/.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://x/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
      {"xl/workbook.xml",
       R"(<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
       R"(xmlns:rel="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
       R"(<x:sheets><x:sheet name="Data" sheetId="4" rel:id="rId9"/></x:sheets></x:workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId9" Type="http://x/worksheet" Target="/xl/worksheets/data.xml"/>)"
       R"(<Relationship Id="rId2" Type="http://x/calcChain" Target="calcChain.xml"/></Relationships>)"},
      {"xl/worksheets/data.xml",
       R"(<x:worksheet xmlns:x="m"><x:dimension ref="A1:C2"/><x:sheetData>)"
       "\n<x:row r=\"1\" spans=\"1:3\"><x:c r=\"A1\" s=\"2\" t=\"s\"><x:v>0</x:v></x:c>"
       R"(<x:c r="C1"><x:f>1+1</x:f><x:v>2</x:v></x:c></x:row>)"
       "\n<x:row r=\"2\"><x:c r=\"A2\"><x:v>7</x:v></x:c></x:row>\n</x:sheetData></x:worksheet>"},
      {"xl/calcChain.xml", "<calcChain/>"},
      {"xl/sharedStrings.xml", "<sst><si><t>kept</t></si></sst>"},
  };
  return parts;
}

TEST(WorkbookTest, EditsOnlyTheCellsItSets) {
  Workbook book = MUST(Workbook::FromBytes(Package(ForeignParts())));
  EXPECT_EQ(book.SheetNames(), std::vector<std::string>{"Data"});
  EXPECT_EQ(MUST(book.LastRow("DATA")), 2);
  // B1 is absent and goes in between A1 and C1, while the 5 replaces the formula in C1.
  ASSERT_OK(book.SetRow("data", 1, 2, std::vector<Cell>{std::string("b"), int64_t{5}}));
  ASSERT_OK(book.AddSheet("New"));
  ASSERT_OK(book.AddSheet("new"));
  ASSERT_OK(book.SetRow("New", 1, 1, std::vector<Cell>{true}));
  const std::string package = MUST(book.ToBytes());

  // A1 keeps its style and string index, and row 2 its surrounding line breaks. The edited row
  // loses its spans attribute, and new elements take the sheet's x prefix.
  EXPECT_EQ(
      PartOf(package, "xl/worksheets/data.xml"),
      R"(<x:worksheet xmlns:x="m"><x:dimension ref="A1:C2"/><x:sheetData>)"
      "\n<x:row r=\"1\"><x:c r=\"A1\" s=\"2\" t=\"s\"><x:v>0</x:v></x:c>"
      R"(<x:c r="B1" t="inlineStr"><x:is><x:t>b</x:t></x:is></x:c>)"
      R"(<x:c r="C1"><x:v>5</x:v></x:c></x:row>)"
      "\n<x:row r=\"2\"><x:c r=\"A2\"><x:v>7</x:v></x:c></x:row>\n</x:sheetData></x:worksheet>");
  EXPECT_EQ(PartOf(package, "xl/sharedStrings.xml"), ForeignParts().back().second);
  // The chain must leave the content types, the relationships and the archive together, or a
  // reference would point at a part that is gone.
  EXPECT_THAT(PartOf(package, "[Content_Types].xml"), Not(HasSubstr("calcChain")));
  EXPECT_THAT(PartOf(package, "xl/_rels/workbook.xml.rels"), Not(HasSubstr("calcChain")));
  EXPECT_FALSE(ToOptional(archive::ZipReader::FromBytes(package)->Find("xl/calcChain.xml")));

  Workbook reread = MUST(Workbook::FromBytes(package));
  EXPECT_EQ(reread.SheetNames(), (std::vector<std::string>{"Data", "New"}));
  EXPECT_EQ(MUST(reread.LastRow("new")), 1);
  EXPECT_THAT(PartOf(package, "xl/workbook.xml"),
              HasSubstr(R"(<x:sheet name="New" sheetId="5" rel:id="rId1"/>)"));
}

TEST(WorkbookTest, RefusesWhatIsNoWorkbook) {
  // In turn: no archive, an archive without root relationships, and relationships that name no
  // workbook.
  for (const std::string& bytes : {std::string("plain text"), Package({{"a.txt", "a"}}),
                                   Package({{"_rels/.rels", "<Relationships/>"}})}) {
    EXPECT_TRUE(Workbook::FromBytes(bytes).error().Is(kErrNotWorkbook));
  }
  EXPECT_TRUE(Workbook::Open("/nonexistent/book.xlsx").error().Is(kErrNotFound));

  // A part that the table states at the whole bound, after one that is read, is refused before
  // it is read: the parts are held together.
  std::string claimed = Package({{"xl/a.xml", "a"}, {"xl/b.xml", "b"}});
  // PK\1\2 opens a central directory entry; searching from one byte past the first match finds
  // that of xl/b.xml. Its uncompressed size, four bytes at offset 24, becomes 1 GiB.
  const size_t second = claimed.find("PK\1\2", claimed.find("PK\1\2") + 1);
  const uint32_t size = 1 << 30;
  claimed.replace(second + 24, 4, std::string_view(reinterpret_cast<const char*>(&size), 4));
  EXPECT_EQ(ErrorText(Workbook::FromBytes(claimed)),
            "the parts up to xl/b.xml hold more than 33554432 bytes");
  // Parts that unpack to more than the bound are refused as they are read, and a listing that
  // would be parsed at many times its size is refused at a small part of that.
  const struct {
    std::string package, error;
  } bombs[] = {
      {Package(
           {{"xl/a.xml", std::string(20 << 20, ' ')}, {"xl/b.xml", std::string(20 << 20, ' ')}}),
       "the parts up to xl/b.xml hold more than 33554432 bytes"},
      {Package(
           {{"_rels/.rels", "<Relationships>" + std::string(3 << 20, ' ') + "</Relationships>"}}),
       "_rels/.rels holds more than 2097152 bytes"},
  };
  for (const auto& [package, error] : bombs) {
    // Runs of spaces compress to very little. Each 20 MiB part fits the 32 MiB bound alone, but
    // the two make 40 MiB; the 3 MiB listing exceeds its own bound of 2 MiB.
    EXPECT_LT(package.size(), 200'000u);
    EXPECT_EQ(ErrorText(Workbook::FromBytes(package)), error);
  }
  Workbook book = Workbook::New();
  EXPECT_TRUE(book.SetRow("Sheet1", kMaxRows + 1, 1, std::vector<Cell>{true}).error().Text() != "");
  EXPECT_TRUE(book.LastRow("other").error().Is(kErrNotFound));
  // Finding Über as über needs case folding beyond ASCII.
  ASSERT_OK(book.RenameSheet("sheet1", "Über"));
  EXPECT_TRUE(book.HasSheet("über"));
}

}  // namespace
}  // namespace velmor::xlsx
