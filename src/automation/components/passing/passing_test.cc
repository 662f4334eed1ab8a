/*
 * Runs the passing kinds through a test engine, once as a chain that must keep the payload intact
 * and once against a timeout.
 */
#include "automation/components/passing/passing.h"

#include <gmock/gmock.h>

#include "automation/engine/engine_testing.h"

namespace velmor::action {
namespace {

// The negative sleep must not stop the chain.
TEST(PassingTest, ThePayloadKeepsItsVariablesAndDebugLogsThem) {
  TestEngine engine(PassingFamily().kinds);
  const RunResponse response = engine.RunAction(R"(
Components:
- {Kind: Transform, PreMappings: [{Output: cv.Room, Expr: "'hall'"}]}
- {Kind: Empty}
- {Kind: Sleep, Properties: {Time: -5}}
- {Kind: Debug, Properties: {Note: here}}
- {Kind: Transform, PostMappings: [{Output: cv.Payload, Expr: "cv.Payload + ' ' + cv.Room"}]}
)",
                                                "in");
  // The first step sets Room to "hall" and the last joins it to the input "in", so the variable
  // has to survive all the steps between.
  EXPECT_EQ(MUST(DataOf(response)), "in hall");
  EXPECT_TRUE(engine.Log().Has(R"(Room: "hall"(string))"));
  EXPECT_TRUE(engine.Log().Has(R"(Note: "here"(string))"));
}

TEST(PassingTest, SleepEndsWithTheRunAndReportsOnlyTheReason) {
  TestEngine engine(PassingFamily().kinds);
  // The sleep is close to the largest 64-bit number, so only the timeout can end it.
  const RunResponse response = engine.RunAction(
      "Timeout: 20\nComponents: [{Kind: Sleep, Properties: {Time: 9000000000000000000}}]");
  EXPECT_THAT(ErrorText(DataOf(response)),
              testing::AllOf(testing::EndsWith("context deadline exceeded"),
                             testing::Not(testing::HasSubstr("Sleep"))));
}

}  // namespace
}  // namespace velmor::action
