/*
 * Checks the address parser and writer together, on lists that must be read and on texts that must
 * be refused.
 */
#include "net/smtp/address.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/expect.h"

namespace velmor::smtp {
namespace {

TEST(AddressTest, ReadsListsAndWritesThemSoThatTheyReadTheSame) {
  // `written` joins the results with "|", so that one string shows their number, order and form;
  // it is empty for a group without members.
  const struct {
    std::string_view text;
    std::string_view written;
  } cases[] = {
      {" a@x.org ,, <b@y.org>, ", "a@x.org|b@y.org"},
      {"Jo (the (first)) Doe <jo@x.org> (home)", "Jo Doe <jo@x.org>"},
      {"jo@x.org (Jo Doe)", "Jo Doe <jo@x.org>"},
      {R"("Doe, \"Jo\"" <jo@x.org>)", R"("Doe, \"Jo\"" <jo@x.org>)"},
      {"J. Doe <jo@[10.0.0.1]>", R"("J. Doe" <jo@[10.0.0.1]>)"},
      {R"("jo doe"@x.org, "jo"@x.org)", R"("jo doe"@x.org|jo@x.org)"},
      {"山田 <yamada@x.jp>", "=?utf-8?b?5bGx55Sw?= <yamada@x.jp>"},
      {"=?iso-8859-1?q?J=F6rg?= <j@x.de>", "=?iso-8859-1?q?J=F6rg?= <j@x.de>"},
      {"Team: a@x.org, B <b@x.org>;, c@x.org", "a@x.org|B <b@x.org>|c@x.org"},
      {"Nobody:;", ""},
  };
  for (const auto& [text, expected] : cases) {
    std::vector<std::string> written;
    for (const Address& address : MUST(ParseAddressList(text))) {
      written.push_back(address.ToString());
      // Each written form is read again by itself and must come out unchanged, which fails if
      // quoting or encoding were applied twice.
      EXPECT_EQ(MUST(ParseAddress(written.back())).ToString(), written.back());
    }
    EXPECT_EQ(Join(written, "|"), expected) << text;
  }
}

TEST(AddressTest, RefusesWhatIsNoAddress) {
  // Among these are unclosed constructs, a nested group, a line break that would start another
  // command, and invalid UTF-8.
  for (const std::string_view text :
       {"", " , ", "jo", "jo@", "@x.org", "a..b@x.org", "a@x.org b@x.org", "a@x.org;b@x.org",
        "Doe, Jo <jo@x.org>", "<jo@x.org", "\"jo <jo@x.org>", "jo@x.org (open", "Team: a@x.org",
        "A: B: a@x.org;;", "\"a\r\nRCPT TO:<b\"@x.org", "\xFF <jo@x.org>"}) {
    EXPECT_FALSE(ParseAddressList(text)) << text;
  }
  // Fine as a list, but ParseAddress() takes exactly one.
  EXPECT_FALSE(ParseAddress("a@x.org, b@x.org"));
}

}  // namespace
}  // namespace velmor::smtp
