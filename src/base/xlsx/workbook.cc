/*
 * Opens, edits and writes a workbook as a list of named parts, the files in its zip package. Read
 * loads the parts into memory, finds the workbook part through the package's relationships and
 * lets ReadSheets tie sheet names to parts. Adding or renaming a sheet parses the listing parts
 * concerned and writes them back as text, while rows are set through a SheetData that Edit creates
 * at the first use of a sheet. From then on that object, not the part, holds the sheet, and
 * WriteTo takes it in the part's place. Pointers into the list of parts last only until a part is
 * added or removed.
 */
#include "base/xlsx/workbook.h"

#include <algorithm>
#include <pugixml.hpp>

#include "base/archive/zip_reader.h"
#include "base/archive/zip_writer.h"
#include "base/file.h"
#include "base/io.h"
#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/xlsx/sheet_data.h"

namespace velmor::xlsx {
namespace {

// What the parts of a package may hold together, all of them in memory at once, and a sheet's rows
// once parsed beside them: ample for the workbooks that a hub writes its readings to, and little
// beside its memory. A crafted archive unpacks to far more.
constexpr size_t kMaxPackageSize = size_t{32} << 20;
// The parts that list the package's parts, relationships and sheets are parsed whole, at many
// times their size: none of a real workbook comes near this.
constexpr size_t kMaxListingSize = size_t{2} << 20;

constexpr std::string_view kContentTypes = "[Content_Types].xml";
constexpr std::string_view kRelationshipNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kWorksheetType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr std::string_view kWorksheetContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

// The data element is closed and the extent is a single cell; SheetData opens the one and widens
// the other when rows are set.
constexpr std::string_view kEmptySheet =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<dimension ref="A1"/><sheetData/></worksheet>)";

// The parts of a workbook with one empty sheet, the default styles and empty properties.
const std::vector<std::pair<std::string_view, std::string_view>>& BlankParts() {
  // Never destroyed, so it can still be used while the program ends. New writes the parts into a
  // workbook in this order.
  static const auto& parts = *new std::vector<std::pair<std::string_view, std::string_view>>{
      {kContentTypes,
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       "\n"
       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
       R"(<Default Extension="xml" ContentType="application/xml"/>)"
       R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
       R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
       R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
       R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
       R"(<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)"
       R"(</Types>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       "\n"
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
       R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
       R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>)"
       R"(</Relationships>)"},
      {"docProps/app.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       "\n"
       R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"/>)"},
      {"docProps/core.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       "\n"
       R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
       R"(xmlns:dc="http://purl.org/dc/elements/1.1/"/>)"},
      {"xl/workbook.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       "\n"
       R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
       R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
       R"(<bookViews><workbookView/></bookViews>)"
       R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       "\n"
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
       R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
       R"(</Relationships>)"},
      {"xl/styles.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       "\n"
       R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
       R"(<fonts count="1"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts>)"
       R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
       R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
       R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
       R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
       R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>)"
       R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
       R"(</styleSheet>)"},
      {"xl/worksheets/sheet1.xml", kEmptySheet},
  };
  return parts;
}

// One XML part, parsed for editing.
struct XmlPart {
  // The size is checked before parsing, because the tree takes many times the memory of the text.
  // The tree has its own copy of the text, so the part's content may be replaced while the tree is
  // in use.
  static Result<XmlPart> Parse(std::string_view content, std::string_view name) {
    if (content.size() > kMaxListingSize) {
      return Errorf(kErrNotWorkbook, "{} holds more than {} bytes", name, kMaxListingSize);
    }
    XmlPart part;
    // The declaration is not kept by default; asking for it lets Render write it back with its own
    // attributes, such as standalone.
    const pugi::xml_parse_result parsed = part.document.load_buffer(
        content.data(), content.size(), pugi::parse_default | pugi::parse_declaration,
        pugi::encoding_utf8);
    if (!parsed) {
      return Errorf(kErrNotWorkbook, "{} is not XML: {}", name, parsed.description());
    }
    return part;
  }

  // A node or attribute that pugixml does not find is a null one, which reads as empty and has no
  // children. The code here relies on that to chain lookups without checking each step.
  pugi::xml_node Root() const { return document.document_element(); }

  std::string Render() const {
    struct Collector : pugi::xml_writer {
      void write(const void* data, size_t size) override {
        text.append(static_cast<const char*>(data), size);
      }
      std::string text;
    } collector;
    // Raw format adds no indentation or line breaks.
    document.save(collector, "", pugi::format_raw, pugi::encoding_utf8);
    // A member of a local object is not moved by a plain return, so the move spares a copy.
    return std::move(collector.text);
  }

