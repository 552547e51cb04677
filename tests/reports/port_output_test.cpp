// Reports to the port: the text reaches the other end of a pty whole, through the print map
// when the port asks for it, and a wait on a full queue ends when the user interrupts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/reports/report_test_support.h"
#include "tests/support/test_services.h"

namespace z5::reports::test {
namespace {

class PortOutputTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    termios raw{};
    cfmakeraw(&raw);
    char name[128] = {};
    ASSERT_EQ(::openpty(&master_, &slave_, name, &raw, nullptr), 0);
    // The serial port's module opens the device and hands its descriptor over.
    set_port_descriptor(slave_);
  }
  void TearDown() override {
    set_port_descriptor(-1);
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    ReportTest::TearDown();
  }
  // Everything the other end can read now.
  std::string drain_master() {
    std::string out;
    char buffer[4096];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) break;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  int master_ = -1, slave_ = -1;
};

TEST_F(PortOutputTest, ThePortGetsEveryLineAndThePrintMapBytes) {
  win_ini("[Zelpa,MainPrintMap]\nDUMMY=0\n233=27,[e]\n35=[/#,x]\n");
  report_globals().port_page_size = TextPageSize::make(3, true, 40);
  report_globals().port_output_translation = true;
  set_report_destination(3);
  start(0, 0, 0);
  ASSERT_TRUE(open_report_device());
  std::string received;
  std::thread reader([&] {
    for (int i = 0; i < 40 && received.find('\f') == std::string::npos; ++i) received += drain_master();
  });
  const bool ok = lay_out({{0, 0, 0, "Caf\xE9 #1"}, {0, 1, 2, std::string(50, '=')}}, 1);
  reader.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(received, "Caf\x1B" "e #1\r\n  " + std::string(38, '=') + "\r\n\f");
}

TEST_F(PortOutputTest, TheEndOfTheReportDrainsTheQueueSoNothingIsLost) {
  // Far more than the queue holds: the writer waits for the queue, the reader takes it all.
  report_globals().port_page_size = TextPageSize::make(0, false, 80);
  set_report_destination(3);
  start(0, 0, 0);
  ASSERT_TRUE(open_report_device());
  std::vector<TextItem> items;
  std::string expected;
  for (int i = 0; i < 400; ++i) {
    const std::string line = "line " + std::to_string(i) + " " + std::string(60, static_cast<char>('a' + i % 26));
    items.push_back({0, i, 0, line});
    expected += line + "\r\n";
  }
  std::string received;
  std::thread reader([&] {
    for (int i = 0; i < 400 && received.size() < expected.size(); ++i) received += drain_master();
  });
  EXPECT_TRUE(lay_out(items, 0));
  reader.join();
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_EQ(received, expected);
}

TEST_F(PortOutputTest, AnInterruptionWhileTheQueueIsFullStopsTheReport) {
  report_globals().port_page_size = TextPageSize::make(0, false, 200);
  set_report_destination(3);
  start(0, 0, 0);
  ASSERT_TRUE(open_report_device());
  int checks = 0;
  testing::test_services().interruption.answer = [&] { return ++checks > 3; };
  std::vector<TextItem> items;
  for (int i = 0; i < 2000; ++i) items.push_back({0, i, 0, std::string(150, 'q')});  // nobody reads
  lay_out(items, 0);
  testing::test_services().interruption.answer = nullptr;
  EXPECT_TRUE(report_globals().cancelled);
  EXPECT_GT(checks, 3);
  EXPECT_EQ(report_state(), nullptr);
}

}  // namespace
}  // namespace z5::reports::test
