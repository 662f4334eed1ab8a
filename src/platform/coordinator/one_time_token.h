// The token with which hubs, their coordinator and the services show that they know a subject, one
// of the secrets of platform/installation/keys.h. It changes with every minute of UTC.

#pragma once

#include <string>
#include <string_view>

#include "base/time.h"

namespace velmor::coordinator {

inline constexpr std::string_view kTokenHeader = "Velmor-OTT";

// 64 lower-case hexadecimal digits.
std::string GenerateOneTimeToken(std::string_view subject, const Time& now = Time::Now());

// Accepts the token of this minute, and those of as many minutes before and after it as
// ACCESS_TOKEN_TOLERANCE says: 5, unless that is a positive number.
bool VerifyOneTimeToken(std::string_view subject, std::string_view token,
                        const Time& now = Time::Now());

}  // namespace velmor::coordinator
