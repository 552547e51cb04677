// Acting on named formats through the whole program: installing and removing menus, the
// actions of each kind, the refusals of a deletion and what a deleted format leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/appfile/directory.h"
#include "core/support/messages.h"
#include "lang/proc/procedure_stack.h"
#include "shell/app/format_actions.h"
#include "shell/app/menu_bar.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

// Builds the description shared by the tests: STARTUP, thirteen more menus MA to MM and two
// windows. That is fourteen menus, more than the installed-menu table holds, so the table can be
// filled with some left over.
std::string menus_of_twelve() {
  std::string d =
      "menu STARTUP \"Start\"\n"
      "  title \"&Start\"\n"
      "    Calculate #1 := 1\n";
  for (char c = 'A'; c <= 'M'; ++c) {
    d += std::string("menu M") + c + " \"Menu " + c + "\"\n";
    d += std::string("  title \"&") + c + "\"\n";
    d += "    Calculate #2 := 2\n";
  }
  d += "window PLAIN \"A window\"\n  title \"Plain\"\n  rectangle 20 16 300 200\n";
  d += "window OTHER \"Another\"\n  title \"Other\"\n  rectangle 40 40 300 200\n";
  return d;
}

// The name is looked up afresh on each call. A name that is no longer there gives 0, which the
// deletion test relies on.
std::uint16_t block_of(const std::string& name) { return appfile::find_format_by_name(name).first_block; }

// The installed menus' names, entry 1 first, up to the last entry in use.
std::vector<std::string> installed_names() {
  std::vector<std::string> names;
  for (int m = 1; m <= kInstalledMenus; ++m) {
    // A first block of 0 marks an empty entry. It is kept as an empty name, so a gap between two
    // menus would show in a comparison; only the empty names at the end are dropped.
    const std::uint16_t b = installed_menu(m).first_block;
    names.push_back(b == 0 ? "" : appfile::find_format_by_block(b).name);
  }
  while (!names.empty() && names.back().empty()) names.pop_back();
  return names;
}

class FormatActionsTest : public StartupTest {};

// The rows run in order within one run of the program, so each starts from the table the row
// before it left. Reordering or dropping a row changes what the later ones must expect.
TEST_F(FormatActionsTest, MenusInstallAndRemoveInTheirTable) {
  const struct {
    int action;  // 0 install, 2 remove, 3 remove final, 4 remove all
    const char* menu;
    std::vector<std::string> after;
  } steps[] = {
      {0, "MA", {"STARTUP", "MA"}},
      {0, "MB", {"STARTUP", "MA", "MB"}},
      {0, "MA", {"STARTUP", "MA", "MB"}},  // installed already: it stays where it is
      {0, "MC", {"STARTUP", "MA", "MB", "MC"}},
      {2, "MA", {"STARTUP", "MB", "MC"}},  // the later ones move down
      {3, "STARTUP", {"STARTUP", "MB"}},   // the final one, whichever is chosen
      {0, "MD", {"STARTUP", "MB", "MD"}},
      {4, "MB", {}},
  };
  std::vector<std::vector<std::string>> seen;
  run_steps({[&] {
    for (const auto& s : steps) {
      // Action 3 ignores which menu it is given: called with STARTUP on STARTUP, MB, MC, it
      // removes MC, and STARTUP stays.
      act_on_format(s.action, kMenuKind, block_of(s.menu));
      seen.push_back(installed_names());
    }
  }},
            menus_of_twelve());
  // Checked first, so that a step that stopped early or never ran cannot pass with fewer
  // comparisons.
  ASSERT_EQ(seen.size(), std::size(steps));
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], steps[i].after) << "step " << i;
}

// The replacements are entry numbers, so they must follow the table when it closes up. Removing MA
// from entry 2 moves MC from 4 to 3, and the replacement that named MA itself becomes 0, meaning
// none.
TEST_F(FormatActionsTest, RemovingAMenuLowersTheReplacementsBehindIt) {
  int file_after = -1;
  int edit_after = -1;
  run_steps({[&] {
    for (const char* m : {"MA", "MB", "MC"}) act_on_format(0, kMenuKind, block_of(m));  // entries 2-4
    menu_options().file_replacement = 4;  // MC
    menu_options().edit_replacement = 2;  // MA
    act_on_format(2, kMenuKind, block_of("MA"));
    file_after = menu_options().file_replacement;
    edit_after = menu_options().edit_replacement;
  }},
            menus_of_twelve());
  EXPECT_EQ(file_after, 3);
  EXPECT_EQ(edit_after, 0);
}

