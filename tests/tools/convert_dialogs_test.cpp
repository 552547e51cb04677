// The conversion as a user reaches it: "Select application" in the File menu, its "&Convert
// application" button, the name of the old file typed into dialog 1900, the question answered,
// the new application's name typed into dialog 1910. Cancel, a refused file and a declined
// question leave no new file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/directory.h"
#include "core/support/blocks.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listbox.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "tests/support/old_application_builder.h"
#include "tests/tools/convert_fixture.h"

namespace z5::tools {
namespace {

namespace pf = z5::platform;

// Control numbers: 23 is looked up in "Select application", 20 in dialog 1900, and 10, 254 and 255
// in both 1900 and 1910, which lets type_and_press serve either dialog.
constexpr std::uint16_t kConvertButton = 23;
constexpr std::uint16_t kNameEdit = 10;
constexpr std::uint16_t kFileList = 20;
constexpr std::uint16_t kOk = 254;
constexpr std::uint16_t kCancel = 255;
// dialog_titled compares captions for exact equality, so these must match the windows' text to the
// letter.
constexpr const char* kSelectCaption = "Select application";
constexpr const char* kOldCaption = "Select application to convert";
constexpr const char* kNewCaption = "Name of new application";

// Goes through the window list and returns the first visible window at depth 0 with exactly this
// caption. A result of 0 means that none is showing, and the tests read that as "closed", so a
// hidden dialog counts as closed too.
pf::WindowHandle dialog_titled(const std::string& caption) {
  for (const auto& w : pf::list_windows())
    if (w.depth == 0 && w.visible && w.text == caption) return w.hwnd;
  return 0;
}

// The question whether to convert has No for its default button.
void answer_yes() { pf::queue_message_box_answer(pf::MessageBoxAnswer::press(1)); }

// Handed to build_macintosh_application as its callback for a settings block; the span's type
// fixes the length at 512 bytes.
void scramble(std::span<std::uint8_t, 512> block) { support::scramble_settings_block(block); }

// Builds a small old application in memory: one file ITEMS with the single field NAME, and a
// STARTUP menu with one entry. With `lock` 0 it is the one the tests convert, with 1 the one
// refused as locked.
testing::MacApplication mac_app(std::uint8_t lock = 0) {
  testing::MacApplication app;
  app.lock = lock;
  testing::MacFileFormat items;
  items.name = "ITEMS";
  items.number = 2;
  items.fields = {{"NAME", "", 0, 0, 20, 0, 0}};
  app.files.push_back(items);
  testing::MacMenu startup;
  startup.name = "STARTUP";
  startup.procedures = {testing::MacProcedure{"&Work", 0, {}}};
  app.menus.push_back(startup);
  return app;
}

// Puts three old files in the folder and supplies the steps shared by both tests. A test collects
// closures in a vector and hands them to run_steps, so the code in a step acts on the dialogs left
// open by the steps before it.
class ConvertDialogsTest : public ConvertProgramTest {
 protected:
  void SetUp() override {
    ConvertProgramTest::SetUp();
    write_old("SHOP.MAC", testing::build_macintosh_application(mac_app(), scramble).bytes);
    write_old("LOCKED.MAC", testing::build_macintosh_application(mac_app(1), scramble).bytes);
    // 700 bytes of one letter, longer than a 512-byte block. One test expects this file in the
    // list, the other expects it to be refused.
    write_old("NOTES.TXT", std::vector<std::uint8_t>(700, 'x'));
  }

  // Types `text` into the name field of the dialog captioned `caption` and presses `button`.
  static void type_and_press(const char* caption, const std::string& text, std::uint16_t button) {
    // A failed ASSERT here leaves only this helper, not the step that called it.
    const pf::WindowHandle dialog = dialog_titled(caption);
    ASSERT_NE(dialog, 0) << caption;
    // type_text takes no window, so the field must have the focus before the text is typed.
    pf::set_focus(pf::get_dlg_item(dialog, kNameEdit));
    pf::type_text(text);
    pf::click(pf::get_dlg_item(dialog, button), {5, 4});
  }

