/*
 * Checks the text that shortestDecimal gives for doubles, and checks that trace writes its
 * arguments with blanks between them, one line per call, printing level 1 and leaving out level 2.
 */
#include "engine/trace.h"

#include <gtest/gtest.h>

#include "support/console.h"

namespace engine {
namespace {

TEST(ShortestDecimalTest, RunTimeForms) {
  struct Row {
    double value;
    const char* text;
  };
  // Whole values keep ".0" (12.0, 1234567890123456.0); 9.5e-05 takes exponent form while 0.0001
  // stays positional, and 1e16 is "1e+16".
  const Row rows[] = {
      {0.0213, "0.0213"},     {12.0, "12.0"},
      {9.5e-05, "9.5e-05"},   {0.0001, "0.0001"},
      {1.5, "1.5"},           {0.0, "0.0"},
      {1e16, "1e+16"},        {123456.789, "123456.789"},
      {1e-10, "1e-10"},       {0.1, "0.1"},
      {2.5e-123, "2.5e-123"}, {1234567890123456.0, "1234567890123456.0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(shortestDecimal(row.value), row.text);
  }
}

TEST(TraceTest, JoinsArgumentsWithBlanksAndHidesLevelTwo) {
  support::ConsoleCapture cap;
  trace(1, "Phase runtime:", 0.5);
  trace(2, "hidden detail");
  // The mixed arguments show that numbers and std::string join alike, with one blank between each
  // pair.
  trace(1, "count", 3, std::string("end"));
  EXPECT_EQ(cap.out, "Phase runtime: 0.5\ncount 3 end\n");
}

}  // namespace
}  // namespace engine
