/*
 * Covers model settings and the zip packages that carry them, from checking parameters to
 * rewriting a package on disk. The first tests work in memory on InfModelParams and
 * InfModelConfig: validation, versions, renames and the encoded text. The PackageTest cases then
 * run the same settings through files: a package is generated, its settings are extracted, changed
 * with SetParams and handed to UpdateConfigInModel, which writes a new package beside the old one.
 * Work files and packages share one temporary folder per test, so a listing of that folder shows
 * both which packages exist and whether a work file was left behind.
 */
#include "services/admin/models/inference_model.h"

#include <gmock/gmock.h>

#include "base/archive/zip_directory.h"
#include "base/archive/zip_reader.h"
#include "base/archive/zip_testing.h"
#include "base/archive/zip_writer.h"
#include "base/crc.h"
#include "base/file.h"
#include "base/path.h"
#include "base/random.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives parameters that pass Validate as they are, so a test changes only the field it is about.
// `engine` is left at its default; tests that depend on a particular engine set it themselves.
InfModelParams Detection(std::string name) {
  return {.recognition_task = std::string(kTaskObjectDetection),
          .model_name = std::move(name),
          .method = "count",
          .confidence = "0.5",
          .output_format = "value"};
}

// The names of the package's entries in their order, and the content of each.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& path) {
  archive::ZipReader zip = MUST(archive::ZipReader::Open(path));
  std::vector<std::pair<std::string, std::string>> entries;
  // The loop ends when Next gives no entry. ReadAll takes the content of the entry the reader has
  // just reached, so it must run before the next call of Next.
  while (const std::optional<archive::ZipEntry> entry = MUST(zip.Next())) {
    entries.emplace_back(entry->name, MUST(ReadAll(zip)));
  }
  return entries;
}

std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& [name, content] : Entries(path)) names.push_back(name);
  return names;
}

// Rows that break several rules at once pin the order of the checks. Without modelName and method
// the answer is "modelName missing"; with method "sum" and outputFormat "name", both wrong for
// detection, it is "invalid method, sum". The confidence bounds are exclusive, as "0" and "1" are
// both refused, and a row that sets no recognitionTask can still pass.
TEST(InfModelParamsTest, ValidatesInTheGivenOrder) {
  const struct {
    InfModelParams params;
    std::string expected;
  } cases[] = {
      {Detection("people"), ""},
      {{.recognition_task = "ImageClassification",
        .model_name = "m",
        .confidence = "0.2",
        .output_format = "name"},
       ""},
      {{.model_name = "m", .method = "groupby", .confidence = "0.2", .output_format = "json"}, ""},
      {{.confidence = "0.5", .output_format = "json"}, "modelName missing"},
      {{.model_name = "m", .confidence = "0.5"}, "outputFormat missing"},
      {{.model_name = "m", .output_format = "json"}, "confidence missing"},
      {{.model_name = "m", .confidence = "0.5", .output_format = "json"}, "method missing"},
      {{.model_name = "m", .method = "count", .confidence = "0.5", .output_format = "name"},
       "invalid outputFormat, name"},
      {{.model_name = "m", .method = "sum", .confidence = "0.5", .output_format = "name"},
       "invalid method, sum"},
      {{.recognition_task = "ImageClassification",
        .model_name = "m",
        .confidence = "0.5",
        .output_format = "value"},
       "invalid outputFormat, value"},
      {{.recognition_task = "Segmentation",
        .model_name = "m",
        .confidence = "0.5",
        .output_format = "json"},
       "invalid recognitionTask, Segmentation"},
      {{.model_name = "m", .method = "count", .confidence = "1", .output_format = "json"},
       "invalid confidence, 1"},
      {{.model_name = "m", .method = "count", .confidence = "0", .output_format = "json"},
       "invalid confidence, 0"},
      {{.model_name = "m", .method = "count", .confidence = "half", .output_format = "json"},
       "invalid confidence, half"},
  };
  for (const auto& [params, expected] : cases) {
    const Status valid = params.Validate();
    // Success is mapped to an empty text, so one comparison serves the valid rows and the refused
    // ones.
    EXPECT_EQ(valid ? "" : valid.error().Text(), expected) << expected;
  }
}