  // The steps that open dialog 1900 from the File menu.
  std::vector<std::function<void()>> open_convert_dialog() {
    // Two steps, because the second needs the dialog that the first one opens. Callers append
    // their own steps after these.
    return {[] { click_title_then_item(0, 0); },
            [] {
              const pf::WindowHandle select = dialog_titled(kSelectCaption);
              ASSERT_NE(select, 0);
              EXPECT_TRUE(pf::is_window_enabled(pf::get_dlg_item(select, kConvertButton))) << "single-user mode";
              pf::click(pf::get_dlg_item(select, kConvertButton), {5, 4});
            }};
  }
};

// Follows one conversion from start to end: a pattern, then the old name, Yes to the question,
// then the new name. `listed` is filled inside a step and checked only after run_steps has
// returned.
TEST_F(ConvertDialogsTest, TheNamesTypedConvertTheOldApplicationAndOpenTheNewOne) {
  std::vector<std::function<void()>> steps = open_convert_dialog();
  std::vector<std::string> listed;
  // A pattern lists the folder's files and leaves the name field empty.
  steps.push_back([&] { type_and_press(kOldCaption, home.file("*.*"), kOk); });
  // Reads the list before typing the real name. The log is cleared and the answer queued before Ok
  // is pressed, so that the answer is waiting when the question appears and the log counts from
  // there.
  steps.push_back([&] {
    const pf::WindowHandle old = dialog_titled(kOldCaption);
    ASSERT_NE(old, 0);
    EXPECT_EQ(pf::get_dlg_item_text(old, kNameEdit), "");
    const pf::WindowHandle list = pf::get_dlg_item(old, kFileList);
    const auto count = static_cast<int>(pf::send_message(list, pf::LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) listed.push_back(pf::list_box_text(list, i));
    pf::clear_message_box_log();
    answer_yes();
    type_and_press(kOldCaption, home.file("shop.mac"), kOk);
  });
  steps.push_back([&] {
    // The question was asked and answered; the new name is asked.
    ASSERT_EQ(pf::message_box_log().size(), 1u);
    EXPECT_EQ(dialog_titled(kOldCaption), 0);
    type_and_press(kNewCaption, home.file("Shop.dap"), kOk);
  });
  // The log still holds one entry, the question, so creating and opening the new application
  // raised no further message.
  steps.push_back([&] {
    EXPECT_EQ(dialog_titled(kNewCaption), 0);
    EXPECT_EQ(dialog_titled(kSelectCaption), 0) << "the converted application is open";
    EXPECT_TRUE(appfile::application_open());
    EXPECT_NE(appfile::find_format_by_name("ITEMS").first_block, 0);
    EXPECT_EQ(pf::message_box_log().size(), 1u) << pf::message_box_log().back().text;
  });
  run_steps(std::move(steps), kStartApp);
  // Every file of the folder is offered, whatever its name.
  for (const char* name : {"NOTES.TXT", "SHOP.MAC"}) EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
  // The names are taken in capitals, as every name of this edition.
  EXPECT_TRUE(std::filesystem::exists(home.file("SHOP.DAP")));
  const testing::AppFileReport report = check_converted(home.file("SHOP.DAP"));
  EXPECT_TRUE(report.ok()) << report.text();
}

// Runs the whole program once for each case, from the File menu to the closing of "Select
// application", then compares the folder's applications and the old file's bytes with what they
// were.
TEST_F(ConvertDialogsTest, CancelRefusalsAndADeclinedQuestionLeaveNoNewFile) {
  struct Case {
    const char* what;
    std::function<void()> in_old_dialog;       // acts in dialog 1900
    const char* message;                       // shown; empty: none
    bool old_dialog_stays;                     // 1900 is still open afterwards
    std::function<void()> in_new_dialog = {};  // when dialog 1910 opens
  };
  // The closures in `cases` hold this string by reference, so it has to outlive the loop.
  const std::string shop = home.file("SHOP.MAC");
  const Case cases[] = {
      {"Cancel in the first dialog", [] { type_and_press(kOldCaption, "", kCancel); }, "", false},
      {"an empty name", [] { type_and_press(kOldCaption, "", kOk); }, "", true},
      {"a file that is no application", [&] { type_and_press(kOldCaption, home.file("NOTES.TXT"), kOk); },
       "Unable to recognize or convert the specified file", true},
      {"a locked application", [&] { type_and_press(kOldCaption, home.file("LOCKED.MAC"), kOk); },
       "Unable to convert a locked application", true},
      {"the question answered No (its default)", [&] { type_and_press(kOldCaption, shop, kOk); },
       "", true},
      {"Cancel in the second dialog",
       [&] {
         answer_yes();
         type_and_press(kOldCaption, shop, kOk);
       },
       "", false,
       [] { type_and_press(kNewCaption, "NEW", kCancel); }},
      {"the old file as the new one",
       [&] {
         answer_yes();
         type_and_press(kOldCaption, shop, kOk);
       },
       "The new application cannot be the file that is converted", false,
       [&] { type_and_press(kNewCaption, shop, kOk); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> before = file_bytes("SHOP.MAC");
    // Collects the names ending in ".DAP", in capitals only. The set makes the order in which the
    // folder is read irrelevant.
    auto applications = [&] {
      std::set<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(home.path()))
        if (entry.path().extension() == ".DAP") names.insert(entry.path().filename().string());
      return names;
    };
    // Written out rather than scanned, so any other .DAP file in the folder fails the case.
    const std::set<std::string> applications_before = {"TEST.DAP"};
    std::vector<std::function<void()>> steps = open_convert_dialog();
    std::vector<std::string> messages;
    steps.push_back([&] {
      pf::clear_message_box_log();
      c.in_old_dialog();
    });
    // Added only for the two cases that get as far as dialog 1910. It is a step of its own because
    // that dialog opens as a result of the step before.
    if (c.in_new_dialog) steps.push_back([&] { c.in_new_dialog(); });
    steps.push_back([&] {
      for (const auto& r : pf::message_box_log()) messages.push_back(r.text);
      EXPECT_EQ(dialog_titled(kOldCaption) != 0, c.old_dialog_stays);
      EXPECT_EQ(dialog_titled(kNewCaption), 0);
      // Dialog 1900 has to be closed here, since the next step expects "Select application" to be
      // showing again.
      if (c.old_dialog_stays) type_and_press(kOldCaption, "", kCancel);
    });
    // Without a conversion, "Select application" comes back.
    steps.push_back([&] {
      EXPECT_NE(dialog_titled(kSelectCaption), 0);
      pf::press_key(pf::VK_ESCAPE);
    });
    run_steps(std::move(steps), kStartApp);
    if (std::string(c.message).empty()) {
      // The question alone may have been asked.
      for (const std::string& m : messages) EXPECT_EQ(m.find("not"), std::string::npos) << m;
    } else {
      ASSERT_FALSE(messages.empty());
      // The last message counts, as the question may come first: with the old file given as the
      // new one, the log holds the question and then the refusal.
      EXPECT_EQ(messages.back(), c.message);
    }
    EXPECT_EQ(applications(), applications_before) << "no new application";
    EXPECT_EQ(file_bytes("SHOP.MAC"), before) << "the old file is never written";
    // SetUp runs once for the whole test, not for each case, so the loop itself resets the
    // program, restarts the driver and sets the home folder again before the next case.
    shell::reset_whole_program();
    pf::stop_test_driver();
    pf::start_test_driver();
    pf::set_zelpa_home_override(home.path().string());
  }
}

}  // namespace
}  // namespace z5::tools
