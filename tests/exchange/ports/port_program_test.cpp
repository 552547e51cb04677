// The serial port as the procedures of the running program use it: "Set port name" opens COM1,
// which WIN.INI maps to a pty made by the test, "Set port parameters" changes its line, the
// settings file keeps the last set-up for the next run, text and reports sent to the port
// reach the pty's other end byte for byte, and the port dialog shows a port's settings and
// opens it with the user's choices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/appfile/application.h"
#include "core/support/dos_files.h"
#include "exchange/ports/ports.h"
#include "lang/calc/services.h"
#include "platform/os/serial.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/listbox.h"
#include "platform/ui/window.h"
#include "reports/report_records.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"

namespace z5::shell::test {
namespace {

constexpr const char* kFiles =
    "file CUSTOMERS 1\n"
    "  field NAME character 20 index key 10\n"
    "  field CITY character 20\n";

// The other end of the port: a pty master read on a thread of its own while the program runs.
class PtyPeer {
 public:
  PtyPeer() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_ = ::ptsname(master_);
  }
  ~PtyPeer() {
    stop();
    if (master_ >= 0) ::close(master_);
  }
  const std::string& slave() const { return slave_; }
  int master() const { return master_; }
  void start() {
    running_ = true;
    reader_ = std::thread([this] {
      char buffer[4096];
      while (running_) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0 || (p.revents & POLLIN) == 0) continue;
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  // Everything received; the reader ends first (what is still in the pty is read too).
  std::string stop() {
    if (reader_.joinable()) {
      running_ = false;
      reader_.join();
      char buffer[4096];
      for (;;) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) break;
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        received_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return received_;
  }

 private:
  int master_ = -1;
  std::string slave_;
  std::thread reader_;
  std::atomic<bool> running_{false};
  std::string received_;
};

class PortProgramTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    ASSERT_FALSE(peer.slave().empty());
    reports::reset_report_globals();
  }
  void TearDown() override {
    StartupTest::TearDown();
    reports::reset_report_globals();
  }
  void write_win_ini(const std::string& ports_section) {
    std::ofstream(home.file("WIN.INI"), std::ios::binary)
        << "[ZELPA5]\ncom1=" << peer.slave() << "\ncom10=" << peer.slave() << "\ncom2=" << home.file("no-such-port")
        << "\n[ports]\n" << ports_section;
  }
  // A new program for the next row: its state and its settings file as at a first start.
  void fresh_program() {
    pf::stop_test_driver();
    reset_whole_program();
    reports::reset_report_globals();
    pf::set_zelpa_home_override(home.path().string());
    std::ofstream(home.file("zelpa5.inf"), std::ios::binary | std::ios::trunc).flush();
    pf::start_test_driver();
  }
  void run_startup(const std::string& commands, const std::function<void()>& settled, const std::string& more = {}) {
    std::string body;
    std::size_t from = 0;
    while (from < commands.size()) {
      std::size_t to = commands.find('\n', from);
      if (to == std::string::npos) to = commands.size();
      body += "    " + commands.substr(from, to - from) + "\n";
      from = to + 1;
    }
    const std::string app = application(std::string(kFiles) + more + "menu STARTUP \"Start\"\n  title \"&Start\"\n" + body);
    bool seen = false;
    EXPECT_EQ(run({app}, [&] {
                seen = true;
                settled();
              }),
              0);
    EXPECT_TRUE(seen);
  }
  static termios line_of_open_port() {
    termios t{};
    EXPECT_EQ(::tcgetattr(pf::comm_host_fd(support::slot_handle(support::kCommSlot)), &t), 0);
    return t;
  }

