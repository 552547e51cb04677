// The design editors this edition leaves out, asked for by a user in the running program: a
// format's "modify" action and the Design menu's format browser say that the editor is not part
// of this edition and open nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/appfile/directory.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"
#include "shell/app/format_actions.h"
#include "shell/app/window_table.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

constexpr const char* kApp =
    "file ITEMS 1\n"
    "  field NAME character 20\n"
    "window CARD \"An item\"\n"
    "  entry NAME at 8 8 120 0\n"
    "report LIST \"Items\"\n"
    "  main ITEMS\n"
    "  row\n"
    "    field NAME at 0 2000\n"
    "menu STARTUP \"Start\"\n"
    "  title \"&Work\"\n"
    "    Calculate #1 := 1\n";

int open_windows() {
  int n = 0;
  const OpenWindowTable& t = window_table();
  for (int s = 1; s < static_cast<int>(t.slots.size()); ++s) n += t.slots[static_cast<std::size_t>(s)].window != 0;
  return n;
}

TEST_F(StartupTest, ModifyingAFormatOrBrowsingFormatsSaysTheEditorIsNotPartOfThisEdition) {
  struct Case {
    const char* name;
    int kind;
    const char* format;  // nullptr: the Design menu's format browser
    std::string message;
  } const cases[] = {
      {"file format", kFileFormatKind, "ITEMS", "The file format editor is not part of this edition"},
      {"window", kWindowKind, "CARD", "The window format editor is not part of this edition"},
      {"report", kReportKind, "LIST", "The report format editor is not part of this edition"},
      {"menu", kMenuKind, "STARTUP", "The menu format editor is not part of this edition"},
      {"browser", 0, nullptr, "The format browser is not part of this edition"},
  };
  std::vector<std::function<void()>> steps;
  for (const Case& c : cases) {
    auto before = std::make_shared<int>();
    steps.push_back([&c, before] {
      pf::clear_message_box_log();
      *before = open_windows();
      if (c.format != nullptr) {
        const std::uint16_t block = appfile::find_format_by_name(c.format).first_block;
        ASSERT_NE(block, 0) << c.format;
        act_on_format(1, c.kind, block);
      } else {
        dispatcher_hooks().route_menu_command(1500, 0, false);
      }
    });
    steps.push_back([&c, before] {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(shown(), std::vector<std::string>{c.message});
      EXPECT_EQ(open_windows(), *before) << "nothing opens";
    });
  }
  run_steps(std::move(steps), kApp);
}

}  // namespace
}  // namespace z5::shell::test