// Reading a version never fails: 2.9 is cut to 2, while -3, the text "4" and a missing key all
// count as 1. The package stem carries the version only from 2 on, hence "people" but "people.2".
TEST(InfModelConfigTest, ReadsVersionsAndNamesPackages) {
  const struct {
    std::string_view settings;
    int64_t version;
    std::string stem;
  } cases[] = {{R"({"KeyName":"people"})", 1, "people"},
               {R"({"KeyName":"people","Version":2.9})", 2, "people.2"},
               {R"({"KeyName":"people","Version":-3})", 1, "people"},
               {R"({"KeyName":"people","Version":"4"})", 1, "people"},
               {R"({"KeyName":"people","Version":1})", 1, "people"}};
  for (const auto& [settings, version, stem] : cases) {
    const InfModelConfig config = MUST(InfModelConfig::Parse(settings));
    EXPECT_EQ(config.Version(), version) << settings;
    EXPECT_EQ(MUST(config.ModelNameWithVersion()), stem) << settings;
  }
  // A missing name and a name of the wrong type are errors with their own texts, unlike a version
  // of the wrong type, which falls back to 1.
  EXPECT_EQ(ErrorText(InfModelConfig().ModelName()), "KeyName missing");
  EXPECT_EQ(ErrorText(MUST(InfModelConfig::Parse(R"({"KeyName":3})")).ModelName()),
            "KeyName is not a string");
  // Empty settings still have a recognition task, but GetParams needs an engine and fails without
  // one.
  EXPECT_EQ(InfModelConfig().RecognitionTask(), "ObjectDetection");
  EXPECT_EQ(ErrorText(InfModelConfig().GetParams()), "Engine missing");
  // Folder and ".zip" are dropped, and then a trailing number if it can be a version: ".3" goes,
  // while ".tiny" and ".0" stay part of the name.
  EXPECT_EQ(PackageModelName("/m/people.3.zip"), "people");
  EXPECT_EQ(PackageModelName("/m/yolo.tiny.zip"), "yolo.tiny");
  EXPECT_EQ(PackageModelName("/m/people.0.zip"), "people.0");
  // The expected size of an update, and so its progress, counts the template's length.
  EXPECT_EQ(SettingsTemplateSize(), 443u);
}

// Follows one config through a first naming, a change under the same name and a rename. The steps
// build on each other, so their order matters: the version goes 1, 2 and back to 1.
TEST(InfModelConfigTest, SetParamsRenamesOrRaisesTheVersion) {
  InfModelConfig config = MUST(InfModelConfig::Make(kEngineTensorFlow, kTaskObjectDetection));
  EXPECT_EQ(config.Map().count("Network"), 0u);
  ASSERT_OK(config.SetParams(Detection("people")));
  // Kept from the first change, so that the later steps can tell whether the Id was carried over
  // or made anew.
  const Value first_kind = config.Map().at("DataKind");
  EXPECT_EQ(config.Version(), 1);
  // Version 1 is expressed by the absence of the key, although Version() returns 1.
  EXPECT_EQ(config.Map().count("Version"), 0u);
  EXPECT_EQ(first_kind["Name"], Value("people"));
  EXPECT_EQ(first_kind["DisplayName"].At(0)["Value"], Value("people"));
  // The data point's type follows output_format: "value" gives "int" here, and "json" gives "json"
  // after the rename below.
  EXPECT_EQ(first_kind["DataPoint"]["Type"], Value("int"));
  EXPECT_EQ(first_kind["Id"].IfText()->size(), 36u);

  // The same name again means a new version of the same model: 1 becomes 2 and the DataKind keeps
  // its Id.
  ASSERT_OK(config.SetParams(Detection("people")));
  EXPECT_EQ(config.Version(), 2);
  EXPECT_EQ(config.Map().at("DataKind")["Id"], first_kind["Id"]);

  InfModelParams renamed = Detection("crowd");
  renamed.output_format = "json";
  // A new name starts a new model, so the version returns to 1 and the DataKind gets another Id.
  ASSERT_OK(config.SetParams(renamed));
  EXPECT_EQ(config.Version(), 1);
  EXPECT_NE(config.Map().at("DataKind")["Id"], first_kind["Id"]);
  EXPECT_EQ(config.Map().at("DataKind")["DataPoint"]["Type"], Value("json"));
  EXPECT_EQ(config.Map().at("Confidence"), Value("0.5"));

  InfModelParams other_engine = Detection("crowd");
  other_engine.engine = std::string(kEngineTensorFlowLite);
  // Engine and recognition task are fixed once the config has them; SetParams answers a different
  // value with an error instead of converting the model.
  EXPECT_EQ(ErrorText(Result<void>(config.SetParams(other_engine))), "can't change Engine");
  InfModelParams other_task = Detection("crowd");
  other_task.recognition_task = std::string(kTaskImageClassification);
  EXPECT_EQ(ErrorText(Result<void>(config.SetParams(other_task))), "can't change RecognitionTask");
}