  PtyPeer peer;
};

struct Saved {
  std::string name;
  int baud, data_bits, parity, stop_bits, handshake_1, handshake_2;
};

TEST_F(PortProgramTest, SetPortNameAndParametersSetTheLineAndKeepTheSetUp) {
  struct Row {
    std::string ports;  // the [ports] section
    std::string commands;
    bool flag;
    bool open;
    Saved saved;       // in the settings file after the run (name empty: nothing saved)
    speed_t speed;     // of the line while the program runs
    bool xon, rtscts;
    int width, lines;  // the text settings
  };
  const Row rows[] = {
      // Opening with no parameters takes the port's [ports] entry, handshaking and all.
      {"COM1:=9600,n,8,1,x\n", "Set port name com1", true, true, {"COM1:", 9600, 8, 0, 0, 0, 0x03}, B9600, true, false, 10, 6},
      // A rate alone changes the rate; the saved parity, format and flow control stay.
      {"COM1:=9600,n,8,1,x\n", "Set port name COM1\nSet port parameters 2400", true, true,
       {"COM1:", 2400, 8, 0, 0, 0, 0x03}, B2400, true, false, 10, 6},
      {"COM1:=9600,n,8,1,x\n", "Set port name COM1\nSet port parameters 19200,e,7,2,h", true, true,
       {"COM1:", 19200, 7, 2, 2, 0x08, 0x40}, B19200, false, true, 10, 6},
      {"COM1:=9600,n,8,1,p\n", "Set port name COM1\nSet port parameters 4800,,,,hx", true, true,
       {"COM1:", 4800, 8, 0, 0, 0x08, 0x43}, B4800, true, true, 10, 6},
      {"COM1:=9600,n,8,1,x\n", "Set port name COM1\nSet port parameters 1200,n,8,1,n", true, true,
       {"COM1:", 1200, 8, 0, 0, 0, 0}, B1200, false, false, 10, 6},
      // The sixth and seventh fields are the character width and the lines per inch.
      {"COM1:=9600,n,8,1\n", "Set port name COM1\nSet port parameters 9600,n,8,1,,12,8", true, true,
       {"COM1:", 9600, 8, 0, 0, 0, 0}, B9600, false, false, 12, 8},
      // A width or line count that is no number from 1 to 100 refuses the whole text.
      {"COM1:=9600,n,8,1\n", "Set port name COM1\nSet port parameters 2400,n,8,1,,0,8", false, true,
       {"COM1:", 9600, 8, 0, 0, 0, 0}, B9600, false, false, 10, 6},
      {"COM1:=9600,n,8,1\n", "Set port name COM1\nSet port parameters 2400,n,8,1,,12,1a", false, true,
       {"COM1:", 9600, 8, 0, 0, 0, 0}, B9600, false, false, 10, 6},
      {"COM1:=9600,n,8,1\n", "Set port name COM1\nSet port parameters 2400,n,8,1,,101", false, true,
       {"COM1:", 9600, 8, 0, 0, 0, 0}, B9600, false, false, 10, 6},
      // A text the port refuses leaves the line as it was.
      {"COM1:=9600,n,8,1\n", "Set port name COM1\nSet port parameters 2400,q,8,1", false, true,
       {"COM1:", 9600, 8, 0, 0, 0, 0}, B9600, false, false, 10, 6},
      // A port that cannot be opened, or whose [ports] entry is refused, is no port.
      {"", "Set port name COM2", false, false, {"", 0, 0, 0, 0, 0, 0}, B0, false, false, 10, 6},
      {"COM1:=fast\n", "Set port name COM1", false, false, {"", 0, 0, 0, 0, 0, 0}, B0, false, false, 10, 6},
      {"", "Set port name COM1\nClose port", true, false, {"COM1:", 9600, 8, 0, 0, 0, 0}, B0, false, false, 10, 6},
      // The saved name keeps five characters.
      {"COM10:=2400,e,7,1\n", "Set port name COM10", true, true, {"COM10", 2400, 7, 2, 0, 0, 0}, B2400, false, false, 10, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commands);
    fresh_program();
    write_win_ini(row.ports);
    run_startup(row.commands, [&] {
      EXPECT_TRUE(shown().empty()) << shown().front();
      EXPECT_EQ(calc::procedure_flag(), row.flag);
      EXPECT_EQ(support::slot_handle(support::kCommSlot) > 0, row.open);
      if (row.open) {
        const termios t = line_of_open_port();
        EXPECT_EQ(::cfgetospeed(&t), row.speed);
        EXPECT_EQ((t.c_iflag & IXON) != 0, row.xon);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, row.rtscts);
      }
      EXPECT_EQ(reports::report_globals().character_width, row.width);
      EXPECT_EQ(reports::report_globals().lines_per_inch, row.lines);
    });
    // What the settings file keeps for the next run.
    const std::vector<std::uint8_t> inf = file_bytes("zelpa5.inf");
    ASSERT_GE(inf.size(), 177u);
    EXPECT_EQ(std::string(inf.begin() + 165, inf.begin() + 165 + inf[164]), row.saved.name);
    if (row.saved.name.empty()) continue;
    EXPECT_EQ(inf[170] | (inf[171] << 8), row.saved.baud);
    EXPECT_EQ(inf[172], row.saved.data_bits);
    EXPECT_EQ(inf[173], row.saved.parity);
    EXPECT_EQ(inf[174], row.saved.stop_bits);
    EXPECT_EQ(inf[175], row.saved.handshake_1);
    EXPECT_EQ(inf[176], row.saved.handshake_2);
  }
}

