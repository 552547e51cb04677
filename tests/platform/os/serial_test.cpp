// Ports on a pty: the name maps through WIN.INI to the pty's slave, the control block's text
// form is read field by field, its settings reach termios, and bytes cross both ways.
#include "platform/os/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/os/env.h"
#include "platform/os/profile.h"
#include "platform/os/serial_termios.h"
#include "tests/support/temp_dir.h"

namespace z5::platform {
namespace {

// Each test gets a temporary home and a pty of its own. The test holds the master end and plays
// the device at the far end of the line, while the port code opens the slave as COM1.
class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before win_ini_path() is first used, so that the WIN.INI written below belongs to this
    // test's own home.
    set_zelpa_home_override(dir.path().string());
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal. The slave
    // cannot be opened until both grantpt and unlockpt have succeeded.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    // ptsname returns a pointer to static storage that a later call may overwrite, so the path is
    // copied into the string at once.
    slave_path_ = ::ptsname(master_);
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // setting is complete on disk before a port is looked up.
    std::ofstream(win_ini_path(), std::ios::binary) << "[ZELPA5]\ncom1=" << slave_path_ << "\n";
  }
  void TearDown() override {
    // Ports go first, while their pty still exists; one test leaves its port open and relies on
    // this. TearDown also runs when SetUp stopped at a failed assertion, which is why master_ is
    // checked before it is closed.
    reset_comm_state();
    if (master_ >= 0) ::close(master_);
    reset_env_state();
  }
  // Collects at least `want` bytes, or fewer if two seconds pass with nothing to read. Whole
  // chunks are appended, so the result can also be longer than `want`, and comparing it with the
  // expected text catches extra bytes as well as missing ones.
  std::string read_master(std::size_t want) {
    std::string out;
    char buffer[4096];
    while (out.size() < want) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      // On Linux a master whose slave has been closed reads as an error once the buffered bytes
      // are gone, so this is a normal end of input here.
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Asks the kernel through the open port's own descriptor, so the result is what the terminal
  // kept and not what was requested.
  termios slave_termios(CommId id) {
    termios t{};
    EXPECT_EQ(::tcgetattr(comm_host_fd(id), &t), 0);
    return t;
  }

  testing::TempDir dir;
  // -1 until posix_openpt succeeds.
  int master_ = -1;
  std::string slave_path_;
};

TEST_F(SerialTest, PortNamesMapThroughTheSettingOrToTheUsualDevices) {
  EXPECT_EQ(comm_device_path("COM1"), slave_path_);
  EXPECT_EQ(comm_device_path("com1:"), slave_path_);
  // Without a setting the number counts from one and the device from zero: COM2 is ttyS1, COM10 is
  // ttyS9.
  EXPECT_EQ(comm_device_path("COM2:"), "/dev/ttyS1");
  EXPECT_EQ(comm_device_path("COM10"), "/dev/ttyS9");
  EXPECT_EQ(comm_device_path("LPT1:"), "/dev/lp0");
  // A name needs a known prefix and a number in range with nothing but an optional colon after it.
  // Everything else gives the empty string.
  for (const char* bad : {"", "COM", "COM0", "CON", "COMX", "COM1X", "AUX1", "COM9999"}) {
    EXPECT_EQ(comm_device_path(bad), "") << bad;
  }
}

TEST_F(SerialTest, TheTextFormFillsTheBlockOrIsRefusedWhole) {
  struct Case {
    const char* text;
    bool ok;
    // Ports count from zero, with 0x80 added for LPT: LPT2 is 0x80 + 1 = 0x81. Parity runs n, o,
    // e, m, s as 0 to 4, and stop bits 1, 1.5, 2 as 0, 1, 2. In handshake_2, h or p gives 0x40 and
    // x gives 0x03, so HX gives 0x43.
    int port, baud, data_bits, parity, stop_bits, handshake_1, handshake_2, xon;
  };
  // Rates may be shortened, so 96 means 9600, 19 means 19200 and 11 means 110. A field left empty
  // or out takes its value from 9600,n,8,1: "COM1:,,7" changes only the data bits. Letter case and
  // spaces around a field do not matter.
  const Case cases[] = {
      {"COM1:9600,n,8,1", true, 0, 9600, 8, 0, 0, 0, 0, 0},
      {"COM2:96,E,7,2", true, 1, 9600, 7, 2, 2, 0, 0, 0},
      {"COM1:19,o,8,1.5", true, 0, 19200, 8, 1, 1, 0, 0, 0},
      {"COM1:11,m,5,1", true, 0, 110, 5, 3, 0, 0, 0, 0},
      {"COM1:2400,s,6,1", true, 0, 2400, 6, 4, 0, 0, 0, 0},
      {"COM1:1200,n,8,1,x", true, 0, 1200, 8, 0, 0, 0, 0x03, 17},
      {"COM1:1200,n,8,1,P", true, 0, 1200, 8, 0, 0, 0x08, 0x40, 0},
      {"COM1:1200,n,8,1,h", true, 0, 1200, 8, 0, 0, 0x08, 0x40, 0},
      {"COM1:1200,n,8,1,HX", true, 0, 1200, 8, 0, 0, 0x08, 0x43, 17},
      {"COM1:1200,n,8,1,n", true, 0, 1200, 8, 0, 0, 0, 0, 0},
      {"COM1: 4800 , N , 8 , 1 ", true, 0, 4800, 8, 0, 0, 0, 0, 0},
      {"COM1:", true, 0, 9600, 8, 0, 0, 0, 0, 0},
      {"COM1", true, 0, 9600, 8, 0, 0, 0, 0, 0},
      {"COM1:2400", true, 0, 2400, 8, 0, 0, 0, 0, 0},
      {"COM1:,,7", true, 0, 9600, 7, 0, 0, 0, 0, 0},
      // Past the fifth field the text is the program's (character width, lines per inch).
      {"COM1:9600,n,8,1,,12,8", true, 0, 9600, 8, 0, 0, 0, 0, 0},
      {"LPT2:", true, 0x81, 9600, 8, 0, 0, 0, 0, 0},
      {"COM1:9600,q,8,1", false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"COM1:9600,n,9,1", false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"COM1:9600,n,4,1", false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"COM1:9600,n,8,3", false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"COM1:9600,n,8,1,z", false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"COM1:9600,n,8,1,xon", false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"COM1:96a0", false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"COM1:10", false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"COM1:9999999", false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"PRN:9600", false, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CommControlBlock block{};
    block.timeouts[1] = 77;  // not the text's: kept
    const CommControlBlock before = block;
    ASSERT_EQ(build_comm_control_block(c.text, block), c.ok) << c.text;
    // In "COM1:9600,q,8,1" the rate is good and the parity is not. Storing fields as they are read
    // would leave 9600 in the block, where 0 is expected.
    if (!c.ok) {
      EXPECT_EQ(block.baud, before.baud) << c.text;
      // The remaining columns of a refused row are only fillers.
      continue;
    }
    EXPECT_EQ(block.port, c.port) << c.text;
    EXPECT_EQ(block.baud, c.baud) << c.text;
    EXPECT_EQ(block.data_bits, c.data_bits) << c.text;
    EXPECT_EQ(block.parity, c.parity) << c.text;
    EXPECT_EQ(block.stop_bits, c.stop_bits) << c.text;
    EXPECT_EQ(block.handshake_1, c.handshake_1) << c.text;
    EXPECT_EQ(block.handshake_2, c.handshake_2) << c.text;
    EXPECT_EQ(block.xon_char, c.xon) << c.text;
    EXPECT_EQ(block.timeouts[1], 77) << c.text;
  }
}

TEST_F(SerialTest, EachSettingHasItsTerminalFlags) {
  struct Case {
    const char* text;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // PARENB, PARODD and CMSPAR as set
    bool two_stops, rtscts, ixon;
  };
  // The terminal has no setting for 1.5 stop bits, so it shares CSTOPB with 2. Mark and space
  // parity both need CMSPAR, and PARODD tells them apart: set for mark, clear for space.
  const Case cases[] = {
      {"COM1:9600,n,8,1", B9600, CS8, 0, false, false, false},
      {"COM1:2400,e,7,2", B2400, CS7, PARENB, true, false, false},
      {"COM1:19200,o,6,1.5,x", B19200, CS6, PARENB | PARODD, true, false, true},
      {"COM1:110,m,5,1,p", B110, CS5, PARENB | PARODD | CMSPAR, false, true, false},
      {"COM1:300,s,8,1,hx", B300, CS8, PARENB | CMSPAR, false, true, true},
  };
  for (const Case& c : cases) {
    CommControlBlock block{};
    ASSERT_TRUE(build_comm_control_block(c.text, block)) << c.text;
    termios t{};
    // These flags start out set because a zeroed termios would pass the raw-mode checks below even
    // if the conversion never touched them.
    t.c_lflag = ICANON | ECHO;
    t.c_oflag = OPOST;
    ASSERT_TRUE(comm_block_to_termios(block, t)) << c.text;
    EXPECT_EQ(::cfgetospeed(&t), c.speed) << c.text;
    EXPECT_EQ(::cfgetispeed(&t), c.speed) << c.text;
    EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.text;
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity) << c.text;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stops) << c.text;
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts) << c.text;
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon) << c.text;
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.ixon) << c.text;
    // The start and stop characters are expected in every row, also where the text has no x and
    // the block's own xon_char is therefore 0.
    EXPECT_EQ(t.c_cc[VSTART], 17) << c.text;
    EXPECT_EQ(t.c_cc[VSTOP], 19) << c.text;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << c.text;  // raw: every byte as it is
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << c.text;
    // CLOCAL makes the line ignore the modem control signals, so a device that raises no carrier
    // still works.
    EXPECT_NE(t.c_cflag & CLOCAL, 0u) << c.text;
  }
}

