// The executors of the family, and what they share.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action::shaping {

// Each works on one payload (single.cc).
Outcome Map(Helper& helper, Payload& input);
Outcome Generator(Helper& helper, Payload& input);
Outcome Split(Helper& helper, Payload& input);
Outcome Search(Helper& helper, Payload& input);

// Each takes further payloads within one call (stream.cc).
Outcome Filter(Helper& helper, Payload& input);
Outcome Sort(Helper& helper, Payload& input);
Outcome Join(Helper& helper, Payload& input);
Outcome Statistics(Helper& helper, Payload& input);

// The steps, as errors name them. Kinds differ in their word for compiling, and callers know both.
inline constexpr char kCompileFailed[] = "failed to expression";
inline constexpr char kParseFailed[] = "failed to parse expression";
inline constexpr char kEvalFailed[] = "failed to eval expression";
inline constexpr char kPostFailed[] = "failed to post payload";
inline constexpr char kPullFailed[] = "failed to pull payload";

}  // namespace velmor::action::shaping
