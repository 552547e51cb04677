#include "exchange/dde/execute_string.h"

#include <gtest/gtest.h>

#include <string>

namespace z5::exchange::dde {
namespace {

std::optional<std::vector<ExecuteCommand>> parse(const std::string& s) {
  return parse_execute_string(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(ExecuteString, CommandsAndParametersAsTheyAreWritten) {
  struct Case {
    const char* text;
    std::vector<ExecuteCommand> want;
  };
  const Case cases[] = {
      {"[Next]", {{"NEXT", {}}}},
      {"[next()]", {{"NEXT", {}}}},
      {"  [LogOn(pw)] junk [TakeControl()]", {{"LOGON", {"pw"}}, {"TAKECONTROL", {}}}},
      {"[Set(a,\"b,c\",'d)e')]", {{"SET", {"a", "\"b,c\"", "'d)e'"}}}},
      {"[Open(,)]", {{"OPEN", {"", ""}}}},
      {"[Name(\xE9t\xE9)][\xE9t\xE9()]", {{"NAME", {"\xE9t\xE9"}}, {"\xC9T\xC9", {}}}},
      {"", {}},
      {"no command at all", {}},
  };
  for (const auto& c : cases) {
    const auto got = parse(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ExecuteString, MalformedStringsAreRefusedWhole) {
  const std::string too_long_parameter = "[A(" + std::string(256, 'x') + ")]";
  std::string too_many;
  for (int i = 0; i < 121; ++i) too_many += "[Next]";
  const std::string cases[] = {
      "[ Next()]",             // a space before the name
      "[Next",                 // no "(" or "]" after the name
      "[Next(a,b]",            // the list never closes
      "[Say(\"unclosed)]",     // the quote runs to the end
      "[]",                    // no name
      "[Next][",               // a second command without a name
      too_long_parameter, too_many, std::string(kMaxExecuteLength + 1, ' '),
  };
  for (const auto& c : cases) EXPECT_FALSE(parse(c)) << c.substr(0, 40);
  std::string exactly_120;
  for (int i = 0; i < 120; ++i) exactly_120 += "[Next]";
  EXPECT_TRUE(parse(exactly_120));
}

TEST(ExecuteString, TheStringEndsAtItsNulOrItsBlock) {
  const std::string with_nul("[Next]\0[Bad", 11);
  const auto got = parse(with_nul);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 1u);
  // A block without a NUL is read to its end and no further.
  const std::uint8_t block[] = {'[', 'A', '(', 'x'};
  EXPECT_FALSE(parse_execute_string(block));
}

}  // namespace
}  // namespace z5::exchange::dde