// Option 1 of Set port parameters is the port's output translation (what the port dialog's
// "Output Translation" shows): on with it, off without it, whatever the line's settings.
TEST_F(PortProgramTest, SetPortParametersOptionOneIsTheOutputTranslation) {
  const struct {
    const char* commands;
    bool translation;
  } rows[] = {
      {"Set port name COM1\nSet port parameters {1} 2400", true},
      {"Set port name COM1\nSet port parameters 2400", false},
      {"Set port name COM1\nSet port parameters {1} 2400\nSet port parameters 4800", false},
      {"Set port name COM1\nSet port parameters 2400\nSet port parameters {1} 2400,q,8,1", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.commands);
    fresh_program();
    write_win_ini("COM1:=9600,n,8,1\n");
    run_startup(row.commands, [&] {
      EXPECT_TRUE(shown().empty()) << shown().front();
      EXPECT_EQ(reports::report_globals().port_output_translation, row.translation);
    });
  }
}

TEST_F(PortProgramTest, TheNextRunKeepsTheSavedSetUpForFieldsLeftEmpty) {
  write_win_ini("COM1:=9600,n,8,1\n");
  run_startup("Set port name COM1\nSet port parameters 19200,e,7,2,x", [] { EXPECT_TRUE(calc::procedure_flag()); });
  // The program starts again with the settings file the first run wrote back.
  pf::stop_test_driver();
  reset_whole_program();
  reports::reset_report_globals();
  pf::set_zelpa_home_override(home.path().string());
  pf::start_test_driver();
  run_startup("Set port name COM1", [&] {
    EXPECT_TRUE(calc::procedure_flag());
    const termios t = line_of_open_port();
    EXPECT_EQ(::cfgetospeed(&t), B19200);
    EXPECT_NE(t.c_iflag & IXON, 0u);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    const exchange::SavedPortSettings saved = exchange::saved_port_settings();
    EXPECT_EQ(saved.baud, 19200);
    EXPECT_EQ(saved.parity, 2);
    EXPECT_EQ(saved.data_bits, 7);
  });
}

TEST_F(PortProgramTest, TextAndReportsSentToThePortReachTheOtherEndWhole) {
  write_win_ini("COM1:=9600,n,8,1\n");
  const std::string data = home.file("SHOP.ZD1");
  testing::write_empty_data_file(data);
  constexpr const char* kReport =
      "report PASSES \"Passes\"\n"
      "  main CUSTOMERS\n"
      "  section record\n"
      "    row\n"
      "      text \"Pass [#1]\" at 0 2000\n";
  // A long text: more than the port's queue of 1,000 bytes, so the writes wait for room.
  const std::string fifty = "01234567890123456789012345678901234567890123456789";
  std::string long_text;
  for (int i = 0; i < 6; ++i) long_text += fifty;
  peer.start();
  run_startup("Open data files \"" + data +
                  "\"\n"
                  "Set main file CUSTOMERS\n"
                  "Set port name COM1\n"
                  "Transmit text to port Hello port\n"
                  "Calculate #S1 := \"" + fifty +
                  "\"\n"
                  "Calculate #5 := 0\n"
                  "Repeat\n"
                  "  Transmit text to port [#S1][#S1][#S1][#S1][#S1][#S1]\n"
                  "  Calculate #5 := #5 + 1\n"
                  "Until calculation #5 >= 10\n"
                  "Set report name PASSES\n"
                  "Send to port\n"
                  "Prepare for print\n"
                  "Calculate #1 := 1\n"
                  "Print record\n"
                  "Calculate #1 := 2\n"
                  "Print record\n"
                  "Print totals\n"
                  "Close port",
              [&] {
                EXPECT_TRUE(shown().empty()) << shown().front();
                EXPECT_EQ(support::slot_handle(support::kCommSlot), 0);
              },
              kReport);
  const std::string received = peer.stop();
  std::string expected_texts = "Hello port";
  for (int i = 0; i < 10; ++i) expected_texts += long_text;
  ASSERT_EQ(received.substr(0, expected_texts.size()), expected_texts);
  const std::string report = received.substr(expected_texts.size());
  EXPECT_NE(report.find("Pass 1"), std::string::npos) << report;
  EXPECT_NE(report.find("Pass 2"), std::string::npos) << report;
  EXPECT_LT(report.find("Pass 1"), report.find("Pass 2"));
}