  pugi::xml_document document;
};

// The local name of an element or attribute, without its prefix.
std::string_view LocalName(std::string_view name) {
  const Halves split = CutLast(name, ":");
  return split.found ? split.after : name;
}

// Compares names without their prefix, so both "sheets" and "x:sheets" are found. Gives a null
// node when there is none.
pugi::xml_node Child(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child : parent.children()) {
    if (LocalName(child.name()) == name) return child;
  }
  return {};
}

// The relationship id of a <sheet>, whatever prefix its namespace has.
pugi::xml_attribute RelationshipAttribute(pugi::xml_node sheet) {
  for (pugi::xml_attribute attribute : sheet.attributes()) {
    const std::string_view name = attribute.name();
    // The colon keeps "sheetId" from matching.
    if (name.ends_with(":id")) return attribute;
  }
  return {};
}

// A relationship's target as a part name, seen from the part whose relationships these are.
std::string ResolveTarget(std::string_view source_part, std::string_view target) {
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::vector<std::string> segments = Split(FolderName(source_part), "/");
  // A part at the top of the package has no folder; a leftover "." or empty segment would give a
  // name that no part has.
  if (FolderName(source_part) == "." || FolderName(source_part).empty()) segments.clear();
  for (const std::string& segment : Split(target, "/")) {
    if (segment == "..") {
      // A step above the top of the package is ignored.
      if (!segments.empty()) segments.pop_back();
    } else if (segment != "." && !segment.empty()) {
      segments.push_back(segment);
    }
  }
  return Join(segments, "/");
}

// The package format puts the relationships of "xl/workbook.xml" in "xl/_rels/workbook.xml.rels",
// and those of a part at the top in "_rels/".
std::string RelationshipsOf(std::string_view part) {
  const std::string folder = FolderName(part);
  const std::string prefix = folder == "." || folder.empty() ? "" : folder + "/";
  return prefix + "_rels/" + BaseName(part) + ".rels";
}

}  // namespace

// Defaulted here, where sheet_data.h makes SheetData a complete type, which is needed to destroy
// the ones that `edited_` owns.
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

// Nothing is parsed: the workbook part and the sheet are named by hand and must agree with
// BlankParts.
Workbook Workbook::New() {
  Workbook book;
  for (const auto& [name, content] : BlankParts()) {
    book.parts_.push_back({std::string(name), std::string(content)});
  }
  book.workbook_part_ = "xl/workbook.xml";
  book.sheets_ = {{"Sheet1", "xl/worksheets/sheet1.xml"}};
  return book;
}

Result<Workbook> Workbook::Open(std::string_view path) {
  // Asked first, so that a missing file is reported as such and not as something that is no zip
  // package.
  TRY(Stat(path));
  Result<archive::ZipReader> zip = archive::ZipReader::Open(path);
  if (!zip) return Errorf(kErrNotWorkbook, "{} is no zip package", Quote(path));
  return Read(*zip);
}

Result<Workbook> Workbook::FromBytes(std::string bytes) {
  Result<archive::ZipReader> zip = archive::ZipReader::FromBytes(std::move(bytes));
  if (!zip) return Error(kErrNotWorkbook, "no zip package");
  return Read(*zip);
}

// Shared by Open and FromBytes. Loads the parts up to a common limit, then follows the
// relationships of the package to the workbook and those of the workbook to its sheets.
Result<Workbook> Workbook::Read(archive::ZipReader& zip) {
  Workbook book;
  size_t held = 0;
  while (const std::optional<archive::ZipEntry> entry = TRY(zip.Next())) {
    if (entry->is_folder) continue;
    // Cannot wrap below zero, since a part larger than the room left is refused: with 30 MiB held,
    // the next part may have 2 MiB.
    const size_t room = kMaxPackageSize - held;
    const auto too_large = [&] {
      return Errorf(kErrNotWorkbook, "the parts up to {} hold more than {} bytes", entry->name,
                    kMaxPackageSize);
    };
    // A size that the table states is believed as far as refusing goes.
    if (entry->size.value_or(0) > room) return too_large();
    // The stated size may be missing or too low, so the reading itself is limited too.
    Result<std::string> content = ReadAll(zip, room);
    if (!content && content.error().Is(kErrTooLarge)) return too_large();
    std::string data = TRY(std::move(content));
    held += data.size();
    book.parts_.push_back({entry->name, std::move(data)});
  }

  const Part* root = book.FindPart("_rels/.rels");
  if (!root) return Error(kErrNotWorkbook, "a package without relationships");
  const XmlPart relationships = TRY(XmlPart::Parse(root->content, root->name));
  for (pugi::xml_node relationship : relationships.Root().children()) {
    // Only the end of the type is compared, as the strict and the transitional form of the format
    // use different namespaces ahead of it.
    if (std::string_view(relationship.attribute("Type").value()).ends_with("/officeDocument")) {
      book.workbook_part_ = ResolveTarget("", relationship.attribute("Target").value());
    }
  }
  // From here on the workbook part is known to exist; ReadSheets, AddSheet and RenameSheet use it
  // without checking.
  if (book.workbook_part_.empty() || !book.FindPart(book.workbook_part_)) {
    return Error(kErrNotWorkbook, "a package without a workbook");
  }
  TRY(book.ReadSheets());
  return book;
}