TEST(InfModelConfigTest, KeepsUnknownKeysAndWritesTabsInKeyOrder) {
  InfModelConfig config = MUST(InfModelConfig::Parse(
      R"({"Zeta":{"b":1,"a":[true]},"KeyName":"m","Engine":"TensorFlow","DataKind":{"DisplayName":[],"DataPoint":{}}})"));
  // The name "m" is the one already in the settings, so this counts as a change of version 1 and
  // the text below must hold version 2.
  ASSERT_OK(config.SetParams(Detection("m")));
  const std::string text = MUST(config.Encode());
  // "Confidence" was not in the input, yet it comes first because the keys are written in sorted
  // order, not in the order they were added.
  EXPECT_TRUE(text.starts_with("{\n\t\"Confidence\": \"0.5\",\n\t\"DataKind\": {\n\t\t")) << text;
  // An unknown key survives with its nested values, and sorting reaches into it: the input has "b"
  // before "a", the output "a" before "b".
  EXPECT_NE(text.find("\"Zeta\": {\n\t\t\"a\": [\n\t\t\ttrue\n\t\t],\n\t\t\"b\": 1\n\t}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"Version\": 2"), std::string::npos) << text;
}

// Gives each test a folder of its own. Work files are created in the same folder as the packages,
// so an exact match on Listing also fails when a work file stays behind.
class PackageTest : public ::testing::Test {
 protected:
  ScratchFile Work() { return MUST(ScratchFile::Create(folder_.Path(), "tmp*.work")); }
  std::string Path(std::string_view name) const { return JoinPath(folder_.Path(), name); }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const FolderEntry& entry : MUST(ListFolder(folder_.Path()))) names.push_back(entry.name);
    // Sorted so that the expectations do not depend on the order in which the folder is listed.
    std::sort(names.begin(), names.end());
    return names;
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
};

TEST_F(PackageTest, GeneratesAndUpdatesPackagesUnderTheirVersions) {
  StringReader pb("graph"), meta("meta"), labels("label one\n");
  ASSERT_OK(GenerateStdInfModel(Path("people.zip"), Work(), Detection("people"),
                                {.meta = &meta, .pb = &pb, .label = &labels}));
  EXPECT_THAT(Names(Path("people.zip")),
              ElementsAre("settings.config", "people.pb", "people.meta", "labels.txt"));
  // The work file has become the package, so nothing else is in the folder.
  EXPECT_THAT(Listing(), ElementsAre("people.zip"));

  // The same name: the next version beside the old one, with the new graph and filtered labels.
  InfModelConfig settings = MUST(ExtractConfigFromModel(Path("people.zip")));
  ASSERT_OK(settings.SetParams(Detection("people")));
  StringReader new_pb("graph 2"), new_labels("header\nperson\r\nbackground\ncar");
  // Only graph and labels are given. The meta file is not, so it is taken over from the old
  // package, which itself stays in place.
  ASSERT_OK(UpdateConfigInModel(Path("people.zip"), Work(), settings,
                                {.pb = &new_pb, .label = &new_labels}));
  EXPECT_THAT(Listing(), ElementsAre("people.2.zip", "people.zip"));
  const auto updated = Entries(Path("people.2.zip"));
  ASSERT_EQ(updated.size(), 4u);
  EXPECT_EQ(updated[0], std::make_pair(std::string("people.pb"), std::string("graph 2")));
  EXPECT_EQ(updated[1], std::make_pair(std::string("people.meta"), std::string("meta")));
  // The first line and "background" are dropped, the carriage return after "person" is removed,
  // and the last label gains a line end: four lines come in and two go out.
  EXPECT_EQ(updated[2], std::make_pair(std::string("labels.txt"), std::string("person\ncar\n")));
  // Settings are written after the copied files on an update, whereas a generated package has them
  // first.
  EXPECT_EQ(updated[3].first, "settings.config");
  EXPECT_EQ(MUST(ExtractConfigFromModel(Path("people.2.zip"))).Version(), 2);

  // Renamed from version 2: version 1 of the new name, its model files renamed.
  InfModelConfig renamed = MUST(ExtractConfigFromModel(Path("people.2.zip")));
  ASSERT_OK(renamed.SetParams(Detection("crowd")));
  // No files are given, so all model content comes from the old package. Entries named after the
  // model follow the rename, while labels.txt has a fixed name and keeps it.
  ASSERT_OK(UpdateConfigInModel(Path("people.2.zip"), Work(), renamed, {}));
  EXPECT_THAT(Names(Path("crowd.zip")),
              ElementsAre("crowd.pb", "crowd.meta", "labels.txt", "settings.config"));
  EXPECT_THAT(Listing(), ElementsAre("crowd.zip", "people.2.zip", "people.zip"));

  // Another change of version 1 that meanwhile aims at the same next version does not replace
  // the package that is already there, and leaves no work file.
  InfModelConfig late = MUST(ExtractConfigFromModel(Path("people.zip")));
  // Read from version 1 and changed under the same name, this config aims at version 2, which the
  // first update has already written.
  ASSERT_OK(late.SetParams(Detection("people")));
  StringReader late_pb("graph late");
  EXPECT_TRUE(
      UpdateConfigInModel(Path("people.zip"), Work(), late, {.pb = &late_pb}).Is(kErrExists));
  EXPECT_EQ(Entries(Path("people.2.zip"))[0].second, "graph 2");
  EXPECT_THAT(Listing(), ElementsAre("crowd.zip", "people.2.zip", "people.zip"));
}

