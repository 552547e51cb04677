// "Paste from file" through the real program: the dialog opens over the main window, the user
// types a file's name and presses Enter, the bitmap reaches the clipboard and the dialog ends.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/gfx/dib.h"
#include "platform/gfx/surface.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

constexpr const char* kApp =
    "menu STARTUP \"Start\"\n"
    "  title \"&Work\"\n"
    "    Calculate #1 := 1\n";

// A BMP file: the 14-byte file header and a packed DIB of a surface with a red square.
std::vector<std::uint8_t> bmp_file() {
  pf::Surface s(24, 16, 0xFFFFFF);
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) s.set_pixel(x, y, 0xFF0000);
  const std::vector<std::uint8_t> dib = pf::encode_dib(s, {0, 0, 24, 16}, 24);
  std::vector<std::uint8_t> file{'B', 'M'};
  const std::uint32_t size = static_cast<std::uint32_t>(14 + dib.size());
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  file.insert(file.end(), {0, 0, 0, 0, 54, 0, 0, 0});
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

class PasteDialogTest : public StartupTest {};

TEST_F(PasteDialogTest, ANamedBitmapFileGoesToTheClipboardAndTheDialogEnds) {
  const std::string path = home.file("my.pics/DISC.bmp");
  std::filesystem::create_directories(home.file("my.pics"));
  const auto bytes = bmp_file();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bool dialog_seen = false;
  std::string folder_shown;
  run_steps({[&] {
               pf::schedule_input(20, [&] {
                 for (const auto& w : pf::list_windows()) {
                   if (w.text == "Select paste file") dialog_seen = true;
                   if (w.id == 901) folder_shown = w.text;
                 }
                 pf::save_screen(home.file("paste-dialog.png"));
                 pf::type_text(path);
                 pf::press_key(pf::VK_RETURN);
                 // Should the dialog still be there, Esc ends it (and the checks below fail).
                 pf::schedule_input(50, [] { pf::press_key(pf::VK_ESCAPE); });
               });
               EventRecord record;
               dispatch_window_event(65, EventKind::command, record);
             },
             [&] {
               EXPECT_TRUE(dialog_seen);
               for (const auto& w : pf::list_windows()) EXPECT_NE(w.text, "Select paste file");
               ASSERT_TRUE(pf::open_clipboard(0));
               const std::uint16_t dib = pf::get_clipboard_data(pf::CF_DIB);
               ASSERT_NE(dib, 0);
               EXPECT_EQ(pf::global_size(dib), bytes.size() - 14);
               pf::close_clipboard();
             }},
            kApp);
  EXPECT_FALSE(folder_shown.empty());
  EXPECT_TRUE(shown().empty()) << shown().front();
}

TEST_F(PasteDialogTest, CancelEndsTheDialogAndPastesNothing) {
  bool ended = false;
  run_steps({[&] {
    pf::schedule_input(20, [] { pf::press_key(pf::VK_ESCAPE); });
    EventRecord record;
    dispatch_window_event(65, EventKind::command, record);
    ended = true;
    ASSERT_TRUE(pf::open_clipboard(0));
    EXPECT_EQ(pf::count_clipboard_formats(), 0);
    pf::close_clipboard();
  }},
            kApp);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace z5::shell::test