// ---- The port dialog ----

// The dialog's window and one of its controls, while it is open.
pf::WindowHandle port_dialog() {
  for (const auto& w : pf::list_windows())
    if (w.text == "Set port and parameters") return w.hwnd;
  return 0;
}
void click_control(pf::WindowHandle dialog, std::uint16_t id) {
  const pf::WindowHandle control = pf::get_dlg_item(dialog, id);
  ASSERT_NE(control, 0) << id;
  pf::click(control, {3, 3});
}
// The checked button of each radio group: rate, data bits, stop bits, parity, flow.
std::vector<int> checked_buttons(pf::WindowHandle dialog) {
  const std::pair<int, int> groups[] = {{102, 113}, {115, 116}, {117, 118}, {120, 122}, {123, 125}};
  std::vector<int> out;
  for (const auto& [first, last] : groups) {
    int on = 0;
    for (int id = first; id <= last; ++id)
      if (pf::is_dlg_button_checked(dialog, static_cast<std::uint16_t>(id)) != 0) on = on == 0 ? id : -1;
    out.push_back(on);
  }
  return out;
}

TEST_F(PortProgramTest, ThePortDialogShowsTheChosenPortsSettingsAndOkOpensItWithTheChoices) {
  write_win_ini("COM1:=2400,e,7,1,x\nCOM10:=4800,n,8,2,p\nLPT1:=\nnotaport=1\n");
  std::vector<std::string> listed;
  std::vector<int> at_opening, for_com10;
  bool enabled_at_opening = true, enabled_for_com10 = false, ended = false;
  pf::schedule_input(20, [&] {
    const pf::WindowHandle dialog = port_dialog();
    ASSERT_NE(dialog, 0) << pf::describe_windows();
    const pf::WindowHandle list = pf::get_dlg_item(dialog, 100);
    for (int i = 0; i < static_cast<int>(pf::send_message(list, pf::LB_GETCOUNT, 0, 0)); ++i)
      listed.push_back(pf::list_box_text(list, i));
    at_opening = checked_buttons(dialog);
    enabled_at_opening = pf::is_window_enabled(pf::get_dlg_item(dialog, 102));
    pf::save_screen(testing::keep_image(home, "port_dialog.png"));
    // The user picks COM10: in the list; its own settings come up.
    pf::send_message(list, pf::LB_SETCURSEL, 1, 0);
    pf::send_message(dialog, pf::WM_COMMAND, 100, pf::make_lparam(static_cast<std::uint16_t>(list), pf::LBN_SELCHANGE));
    for_com10 = checked_buttons(dialog);
    enabled_for_com10 = pf::is_window_enabled(pf::get_dlg_item(dialog, 102));
    click_control(dialog, 113);  // 19200
    click_control(dialog, 121);  // odd parity
    click_control(dialog, 126);  // output translation
    click_control(dialog, 1);
    // Should the dialog still be there, Esc ends it (and the checks below fail).
    pf::schedule_input(50, [&] {
      if (port_dialog() != 0) pf::press_key(pf::VK_ESCAPE);
    });
  });
  run_startup("Prompt for port name", [&] {
    ended = port_dialog() == 0;
    EXPECT_TRUE(shown().empty()) << shown().front();
    EXPECT_TRUE(calc::procedure_flag());
    EXPECT_EQ(support::file_slot(support::kCommSlot).name, "COM10:");
    const termios t = line_of_open_port();
    EXPECT_EQ(::cfgetospeed(&t), B19200);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & IXON, 0u);
    EXPECT_TRUE(reports::report_globals().port_output_translation);
  });
  EXPECT_TRUE(ended);
  EXPECT_EQ(listed, (std::vector<std::string>{"COM1:", "COM10:", "LPT1:"}));
  // Nothing chosen yet: COM1's entry is shown, and nothing can be changed.
  EXPECT_EQ(at_opening, (std::vector<int>{108, 115, 117, 122, 125}));
  EXPECT_FALSE(enabled_at_opening);
  EXPECT_EQ(for_com10, (std::vector<int>{110, 116, 118, 120, 124}));
  EXPECT_TRUE(enabled_for_com10);
  // The choices are kept for the next run.
  const std::vector<std::uint8_t> inf = file_bytes("zelpa5.inf");
  ASSERT_GE(inf.size(), 177u);
  EXPECT_EQ(std::string(inf.begin() + 165, inf.begin() + 165 + inf[164]), "COM10");
  EXPECT_EQ(inf[170] | (inf[171] << 8), 19200);
  EXPECT_EQ(inf[172], 8);
  EXPECT_EQ(inf[173], 1);
  EXPECT_EQ(inf[174], 2);
  EXPECT_EQ(inf[175], 0x08);
  EXPECT_EQ(inf[176], 0x40);

  // The next run's dialog selects the saved port and shows what was chosen; Cancel opens
  // nothing and leaves the flag false.
  pf::stop_test_driver();
  reset_whole_program();
  reports::reset_report_globals();
  pf::set_zelpa_home_override(home.path().string());
  pf::start_test_driver();
  std::string selected;
  std::vector<int> shown_again;
  pf::schedule_input(20, [&] {
    const pf::WindowHandle dialog = port_dialog();
    ASSERT_NE(dialog, 0);
    const pf::WindowHandle list = pf::get_dlg_item(dialog, 100);
    selected = pf::list_box_text(list, static_cast<int>(pf::send_message(list, pf::LB_GETCURSEL, 0, 0)));
    shown_again = checked_buttons(dialog);
    click_control(dialog, 2);
  });
  run_startup("Calculate #1 := 1\nPrompt for port name", [&] {
    EXPECT_FALSE(calc::procedure_flag());
    EXPECT_EQ(support::slot_handle(support::kCommSlot), 0);
  });
  EXPECT_EQ(selected, "COM10:");
  EXPECT_EQ(shown_again, (std::vector<int>{113, 116, 118, 121, 124}));
}

TEST_F(PortProgramTest, APortTheDialogCannotOpenIsSaidAndTheDialogStays) {
  write_win_ini("COM2:=9600,n,8,1\n");
  bool still_open = false;
  pf::queue_message_box_answer(pf::MessageBoxAnswer::press_enter());
  pf::schedule_input(20, [&] {
    const pf::WindowHandle dialog = port_dialog();
    ASSERT_NE(dialog, 0);
    const pf::WindowHandle list = pf::get_dlg_item(dialog, 100);
    pf::send_message(list, pf::LB_SETCURSEL, 0, 0);
    click_control(dialog, 1);
    pf::schedule_input(20, [&] {
      still_open = port_dialog() != 0;
      if (still_open) click_control(port_dialog(), 2);
    });
  });
  run_startup("Prompt for port name", [&] {
    EXPECT_FALSE(calc::procedure_flag());
    EXPECT_EQ(support::slot_handle(support::kCommSlot), 0);
  });
  EXPECT_TRUE(still_open);
  ASSERT_FALSE(shown().empty());
  EXPECT_EQ(shown().front(), "Unable to open the specified port");
}

}  // namespace
}  // namespace z5::shell::test