// A pty keeps the speed, stop bits and handshaking it is given (it always reads 8 data bits
// and no parity, whatever it is told).
TEST_F(SerialTest, TheSettingsReachTheTerminal) {
  const CommId id = open_comm("COM1:", 1000, 1000);
  ASSERT_GE(id, 1);
  struct Case {
    const char* text;
    speed_t speed;
    bool two_stops, rtscts, ixon;
  };
  const Case cases[] = {
      {"COM1:9600,n,8,1", B9600, false, false, false},
      {"COM1:2400,e,7,2", B2400, true, false, false},
      {"COM1:19200,o,8,1,x", B19200, false, false, true},
      {"COM1:110,n,8,1,p", B110, false, true, false},
  };
  // One port takes all the rows in turn, so each must also undo the one before: the third has to
  // clear the second's two stop bits, and the fourth the third's XON/XOFF.
  for (const Case& c : cases) {
    CommControlBlock block{};
    ASSERT_TRUE(build_comm_control_block(c.text, block)) << c.text;
    ASSERT_TRUE(set_comm_state(id, block)) << c.text;
    const termios t = slave_termios(id);
    EXPECT_EQ(::cfgetospeed(&t), c.speed) << c.text;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stops) << c.text;
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts) << c.text;
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon) << c.text;
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.ixon) << c.text;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << c.text;  // raw: every byte as it is
  }
  // A rate termios has no speed for is refused, and the line keeps what it had.
  CommControlBlock odd_rate{};
  // The text form accepts 1000 because it is a plausible number; only set_comm_state finds that no
  // speed_t matches it.
  ASSERT_TRUE(build_comm_control_block("COM1:1000,n,8,1", odd_rate));
  EXPECT_FALSE(set_comm_state(id, odd_rate));
  const termios t = slave_termios(id);
  // B110 is left from the last row of the table.
  EXPECT_EQ(::cfgetospeed(&t), B110);
}

