// The bounds of request bodies that more than one program must agree on, because one takes what
// another relays to it. Everything else takes the HTTP server's own bound
// (http::kDefaultMaxBodySize).

#pragma once

#include <cstddef>

namespace velmor {

// What the trigger manager takes in one post of readings: the devices' managers post what they are
// given to it.
inline constexpr size_t kMaxReadingsBody = size_t{8} << 20;

// What a webhook's sender may post, which the administration service and the control manager
// relay to the MQTT manager. The data is posted on to the trigger manager as a reading, which holds
// it whole, so that a larger body could never be stored: it is refused at once.
inline constexpr size_t kMaxWebhookBody = kMaxReadingsBody;

// An upload that is streamed to a file as it comes (a file, a feature or model package, an
// archive), and so costs disk rather than memory: the largest such package that a hub is given, on
// a board whose disk one request must not fill. The relays that pass such uploads on take as much.
inline constexpr size_t kMaxUploadBody = size_t{1} << 30;

// An upload that is read whole into memory: a picture, an icon, an archive of a few files.
inline constexpr size_t kMaxHeldUploadBody = size_t{32} << 20;

}  // namespace velmor