// A rewrite copies the entries that stay as they are stored: a package that expands a thousandfold
// costs no more than its own size, and an entry stored without compression stays so.
TEST_F(PackageTest, AnUpdateCopiesTheEntriesThatStayAsTheyAreStored) {
  // The graph expands to 1 << 26 = 67,108,864 zero bytes but takes little room in its compressed
  // form, which is what has to be copied.
  ASSERT_OK(WriteFile(Path("zeros.zip"),
                      archive::ZipOfZeros({{.name = "people.pb", .size = uint64_t{1} << 26}})));
  const archive::ZipDirectory zeros = MUST(archive::ZipDirectory::Open(Path("zeros.zip")));
  // Refers into `zeros`, which therefore has to live until the last comparison with `graph`.
  const archive::StoredMember& graph = zeros.Members().at(0);

  StringWriter bytes;
  archive::ZipWriter zip(bytes);
  const std::string settings_text =
      MUST(MUST(InfModelConfig::Make(kEngineTensorFlow, kTaskObjectDetection)).Encode());
  ASSERT_OK(zip.AddText({.name = "settings.config", .name_only = true}, settings_text));
  const std::string notes = "stored as it is";
  StringReader notes_bytes(notes);
  // Method 0 is the zip format's plain storage: size and stored size are equal, and the checksum
  // is that of the very bytes in the archive.
  ASSERT_OK(zip.AddStored(
      {.name = "notes.txt", .name_only = true},
      {.method = 0, .checksum = kCrc32(notes), .size = notes.size(), .stored_size = notes.size()},
      notes_bytes));
  ASSERT_OK(zip.AddStored({.name = "people.pb", .name_only = true}, graph,
                          *MUST(zeros.OpenStored(graph))));
  // Closing writes the zip's central directory, without which the bytes could not be opened as a
  // package.
  ASSERT_OK(zip.Close());
  ASSERT_OK(WriteFile(Path("people.zip"), bytes.Text()));

  InfModelConfig settings = MUST(ExtractConfigFromModel(Path("people.zip")));
  ASSERT_OK(settings.SetParams(Detection("crowd")));
  ASSERT_OK(UpdateConfigInModel(Path("people.zip"), Work(), settings, {}));
  const archive::ZipDirectory renamed = MUST(archive::ZipDirectory::Open(Path("crowd.zip")));
  ASSERT_EQ(renamed.Members().size(), 3u);
  const archive::StoredMember& kept = renamed.Members()[0];
  EXPECT_EQ(kept.name, "notes.txt");
  EXPECT_EQ(kept.method, 0);
  const archive::StoredMember& moved = renamed.Members()[1];
  EXPECT_EQ(moved.name, "crowd.pb");
  // Equal stored size and checksum under the new name show that the compressed bytes were carried
  // over, not expanded and packed again.
  EXPECT_EQ(std::tie(moved.size, moved.stored_size, moved.checksum),
            std::tie(graph.size, graph.stored_size, graph.checksum));
  EXPECT_EQ(renamed.Members()[2].name, "settings.config");

  // Reads the result from its content too, since the directory alone would not show that the
  // copied bytes are at the right place.
  archive::ZipReader reread = MUST(archive::ZipReader::Open(Path("crowd.zip")));
  ASSERT_EQ(MUST(reread.Next())->name, "notes.txt");
  EXPECT_EQ(MUST(ReadAll(reread)), notes);
}