TEST_F(FormatActionsTest, AThirteenthMenuIsRefusedAndSaysWhy) {
  int entry_of_last = -1;
  std::vector<std::string> names;
  run_steps({[&] {
    // MA to MK are eleven menus; with STARTUP in entry 1 they fill all twelve entries.
    for (char c = 'A'; c <= 'K'; ++c) act_on_format(0, kMenuKind, block_of(std::string("M") + c));
    // Called directly rather than through act_on_format because the entry number it returns is
    // what is tested: 0 means that nothing was installed.
    entry_of_last = install_menu_format(block_of("ML"));
    names = installed_names();
  }},
            menus_of_twelve());
  EXPECT_EQ(entry_of_last, 0);
  EXPECT_EQ(names.size(), 12u);
  // MK still being last shows that the refused menu did not push out an installed one.
  EXPECT_EQ(names.back(), "MK");
  ASSERT_FALSE(shown().empty());
  EXPECT_NE(shown().back().find("Twelve menus are installed"), std::string::npos) << shown().back();
}

TEST_F(FormatActionsTest, DeletionRefusals) {
  std::vector<int> refusals;
  run_steps({[&] {
               act_on_format(0, kMenuKind, block_of("MA"));
               // MB is made current without being installed, so its refusal can only come from
               // being the current menu.
               set_current_format(kMenuKind, block_of("MB"));
               refusals.push_back(format_deletion_refusal(kMenuKind, block_of("MA")));  // installed
               refusals.push_back(format_deletion_refusal(kMenuKind, block_of("MB")));  // current menu
               refusals.push_back(format_deletion_refusal(kMenuKind, block_of("MC")));  // free to go
               act_on_format(0, kWindowKind, block_of("PLAIN"));  // opens at the next idle step
             },
             [&] {
               refusals.push_back(format_deletion_refusal(kWindowKind, block_of("PLAIN")));  // open
               refusals.push_back(format_deletion_refusal(kWindowKind, block_of("OTHER")));
             }},
            menus_of_twelve());
  // The values stand in the order of the calls: 0 lets the deletion go ahead, anything else is the
  // number of the message that refuses it.
  EXPECT_EQ(refusals, (std::vector<int>{1540, texts::kTextCurrentMenuInUse, 0, 1549, 0}));
}

TEST_F(FormatActionsTest, ADeletedFormatIsForgottenEverywhere) {
  std::uint16_t block = 0;
  bool deleted = false;
  bool kept_on_no = false;
  run_steps({[&] {
    // Kept in a variable because the name cannot be turned into a block once the format is
    // deleted.
    block = block_of("OTHER");
    // No, the question's default, keeps it.
    kept_on_no = !delete_format(kWindowKind, block, true) && block_of("OTHER") == block;
    // From here the block is planted in each place that can remember a format: the current window,
    // the recent list, the timer and the About text. Without this the checks after the deletion
    // would prove nothing.
    set_current_format(kWindowKind, block);
    update_recent_formats(1, recent_format_value(block, kWindowKind));
    support::set_countdown_timer(block, 1, 60);
    set_about_menu_text(block, 2);
    // With false no question is asked, so the deletion goes straight ahead.
    deleted = delete_format(kWindowKind, block, false);
    EXPECT_EQ(block_of("OTHER"), 0);
    EXPECT_EQ(current_format(kWindowKind), 0);
    for (const RecentFormat& r : recent_formats()) EXPECT_NE(r.first_block, block);
    EXPECT_EQ(support::timer_procedure().format_first_block, 0u);
    // Only the low sixteen bits are compared, the width of a block number.
    EXPECT_NE(menu_options().about_procedure & 0xFFFF, block);
  }},
            menus_of_twelve());
  EXPECT_TRUE(kept_on_no);
  EXPECT_TRUE(deleted);
}

// Each action has a step of its own, and its effect is counted in the following one, because
// windows open at the idle time between steps. The counts go 2, 1, 0.
TEST_F(FormatActionsTest, WindowActionsOpenAndCloseUserWindows) {
  int open_after_open = 0;
  int open_after_close_one = 0;
  int open_after_close_all = 0;
  auto open_windows = [] {
    int n = 0;
    // Slots are numbered from 1 to kWindowSlots inclusive. One counts only if it is in use, has
    // window number 700 and is marked open.
    for (int s = 1; s <= kWindowSlots; ++s)
      if (window_table()[s].window != 0 && window_table()[s].number == 700 && window_table()[s].open) ++n;
    return n;
  };
  run_steps({[&] {
               EXPECT_TRUE(act_on_format(0, kWindowKind, block_of("PLAIN")));
             },
             [&] { EXPECT_TRUE(act_on_format(0, kWindowKind, block_of("OTHER"))); },
             [&] {
               open_after_open = open_windows();
               // Action 2 closes only the named window, leaving OTHER, and returns false where
               // opening returned true.
               EXPECT_FALSE(act_on_format(2, kWindowKind, block_of("PLAIN")));
             },
             [&] {
               open_after_close_one = open_windows();
               // PLAIN is already closed here, yet action 3 closes OTHER: it acts on all the user
               // windows, whichever block is passed.
               act_on_format(3, kWindowKind, block_of("PLAIN"));
             },
             [&] { open_after_close_all = open_windows(); }},
            menus_of_twelve());
  EXPECT_EQ(open_after_open, 2);
  EXPECT_EQ(open_after_close_one, 1);
  EXPECT_EQ(open_after_close_all, 0);
}

}  // namespace
}  // namespace z5::shell::test
