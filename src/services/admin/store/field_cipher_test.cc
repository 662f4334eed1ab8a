#include "services/admin/store/field_cipher.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

TEST(FieldCipherTest, MakesVectorsOfIdentifiersRightAligned) {
  const struct {
    std::string_view identifier;
    std::string_view expected;
  } cases[] = {
      {"0d5e-1f", "          0d5e1f"},
      {"", "                "},
      {"8b2f6c1e-4a7d-4c3b-9e51-0f2a6d8c7b34", "8b2f6c1e4a7d4c3b"},
  };
  for (const auto& [identifier, expected] : cases) {
    EXPECT_EQ(FieldCipher::IdentifierVector(identifier), expected) << identifier;
  }
}

TEST(FieldCipherTest, SealsAsStoredRecordsHaveItAndOpensOnlyWholeBlocks) {
  const FieldCipher cipher("salt2024-01-02", FieldCipher::IdentifierVector("0d5e-1f"));
  // Written by an earlier version: AES-256-CBC of "secret" padded with zeros.
  const std::string stored = MUST(DecodeBase64("cCWGaj84jZuwAktbngIeYg=="));
  EXPECT_EQ(MUST(cipher.Seal("secret")), stored);
  EXPECT_EQ(MUST(cipher.Open(stored)), "secret");

  EXPECT_FALSE(cipher.Open(stored.substr(0, 15)));
  EXPECT_NE(
      FieldCipher("other", FieldCipher::IdentifierVector("0d5e-1f")).Open(stored).value_or(""),
      "secret");
}

}  // namespace
}  // namespace velmor::admin