// An update costs the size of the old package: a directory whose entries point many times at one
// member is refused, where 1,000 entries for one 256 KiB member had written a package of 262 MB.
TEST_F(PackageTest, AnUpdateRefusesADirectoryThatRepeatsAMember) {
  StringWriter bytes;
  archive::ZipWriter zip(bytes);
  const std::string settings_text =
      MUST(MUST(InfModelConfig::Make(kEngineTensorFlow, kTaskObjectDetection)).Encode());
  ASSERT_OK(zip.AddText({.name = "settings.config", .name_only = true}, settings_text));
  // Random bytes hardly compress, so copying this entry 100 times would write about 100 * 65,536 =
  // 6,553,600 bytes from a package little larger than 64 KiB.
  ASSERT_OK(zip.AddText({.name = "notes.txt", .name_only = true}, RandomBytes(64 << 10)));
  ASSERT_OK(zip.Close());
  const std::string repeated = archive::RepeatMember(bytes.Text(), "notes.txt", 100);
  ASSERT_OK(WriteFile(Path("people.zip"), repeated));

  InfModelConfig settings = MUST(ExtractConfigFromModel(Path("people.zip")));
  ASSERT_OK(settings.SetParams(Detection("people")));
  const Status updated = UpdateConfigInModel(Path("people.zip"), Work(), settings, {});
  EXPECT_TRUE(updated.Is(archive::kErrBadEntry)) << ErrorText(updated);
  // The refusal leaves the old package and neither a new one nor a work file.
  EXPECT_THAT(Listing(), ElementsAre("people.zip"));
}

TEST_F(PackageTest, LitePackagesAndFailuresLeaveNoWorkFile) {
  StringReader tflite("lite"), edge("edge"), labels("labels\n");
  ASSERT_OK(GenerateLiteInfModel(Path("cars.zip"), Work(), Detection("cars"),
                                 {.tflite = &tflite, .edge = &edge, .label = &labels}));
  EXPECT_THAT(Names(Path("cars.zip")),
              ElementsAre("settings.config", "cars.tflite", "labels.txt", "carsEdge.tflite"));
  // The parameters named no engine; the settings read back hold the one that belongs to a lite
  // package.
  const InfModelParams read = MUST(MUST(ExtractConfigFromModel(Path("cars.zip"))).GetParams());
  EXPECT_EQ(read.engine, "TensorFlowLite");
  EXPECT_EQ(read.model_name, "cars");

  // A wrong engine ends the generation before anything is written.
  InfModelParams wrong = Detection("vans");
  wrong.engine = std::string(kEngineTensorFlow);
  StringReader other("lite");
  EXPECT_FALSE(GenerateLiteInfModel(Path("vans.zip"), Work(), wrong, {.tflite = &other}));
  // A label line beyond the limit fails the update, as does a package that is not there.
  InfModelConfig settings = MUST(ExtractConfigFromModel(Path("cars.zip")));
  ASSERT_OK(settings.SetParams(Detection("cars")));
  // The second line has 70,000 characters without a line end.
  StringReader long_labels("x\n" + std::string(70000, 'a'));
  EXPECT_FALSE(UpdateConfigInModel(Path("cars.zip"), Work(), settings, {.label = &long_labels}));
  EXPECT_FALSE(UpdateConfigInModel(Path("missing.zip"), Work(), settings, {}));
  // One listing covers the three failures above: no vans.zip, no further version of cars and no
  // work file.
  EXPECT_THAT(Listing(), ElementsAre("cars.zip"));

  // A zip without settings gives empty settings.
  StringWriter bytes;
  archive::ZipWriter zip(bytes);
  ASSERT_OK(zip.AddText({.name = "model.pb"}, "graph"));
  ASSERT_OK(zip.Close());
  ASSERT_OK(WriteFile(Path("bare.zip"), bytes.Text()));
  EXPECT_THAT(MUST(ExtractConfigFromModel(Path("bare.zip"))).Map(), IsEmpty());

  // Settings that inflate beyond a mebibyte are not read into memory.
  StringWriter bomb_bytes;
  archive::ZipWriter bomb(bomb_bytes);
  // One byte more than the limit, 1,048,577 spaces, which compress to an archive far smaller than
  // that.
  ASSERT_OK(bomb.AddText({.name = "settings.config"}, std::string((1 << 20) + 1, ' ')));
  ASSERT_OK(bomb.Close());
  ASSERT_OK(WriteFile(Path("bomb.zip"), bomb_bytes.Text()));
  EXPECT_TRUE(ExtractConfigFromModel(Path("bomb.zip")).error().Is(kErrTooLarge));
}

}  // namespace
}  // namespace velmor::admin
