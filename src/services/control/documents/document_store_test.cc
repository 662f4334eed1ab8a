/*
 * Runs a document store on a temporary folder and checks what an upsert returns, and that a
 * refused body leaves the stored one as it was.
 */
#include "services/control/documents/document_store.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/expect.h"

namespace velmor::control {
namespace {

TEST(DocumentStoreTest, AnUpsertTellsANewDocumentFromAChangedOne) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const DocumentStore store("file(.json)/" + folder.Path());
  for (int n = 0; n < 50; ++n) ASSERT_TRUE(MUST(store.Upsert(fmt::format("c{}", n), "{}")));

  EXPECT_FALSE(MUST(store.Upsert("c7", R"({"version":2})")));
  EXPECT_EQ(MUST(store.Get("c7")), R"({"version":2})");
  EXPECT_TRUE(MUST(store.Upsert("new", R"({"version":1})")));
  // The 50 documents "c0" to "c49" and "new" make 51; writing "c7" again adds none.
  EXPECT_EQ(MUST(store.GetIds()).size(), 51);

  // A list is valid JSON, yet it is refused as a document.
  const Result<bool> refused = store.Upsert("c8", "[1]");
  EXPECT_TRUE(ErrorText(refused).starts_with("upsert: error occurred on unmarshal: "))
      << ErrorText(refused);
  EXPECT_EQ(MUST(store.Get("c8")), "{}");
  EXPECT_TRUE(
      ErrorText(store.Upsert("../out", "{}")).starts_with("upsert: error occurred on create"));
}

}  // namespace
}  // namespace velmor::control
