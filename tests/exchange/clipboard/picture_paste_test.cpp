// Pictures pasted from files as a user does it: BMP files that ImageMagick makes at test time in
// every bit depth (and with the later header it writes by default), and metafiles with and
// without the placeable header, read onto the clipboard, pasted into a picture control through
// the program's clipboard stream and drawn: the screen shows ImageMagick's pixels. The
// screenshots stay in the test's folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/appfile/application.h"
#include "core/appfile/layout.h"
#include "exchange/clipboard/paste.h"
#include "exchange/clipboard/reader.h"
#include "exchange/clipboard/service.h"
#include "exchange/clipboard/stream.h"
#include "platform/gfx/dib.h"
#include "platform/gfx/gdi.h"
#include "platform/gfx/metafile.h"
#include "platform/gfx/surface.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/platform_state.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "shell/controls/fonts.h"
#include "shell/controls/picture_control.h"
#include "tests/support/temp_dir.h"

namespace z5::testing {
namespace {

namespace p = platform;
using Bytes = std::vector<std::uint8_t>;

// Pixel (x, y) is entry y * width + x, so `rgb` holds width * height entries without row padding.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<p::Rgb> rgb;  // top row first
};

// What ImageMagick says the file holds, as a binary PPM; nullopt when it cannot say.
std::optional<Pixels> pixels_by_imagemagick(const std::string& path) {
  FILE* pipe = popen(("convert '" + path + "' -depth 8 ppm:- 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string data;
  char buffer[4096];
  // A pipe delivers its data in pieces, so reading goes on until a read gives nothing.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) data.append(buffer, n);
  // A failing exit status discards the output, even if part of a picture had already arrived.
  if (pclose(pipe) != 0) return std::nullopt;
  Pixels px;
  int maximum = 0, used = 0;
  // The result is 3 because %n stores a position and is not counted. A maximum of 255 means one
  // byte per colour, which the size check and the loop below rely on.
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &px.width, &px.height, &maximum, &used) != 3 || maximum != 255) return std::nullopt;
  // One whitespace byte separates the header from the pixels. For a 40 by 30 picture the header up
  // to "255" takes 12 characters, so the pixels start at 13 and need 3600 bytes.
  const std::size_t start = static_cast<std::size_t>(used) + 1;
  if (data.size() < start + 3u * static_cast<std::size_t>(px.width * px.height)) return std::nullopt;
  for (int i = 0; i < px.width * px.height; ++i) {
    const auto* c = reinterpret_cast<const unsigned char*>(data.data() + start + 3 * static_cast<std::size_t>(i));
    // Red goes into the high byte, as in the screen surface's pixels, so the two can be compared
    // directly.
    px.rgb.push_back((p::Rgb{c[0]} << 16) | (p::Rgb{c[1]} << 8) | c[2]);
  }
  return px;
}

// The pipeline's status is that of grep, so another program that happens to be called convert does
// not count as ImageMagick.
bool imagemagick_present() { return std::system("convert -version 2>/dev/null | grep -q ImageMagick") == 0; }

// The picture control reaches the clipboard through an installed stream object. The fixture
// installs its own, opens a visible parent window and puts the former stream back at the end.
class PicturePasteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p::reset_platform_state();
    controls::reset_picture_control_state();
    exchange::reset_clipboard_stream();
    p::start_test_driver();
    previous_stream_ = controls::clipboard_stream.install(&stream_);
    // A window can be created only from a registered class, so both registrations come before
    // their first window.
    ASSERT_TRUE(controls::register_picture_class());
    p::WindowClass parent;
    parent.name = "PasteParent";
    parent.background_color = p::COLOR_WINDOW;
    parent.proc = p::def_window_proc;
    ASSERT_TRUE(p::register_class(parent));
    parent_ = p::create_window("PasteParent", "", p::WS_POPUP | p::WS_VISIBLE, 0, 0, 600, 400, 0, 0);
    p::pump_until_idle();
  }
  void TearDown() override {
    // The former stream goes back first: `stream_` ends with the fixture, and the installed
    // pointer must not outlive it.
    controls::clipboard_stream.install(previous_stream_);
    exchange::reset_clipboard_stream();
    p::stop_test_driver();
    controls::reset_picture_control_state();
    p::reset_platform_state();
  }

  // A picture control of the picture's size at (20, 20) of the parent, given what the
  // clipboard holds by a paste.
  p::WindowHandle paste_into_control(int width, int height) {
    // The control has exactly the picture's size, so it can be drawn without stretching and
    // compared pixel by pixel.
    const p::WindowHandle c = p::create_window(controls::kPictureClassName, "", p::WS_CHILD | p::WS_VISIBLE, 20, 20, width,
                                               height, parent_, 7);
    p::pump_until_idle();
    // The message is handled before send_message returns; the pump after it lets the control paint
    // before the screen is read.
    p::send_message(c, p::WM_PASTE, 0, 0);
    p::pump_until_idle();
    return c;
  }

  exchange::ControlsClipboardStream stream_;
  controls::ClipboardStream* previous_stream_ = nullptr;
  p::WindowHandle parent_ = 0;
  TempDir dir_;
};