// Joins two parts: the workbook gives each sheet a name and a relationship id, and the
// relationships give that id a target. It looks into the sheets' own text, so it has to run before
// Edit moves that text out.
Status Workbook::ReadSheets() {
  const XmlPart workbook = TRY(XmlPart::Parse(FindPart(workbook_part_)->content, workbook_part_));
  const Part* rels_part = FindPart(RelationshipsOf(workbook_part_));
  if (!rels_part) return Error(kErrNotWorkbook, "a workbook without relationships");
  const XmlPart relationships = TRY(XmlPart::Parse(rels_part->content, rels_part->name));

  // Relationship id to part name, for example "rId1" to "xl/worksheets/sheet1.xml".
  std::map<std::string, std::string, std::less<>> targets;
  for (pugi::xml_node relationship : relationships.Root().children()) {
    targets[relationship.attribute("Id").value()] =
        ResolveTarget(workbook_part_, relationship.attribute("Target").value());
  }
  sheets_.clear();
  for (pugi::xml_node sheet : Child(workbook.Root(), "sheets").children()) {
    const auto target = targets.find(RelationshipAttribute(sheet).value());
    // Chart sheets and dialog sheets have no rows to set.
    if (target == targets.end() || !FindPart(target->second) ||
        FindPart(target->second)->content.find("sheetData") == std::string::npos) {
      // Listed all the same with an empty part, so that its name counts as taken and Edit can
      // refuse it.
      sheets_.push_back({sheet.attribute("name").value(), ""});
      continue;
    }
    sheets_.push_back({sheet.attribute("name").value(), target->second});
  }
  return {};
}

// Compares names exactly and gives null when there is none. The pointer is good until `parts_`
// grows or shrinks.
Workbook::Part* Workbook::FindPart(std::string_view name) {
  const auto found = std::ranges::find(parts_, name, &Part::name);
  return found == parts_.end() ? nullptr : &*found;
}

// Letter case does not count, as in spreadsheet programs, where "Data" and "data" cannot both be
// sheets.
const Workbook::Sheet* Workbook::FindSheet(std::string_view name) const {
  const auto found = std::ranges::find_if(
      sheets_, [&](const Sheet& sheet) { return utf8::EqualFold(sheet.name, name); });
  return found == sheets_.end() ? nullptr : &*found;
}

bool Workbook::HasSheet(std::string_view name) const { return FindSheet(name) != nullptr; }

std::vector<std::string> Workbook::SheetNames() const {
  std::vector<std::string> names;
  for (const Sheet& sheet : sheets_) names.push_back(sheet.name);
  return names;
}