TEST_F(SerialTest, BytesCrossBothWaysAndClosingDrainsThem) {
  const CommId id = open_comm("COM1", 1000, 1000);
  ASSERT_GE(id, 1);
  // The other spelling still names the same port, so it is the port that counts as in use and not
  // the text.
  EXPECT_EQ(open_comm("com1:", 1000, 1000), kCommInUse);
  EXPECT_EQ(comm_output_queue_size(id), 1000);

  // Nothing waiting: a read moves nothing and does not block.
  std::uint8_t buffer[64];
  EXPECT_EQ(comm_input_count(id), 0);
  EXPECT_EQ(read_comm(id, buffer), 0);

  // Every byte value arrives unchanged (no CR or LF translation, no signals on ^C).
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  ASSERT_EQ(::write(master_, all.data(), all.size()), 256);
  std::string got;
  // The bytes may come in several pieces, so they are gathered until all 256 are there. The limit
  // on tries keeps a lost byte from hanging the test.
  for (int tries = 0; tries < 200 && got.size() < all.size(); ++tries) {
    wait_comm(id, false, 20);
    std::uint8_t b[512];
    const int n = read_comm(id, b);
    // Must stop the test here: a result of -1 would turn into an enormous length in the append
    // below.
    ASSERT_GE(n, 0);
    got.append(reinterpret_cast<const char*>(b), static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, all);

  const std::string text = "Line one\r\nLine two\r\n";
  ASSERT_EQ(write_comm(id, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
            static_cast<int>(text.size()));
  // Closed before the master reads anything, so the text arrives only if closing sends what is
  // still queued instead of dropping it.
  EXPECT_TRUE(close_comm(id));
  EXPECT_EQ(read_master(text.size()), text);
  // A closed id gives -1, which keeps it distinct from the 0 of an open port with nothing waiting.
  EXPECT_EQ(comm_input_count(id), -1);
  EXPECT_EQ(read_comm(id, buffer), -1);
  EXPECT_FALSE(close_comm(id));
}

TEST_F(SerialTest, PortsThatCannotBeOpenedAreToldApart) {
  EXPECT_EQ(open_comm("NUL", 1000, 1000), kCommBadName);
  // Replaces the WIN.INI from SetUp. The next open must read the new setting, so the port code may
  // not hold on to the old path.
  std::ofstream(win_ini_path(), std::ios::binary) << "[ZELPA5]\ncom1=" << dir.file("nothing") << "\ncom2="
                                                  << dir.file("plain") << "\n";
  std::ofstream(dir.file("plain")) << "not a terminal";
  // A missing path and an ordinary file give the same code; only a name that is no port at all has
  // a different one.
  EXPECT_EQ(open_comm("COM1", 1000, 1000), kCommNoDevice);
  EXPECT_EQ(open_comm("COM2", 1000, 1000), kCommNoDevice);
  // /dev/null is a character device but no terminal.
  std::ofstream(win_ini_path(), std::ios::binary) << "[ZELPA5]\ncom3=/dev/null\n";
  EXPECT_EQ(open_comm("COM3", 1000, 1000), kCommNoDevice);
}

}  // namespace
}  // namespace z5::platform
