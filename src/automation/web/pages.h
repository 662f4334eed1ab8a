// The pages of a listing that a cloud service hands out one after another, each naming the next by
// a link, a token or a marker. A service that names a page again, or never names none, would keep
// a run reading and holding what it lists for good: the pages and items of one listing are bounded.

#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::web {

inline constexpr size_t kMostListingPages = 1000;
inline constexpr size_t kMostListingItems = 50'000;

class PageTrail {
 public:
  // `listing` begins each refusal, such as "failed to list files".
  explicit PageTrail(std::string_view listing, size_t most_pages = kMostListingPages,
                     size_t most_items = kMostListingItems)
      : listing_(listing), most_pages_(most_pages), most_items_(most_items) {}

  // Counts one more page, after which the listing holds `items`, and takes `next`, what names
  // the page after it; an empty `next` ends the listing. Fails when `next` names a page already
  // read, the first included, or when the pages or items pass their bound.
  Status Follow(std::string_view next, size_t items);

  // Names the first page, so that a later page that names it again is refused too.
  void Begin(std::string_view first) { followed_.emplace(first); }

 private:
  std::string listing_;
  size_t most_pages_;
  size_t most_items_;
  size_t pages_ = 0;
  std::set<std::string, std::less<>> followed_;
};

}  // namespace velmor::web