// Does nothing when a sheet of that name exists in whatever case. Otherwise three listing parts
// have to name the new sheet: the workbook, its relationships and the content types. They are
// edited as parsed copies and written back after the last check, so a failure leaves the workbook
// as it was.
Status Workbook::AddSheet(std::string_view name) {
  if (HasSheet(name)) return {};

  std::string part_name;
  // The empty name lets the loop run a first time; it then counts up to a free name, so with
  // sheet1.xml and sheet2.xml taken it stops at sheet3.xml.
  for (int number = 1; part_name.empty() || FindPart(part_name); ++number) {
    part_name = fmt::format("xl/worksheets/sheet{}.xml", number);
  }

  Part& workbook_part = *FindPart(workbook_part_);
  XmlPart workbook = TRY(XmlPart::Parse(workbook_part.content, workbook_part.name));
  Part* rels_part = FindPart(RelationshipsOf(workbook_part_));
  if (!rels_part) return Error(kErrNotWorkbook, "a workbook without relationships");
  XmlPart relationships = TRY(XmlPart::Parse(rels_part->content, rels_part->name));
  Part* types_part = FindPart(kContentTypes);
  if (!types_part) return Error(kErrNotWorkbook, "a package without content types");
  XmlPart types = TRY(XmlPart::Parse(types_part->content, types_part->name));

  std::string id;
  // Ids need only be unique among the workbook's own relationships, and the first free number is
  // taken.
  for (int number = 1; id.empty() || relationships.Root().find_child_by_attribute("Id", id.c_str());
       ++number) {
    id = fmt::format("rId{}", number);
  }
  pugi::xml_node relationship = relationships.Root().append_child("Relationship");
  relationship.append_attribute("Id") = id.c_str();
  relationship.append_attribute("Type") = std::string(kWorksheetType).c_str();
  const std::string folder = FolderName(workbook_part_) + "/";
  // Relative when the workbook's folder holds the new part: beside "xl/workbook.xml" it is
  // "worksheets/sheet2.xml". Otherwise the leading slash makes it count from the top of the
  // package, as ResolveTarget reads it.
  const std::string target =
      part_name.starts_with(folder) ? part_name.substr(folder.size()) : "/" + part_name;
  relationship.append_attribute("Target") = target.c_str();

  // Content types name parts with a leading slash, unlike `parts_`.
  pugi::xml_node override_node = types.Root().append_child("Override");
  override_node.append_attribute("PartName") = ("/" + part_name).c_str();
  override_node.append_attribute("ContentType") = std::string(kWorksheetContentType).c_str();

  pugi::xml_node sheets = Child(workbook.Root(), "sheets");
  if (!sheets) return Error(kErrNotWorkbook, "a workbook without sheets");
  // One above the highest id in use, so that gaps left by removed sheets do not matter: ids 1 and
  // 4 give 5.
  unsigned sheet_id = 0;
  for (pugi::xml_node sheet : sheets.children()) {
    sheet_id = std::max(sheet_id, sheet.attribute("sheetId").as_uint());
  }
  // The prefix that the workbook binds to the namespace of relationships.
  std::string prefix = "r";
  for (pugi::xml_attribute attribute : workbook.Root().attributes()) {
    const std::string_view attribute_name = attribute.name();
    if (attribute_name.starts_with("xmlns:") && attribute.value() == kRelationshipNamespace) {
      // Six is the length of "xmlns:", so what remains is the prefix itself.
      prefix = attribute_name.substr(6);
    }
  }
  // A workbook that does not declare the prefix yet gets the declaration, without which the id
  // attribute below would make the XML invalid to a reader that knows namespaces.
  if (!workbook.Root().attribute(("xmlns:" + prefix).c_str())) {
    workbook.Root().append_attribute(("xmlns:" + prefix).c_str()) =
        std::string(kRelationshipNamespace).c_str();
  }
  // The new element takes the prefix of its parent: under "x:sheets" it is "x:sheet".
  const Halves qualified = CutLast(sheets.name(), ":");
  const std::string sheet_tag =
      qualified.found ? std::string(qualified.before) + ":sheet" : "sheet";
  pugi::xml_node sheet = sheets.append_child(sheet_tag.c_str());
  sheet.append_attribute("name") = std::string(name).c_str();
  sheet.append_attribute("sheetId") = sheet_id + 1;
  sheet.append_attribute((prefix + ":id").c_str()) = id.c_str();

  workbook_part.content = workbook.Render();
  rels_part->content = relationships.Render();
  types_part->content = types.Render();
  // Comes after the contents are written back, since adding a part may move the others and end
  // `workbook_part`, `rels_part` and `types_part`.
  parts_.push_back({part_name, std::string(kEmptySheet)});
  sheets_.push_back({std::string(name), part_name});
  return {};
}

// Changes the name in the workbook part and in `sheets_` together. The sheet's part keeps its
// name, and since `edited_` goes by part, rows set before the renaming are kept.
Status Workbook::RenameSheet(std::string_view from, std::string_view to) {
  const Sheet* renamed = FindSheet(from);
  if (!renamed) return Errorf(kErrNotFound, "no sheet {}", Quote(from));
  const Sheet* existing = FindSheet(to);
  // A sheet may be renamed to its own name in another case, such as "data" to "Data".
  if (existing && existing != renamed) return Errorf(kErrExists, "sheet {} exists", Quote(to));

  Part& workbook_part = *FindPart(workbook_part_);
  XmlPart workbook = TRY(XmlPart::Parse(workbook_part.content, workbook_part.name));
  for (pugi::xml_node sheet : Child(workbook.Root(), "sheets").children()) {
    if (utf8::EqualFold(sheet.attribute("name").value(), from)) {
      sheet.attribute("name") = std::string(to).c_str();
    }
  }
  workbook_part.content = workbook.Render();
  // FindSheet gives a pointer to const, so the entry is looked up again by its address to be
  // written.
  std::ranges::find_if(sheets_, [&](const Sheet& sheet) { return &sheet == renamed; })->name = to;
  return {};
}

