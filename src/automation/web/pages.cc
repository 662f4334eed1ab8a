#include "automation/web/pages.h"

namespace velmor::web {

Status PageTrail::Follow(std::string_view next, size_t items) {
  ++pages_;
  if (items > most_items_) return Errorf("{}: more than {} items", listing_, most_items_);
  if (next.empty()) return {};
  if (pages_ >= most_pages_) return Errorf("{}: more than {} pages", listing_, most_pages_);
  if (!followed_.emplace(next).second) {
    return Errorf("{}: the next page is one already read", listing_);
  }
  return {};
}

}  // namespace velmor::web