TEST_F(PicturePasteTest, BitmapFilesOfEveryDepthArePastedAsTheyAre) {
  // Without the tool there is no reference picture, so the test is skipped and does not fail.
  if (!imagemagick_present()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/packages.txt lists imagemagick)";
  // The colour limits choose the depth: 16 colours fit 4 bits, 200 need 8. Rows in a BMP end on a
  // 4-byte boundary, so the 1-bit row of 40 pixels takes 5 bytes padded to 8, while a 24-bit row
  // fills 120 without padding. The names also vary the case of the extension.
  const struct {
    const char* name;
    const char* options;
  } cases[] = {
      {"ONE.BMP", "-size 40x30 xc:white -fill black -draw 'rectangle 5,5 20,15' -type bilevel BMP3:"},
      {"FOUR.bmp", "-size 40x30 gradient:red-blue -colors 16 -type palette -compress none BMP3:"},
      {"eight.Bmp", "-size 40x30 gradient:yellow-navy -colors 200 -type palette -compress none BMP3:"},
      {"true.bmp", "-size 40x30 gradient:green-white -type truecolor BMP3:"},
      // ImageMagick's own default: the 124-byte header.
      {"later.bmp", "-size 40x30 plasma:fractal -seed 7 -type truecolor BMP:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file(std::string("my.pics/") + c.name);
    std::filesystem::create_directories(dir_.file("my.pics"));
    // Each option string ends in the output format and its colon, and the quoted path must follow
    // without a space so that the shell joins them into one argument.
    ASSERT_EQ(std::system(("convert " + std::string(c.options) + "'" + path + "'").c_str()), 0);
    const std::optional<Pixels> expected = pixels_by_imagemagick(path);
    ASSERT_TRUE(expected);
    ASSERT_TRUE(exchange::paste_file_to_clipboard(path));

    // What the stream offers a window or report format.
    exchange::ClipboardReadResult result;
    exchange::read_clipboard_stream(exchange::kReadOpen, result);
    // Asking for the window object yields its placement first, under a tag of its own. The width
    // and height at offsets 4 and 6 are the 40 by 30 pixels converted to the format's units.
    ASSERT_EQ(exchange::read_clipboard_stream(exchange::kTagWindowObject, result), exchange::kTagWindowPlacement);
    EXPECT_EQ(appfile::get16(result.first, 4), controls::unscale_horizontal(40));
    EXPECT_EQ(appfile::get16(result.first, 6), controls::unscale_vertical(30));
    exchange::read_clipboard_stream(exchange::kReadClose, result);

    const p::WindowHandle control = paste_into_control(expected->width, expected->height);
    const auto picture = controls::picture_control_bytes(control);
    ASSERT_TRUE(picture && picture->size() > 16);
    // Byte 1 tells the kind of picture: 4 for these bitmaps, where the metafile test finds 3.
    EXPECT_EQ((*picture)[1], 4);
    const std::string shot = dir_.file(std::string(c.name) + ".png");
    // The screenshot is saved before the comparison, so it exists when the message below refers to
    // it.
    ASSERT_TRUE(p::save_screen_png(shot));
    int wrong = 0;
    for (int y = 0; y < expected->height; ++y)
      for (int x = 0; x < expected->width; ++x) {
        // The surface covers the whole screen, so each point of the control is converted to screen
        // coordinates before it is read.
        const p::Point s = p::client_to_screen(control, {x, y});
        // The comparison adds 0 or 1, which gives one count at the end where separate checks could
        // report 1200 failures.
        wrong += p::screen_surface().pixel(s.x, s.y) != expected->rgb[static_cast<std::size_t>(y * expected->width + x)];
      }
    EXPECT_EQ(wrong, 0) << "pixels unlike ImageMagick's; screenshot " << shot;
    // The next case places its control at the same spot, so this one has to go first.
    p::destroy_window(control);
  }
}

// A metafile the platform records, saved plain and behind the placeable header.
TEST_F(PicturePasteTest, MetafilesArePastedWithAndWithoutThePlaceableHeader) {
  const p::DcHandle dc = p::create_metafile();
  p::select_object(dc, p::create_solid_brush(p::rgb(0, 0, 255)));
  // Without a pen the rectangle has no outline and consists of the blue brush alone.
  p::select_object(dc, p::get_stock_object(p::NULL_PEN));
  p::rectangle(dc, 0, 0, 100, 50);
  const p::MetafileHandle mf = p::close_metafile(dc);
  const Bytes bits = p::get_metafile_bits(mf);
  ASSERT_FALSE(bits.empty());
  // These 22 bytes stand in front of the same metafile bits, so both files must lead to the same
  // picture.
  Bytes placeable{0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 100, 0, 50, 0, 96, 0, 0, 0, 0, 0, 0, 0};
  placeable.insert(placeable.end(), bits.begin(), bits.end());
  for (const auto& [name, file] : std::vector<std::pair<std::string, Bytes>>{{"PLAIN.WMF", bits}, {"placed.wmf", placeable}}) {
    SCOPED_TRACE(name);
    const std::string path = dir_.file(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    ASSERT_TRUE(exchange::paste_file_to_clipboard(path));
    exchange::ClipboardReadResult result;
    exchange::read_clipboard_stream(exchange::kReadOpen, result);
    ASSERT_EQ(exchange::read_clipboard_stream(exchange::kTagReportObject, result), exchange::kTagReportPlacement);
    // The first request gave the placement; the same request repeated moves on to the object
    // itself.
    ASSERT_EQ(exchange::read_clipboard_stream(exchange::kTagReportObject, result), exchange::kTagReportObject);
    // Both files must give the same placement, so the extra header may not change it.
    EXPECT_EQ(appfile::get16(result.first, 4), 4000);
    EXPECT_EQ(appfile::get16(result.first, 6), 200);
    // The picture is the report object's data.
    ASSERT_GT(result.second.size(), 24u);
    EXPECT_EQ(result.second[1], 3);
    // The picture starts at offset 24 of the object's data and must equal the recorded bits, which
    // shows that the placeable header was taken off.
    EXPECT_EQ(Bytes(result.second.begin() + 24, result.second.end()), bits);
    exchange::read_clipboard_stream(exchange::kReadClose, result);
    const p::WindowHandle control = paste_into_control(100, 50);
    ASSERT_TRUE(p::save_screen_png(dir_.file(name + ".png")));
    // The point (50, 25) is the middle of the 100 by 50 control, well inside the rectangle, so
    // small differences at the edges do not matter.
    const p::Point middle = p::client_to_screen(control, {50, 25});
    EXPECT_EQ(p::screen_surface().pixel(middle.x, middle.y), 0x0000FFu);
    p::destroy_window(control);
  }
}

TEST_F(PicturePasteTest, FilesThatGiveNothingLeaveTheClipboardAlone) {
  const std::string dif = dir_.file("TABLE.DIF");
  std::ofstream(dif) << "TABLE\n0,1\n\"\"\n";
  EXPECT_FALSE(exchange::paste_file_to_clipboard(dif));
  const std::string damaged = dir_.file("BROKEN.BMP");
  // The content begins with the letters of a bitmap file but no usable header follows, so the
  // signature alone must not be enough.
  std::ofstream(damaged, std::ios::binary) << "BM this is no bitmap";
  EXPECT_FALSE(exchange::paste_file_to_clipboard(damaged));
  // No extension: plain text, with a NUL behind it.
  const std::string text = dir_.file("README");
  std::ofstream(text, std::ios::binary) << "line one\r\nline two";
  ASSERT_TRUE(exchange::paste_file_to_clipboard(text));
  ASSERT_TRUE(p::open_clipboard(0));
  const std::uint16_t block = p::get_clipboard_data(p::CF_TEXT);
  ASSERT_NE(block, 0);
  // The file itself ends without a NUL, so this comparison works only because the paste adds one.
  EXPECT_STREQ(reinterpret_cast<const char*>(p::global_lock(block)), "line one\r\nline two");
  p::global_unlock(block);
  p::close_clipboard();
  // Another program holds the clipboard: asked again, and No gives up.
  p::set_clipboard_busy(true);
  p::clear_message_box_log();
  // The answer is queued before the call, because the message box opens inside it and needs the
  // answer there.
  p::queue_message_box_answer(p::MessageBoxAnswer::press_escape());
  EXPECT_FALSE(exchange::paste_file_to_clipboard(text));
  // Exactly one box shows that the refusal ended the attempt without another try. The log was
  // cleared above, so earlier boxes cannot count.
  ASSERT_EQ(p::message_box_log().size(), 1u);
  EXPECT_EQ(p::message_box_log()[0].text, "The clipboard is in use by another application. Try again ?");
  p::set_clipboard_busy(false);
}

}  // namespace
}  // namespace z5::testing