// Parses a sheet the first time that it is asked for and gives the same object after that, so
// edits add up. The workbook owns it.
Result<SheetData*> Workbook::Edit(std::string_view name) {
  const Sheet* sheet = FindSheet(name);
  if (!sheet) return Errorf(kErrNotFound, "no sheet {}", Quote(name));
  if (sheet->part.empty()) return Errorf("sheet {} holds no cells", Quote(name));
  auto found = edited_.find(sheet->part);
  if (found == edited_.end()) {
    Part* part = FindPart(sheet->part);
    // The text is moved, not copied, so that a large sheet is not held twice. The object is
    // allocated by itself, which keeps its address the same when the map changes.
    auto data = std::make_unique<SheetData>(TRY(SheetData::Parse(std::move(part->content))));
    found = edited_.emplace(sheet->part, std::move(data)).first;
  }
  return found->second.get();
}

// Parses the sheet if need be, so even this question makes the sheet an edited one.
Result<int64_t> Workbook::LastRow(std::string_view sheet) { return TRY(Edit(sheet))->LastRow(); }

Status Workbook::SetRow(std::string_view sheet, int64_t row, int64_t column,
                        std::span<const Cell> cells) {
  SheetData* data = TRY(Edit(sheet));
  // The calculation chain lists the cells that hold formulas. An entry for a cell whose formula
  // was replaced can make a spreadsheet program report the file as damaged, so the chain goes.
  if (TRY(data->SetRow(row, column, cells))) TRY(DropCalculationChain());
  return {};
}

// Removes the chain's relationship, its part and its content type together, as a mention of a part
// that is gone would break the package. A spreadsheet program builds the chain anew. Without a
// chain nothing is changed, so repeated calls do no harm.
Status Workbook::DropCalculationChain() {
  Part* rels_part = FindPart(RelationshipsOf(workbook_part_));
  if (!rels_part) return {};
  XmlPart relationships = TRY(XmlPart::Parse(rels_part->content, rels_part->name));
  std::string chain;
  for (pugi::xml_node relationship : relationships.Root().children()) {
    if (std::string_view(relationship.attribute("Type").value()).ends_with("/calcChain")) {
      chain = ResolveTarget(workbook_part_, relationship.attribute("Target").value());
      relationships.Root().remove_child(relationship);
      // The loop must stop here, as it stands on the node that was just removed.
      break;
    }
  }
  if (chain.empty()) return {};
  rels_part->content = relationships.Render();
  // Erasing shifts the parts behind it, so `rels_part` is written before this and the content
  // types are looked up after it.
  std::erase_if(parts_, [&](const Part& part) { return part.name == chain; });

  if (Part* types_part = FindPart(kContentTypes)) {
    XmlPart types = TRY(XmlPart::Parse(types_part->content, types_part->name));
    // When the chain has no entry of its own, the search gives a null node and nothing is removed.
    types.Root().remove_child(
        types.Root().find_child_by_attribute("PartName", ("/" + chain).c_str()));
    types_part->content = types.Render();
  }
  return {};
}

// Writes the parts in the order in which they are held. An untouched part goes out as it was read.
Status Workbook::WriteTo(Writer& target) {
  archive::ZipWriter zip(target);
  for (const Part& part : parts_) {
    // Must be asked first: once a sheet is edited, its part no longer holds the text.
    const auto edited = edited_.find(part.name);
    if (edited == edited_.end()) {
      StringReader content(part.content);
      TRY(zip.Add({.name = part.name}, content));
    } else {
      // The rendering views text inside the SheetData, which stays in `edited_` until the part is
      // written.
      SheetRendering content = edited->second->Render();
      TRY(zip.Add({.name = part.name}, content));
    }
  }
  // A zip archive has its table of entries at the end, so it is complete only once closed.
  return zip.Close();
}

Status Workbook::Save(std::string_view path) {
  FileReplacement file = TRY(FileReplacement::Begin(path));
  // A failure returns here, before Commit, so a half-written workbook is not put in place.
  TRY(WriteTo(file));
  return file.Commit();
}

Result<std::string> Workbook::ToBytes() {
  StringWriter bytes;
  TRY(WriteTo(bytes));
  return bytes.Take();
}

}  // namespace velmor::xlsx
