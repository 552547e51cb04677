// The colour table and the two font tables as formats protected from alteration: the dialog
// that would change one says so and does not open, and the table and its stored format stay as
// they were. Unprotected, each opens as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "platform/ui/msgbox.h"
#include "shell/app/dispatcher.h"
#include "shell/app/window_table.h"
#include "tests/shell/app/startup_fixture.h"
#include "tools/app_file_formats.h"

namespace z5::shell::test {
namespace {

namespace ap = z5::appfile;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kApp = "menu STARTUP \"Start\"\n  title \"&Start\"\n";
constexpr int kYes = 1;

Bytes stored(const std::string& name) {
  const std::uint16_t block = ap::find_format_by_name(name).first_block;
  if (block == 0) return {};
  if (const int s = ap::find_cached_format(block); s != 0 && ap::format_slot(s).use_count == 0) ap::discard_format(s);
  ap::FormatUse use(block);
  return use.image();
}

bool window_open(WindowNumber n) {
  const int s = find_window_slot(n, 0);
  return s != 0 && window_table()[s].open;
}

class TableProtectionTest : public StartupTest {
 protected:
  void fresh_program() {
    pf::stop_test_driver();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
};

TEST_F(TableProtectionTest, AProtectedTableIsNotOpenedForChange) {
  const struct {
    const char* format;
    int command;  // the window that changes it
    bool protect;
    const char* message;  // "" none
  } rows[] = {
      {"#COLORS", 70, true, "The colour table is protected and cannot be changed"},
      {"#WFONTS", 631, true, "The font table is protected and cannot be changed"},
      {"#RFONTS", 630, true, "The font table is protected and cannot be changed"},
      {"#COLORS", 70, false, ""},
      {"#WFONTS", 631, false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.format) + (row.protect ? " protected" : " not protected"));
    fresh_program();
    Bytes before, after;
    bool opened = true;
    std::vector<std::string> said;
    run_steps({[&] {
                 // The colour table is stored once, as Ok in its dialog would, so that it exists.
                 if (ap::find_format_by_name("#COLORS").first_block == 0) ap::store_color_table();
                 const ap::DirectoryRequest f = ap::find_format_by_name(row.format);
                 ASSERT_NE(f.first_block, 0);
                 if (row.protect) {
                   pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kYes));
                   tools::ListedFormat listed;
                   listed.name = f.name;
                   listed.kind = f.kind;
                   listed.first_block = f.first_block;
                   ASSERT_TRUE(tools::protect_application_formats({listed}));
                 }
                 before = stored(row.format);
                 pf::clear_message_box_log();
                 // The font-table editor asks first whether to go on.
                 pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kYes));
                 dispatcher_hooks().route_menu_command(row.command, 0, false);
               },
               [&] {
                 opened = window_open(row.command);
                 said = shown();
                 after = stored(row.format);
               }},
              kApp);
    EXPECT_EQ(opened, !row.protect);
    if (row.protect) {
      EXPECT_EQ(said, std::vector<std::string>{row.message});
    } else {
      EXPECT_EQ(std::count(said.begin(), said.end(), std::string(row.message)), 0);
    }
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace z5::shell::test
