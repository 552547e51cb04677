// The port end of the transfer streams, on a pty: an export reaches the other end with the
// bytes the same export writes to a file, an import reads records the other end sends a byte
// at a time or all at once, and a write waiting for room ends at the user's stop with the
// queue emptied.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "exchange/ports/ports.h"
#include "platform/os/profile.h"
#include "platform/os/serial.h"
#include "program/unbuilt_engines.h"
#include "tests/exchange/formats/exchange_fixture.h"
#include "tests/support/test_services.h"

namespace z5::exchange::test {
namespace {

class PortTransferTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    std::ofstream(platform::win_ini_path(), std::ios::binary) << "[ZELPA5]\ncom1=" << ::ptsname(master_) << "\n";
    const platform::CommId id = platform::open_comm("COM1", kPortQueueSize, kPortQueueSize);
    ASSERT_GT(id, 0);
    support::file_slot(support::kCommSlot).handle = id;
    support::record_file_name(support::kCommSlot, "COM1");
    // The links the program installs.
    transfer_links.install(&links_);
  }
  void TearDown() override {
    support::close_file_slot(support::kCommSlot);
    if (master_ >= 0) ::close(master_);
    ExchangeTest::TearDown();
  }
  std::string read_master() {
    std::string out;
    char buffer[4096];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0 || (p.revents & POLLIN) == 0) break;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  void fill_source() {
    insert(kSource, {"Ada", "12.50", "Y"});
    insert(kSource, {"Grace, \"Amazing\"", "-3", "N"});
    insert(kSource, {"Linus", "1000000", "Y"});
  }
  bool export_to_port(int format, int fields) {
    std::vector<ExportField> names;
    for (int f = 1; f <= fields; ++f) names.push_back(ExportField{"F" + std::to_string(f), kind_of(kSource, f), 0, 0});
    bool ok = check_export_destination(format, kEndpointPort) && begin_export(format, kEndpointPort, fields, &names);
    for (int r = df::fproc(df::kRecordFirst, kSource, 1); ok && r == 0; r = df::fproc(df::kRecordNext, kSource, 1)) {
      for (int f = 1; ok && f <= fields; ++f) {
        calc::field_value(calc::kAsText, kSource, f);
        ok = export_field_value(kEndpointPort, f, kind_of(kSource, f));
      }
      ok = ok && end_export_record(kEndpointPort);
    }
    ok = ok && end_export(kEndpointPort);
    close_export(kEndpointPort);
    return ok;
  }
  // The import loop of the Import data window over the port: records stored into kTarget.
  int import_from_port(int format, int fields) {
    int count = 0;
    if (!check_import_source(format, kEndpointPort) || begin_import(format, kEndpointPort, count, nullptr) != 0) {
      close_import(kEndpointPort);
      return -1;
    }
    int stored = 0;
    for (bool more = true; more;) {
      EXPECT_EQ(df::fproc(df::kRecordClear, kTarget, 0), 0);
      int got = 0;
      int r = 0;
      for (int f = 1; f <= fields; ++f) {
        int type = 0;
        r = read_import_value(kEndpointPort, f, type);
        if (r != 0) break;
        ++got;
        store(kTarget, f, type);
      }
      if (got > 0) {
        df::file_entry(kTarget).changed = true;
        EXPECT_EQ(df::fproc(df::kRecordInsert, kTarget, 0), 0);
        ++stored;
      }
      more = r != 2 && next_import_record(kEndpointPort) == 0;
    }
    close_import(kEndpointPort);
    return stored;
  }
  std::vector<std::vector<std::string>> first_fields(int file, std::size_t n) {
    std::vector<std::vector<std::string>> out = records(file);
    for (auto& r : out) r.resize(n);
    return out;
  }

  program::NoTransferLinks links_;
  int master_ = -1;
};

TEST_F(PortTransferTest, AnExportSendsTheBytesItWritesToAFile) {
  fill_source();
  // A stream cannot go back to fill in a record count: DIF and SYLK leave theirs out there.
  struct Case {
    int format;
    std::string count_item;
  };
  const Case cases[] = {
      {kFormatCommas, ""},
      {kFormatTabs, ""},
      {kFormatDif, "TUPLES\r\n0,0000000003\r\n\"\"\r\n"},
      {kFormatSylk, "B;Y0000000003;X3\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string path = file_("out.txt");
    ASSERT_TRUE(export_records(c.format, path, kSource, 3));
    ASSERT_TRUE(export_to_port(c.format, 3));
    const std::string sent = read_master();
    std::string expected = read_text(path);
    if (!c.count_item.empty()) {
      const std::size_t at = expected.find(c.count_item);
      ASSERT_NE(at, std::string::npos);
      expected.erase(at, c.count_item.size());
    }
    EXPECT_EQ(sent, expected);
    EXPECT_NE(sent.find("Linus"), std::string::npos);
  }
  // ZDT fills in its record count at the end, which only a file can take.
  platform::clear_message_box_log();
  EXPECT_FALSE(export_to_port(kFormatZdt, 3));
  EXPECT_EQ(read_master(), "");
  EXPECT_EQ(platform::message_box_log().size(), 1u);
}

TEST_F(PortTransferTest, AnImportReadsWhatTheOtherEndSendsInPiecesOrAllAtOnce) {
  fill_source();
  const std::string path = file_("out.csv");
  ASSERT_TRUE(export_records(kFormatCommas, path, kSource, 3));
  // Ctrl-Z ends the data the other end sends.
  const std::string bytes = read_text(path) + "\x1A";
  for (bool one_at_a_time : {true, false}) {
    SCOPED_TRACE(one_at_a_time);
    while (df::fproc(df::kRecordFirst, kTarget, 1) == 0) ASSERT_EQ(df::fproc(df::kRecordDelete, kTarget, 0), 0);
    std::thread sender([&] {
      if (!one_at_a_time) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        return;
      }
      for (char c : bytes) {
        ASSERT_EQ(::write(master_, &c, 1), 1);
        ::usleep(500);  // lets the reader find the queue empty between bytes
      }
    });
    const int stored = import_from_port(kFormatCommas, 3);
    sender.join();
    EXPECT_EQ(stored, 3);
    EXPECT_EQ(first_fields(kTarget, 3), first_fields(kSource, 3));
  }
}

TEST_F(PortTransferTest, TheUsersStopEndsAWriteWaitingForRoomAndEmptiesTheQueue) {
  // Nobody reads the other end: the pty fills, and the write waits for room until the user
  // stops it.
  int asked = 0;
  z5::testing::test_services().interruption.answer = [&] { return ++asked > 3; };
  const std::vector<std::uint8_t> lots(256 * 1024, 'x');
  EXPECT_EQ(port_write(lots), -1);
  EXPECT_GT(asked, 3);
  const std::string got = read_master();
  EXPECT_LT(got.size(), lots.size());
  // The port goes on working once the user let go.
  z5::testing::test_services().interruption.answer = {};
  const std::string after = "after\r\n";
  EXPECT_EQ(port_write(std::span(reinterpret_cast<const std::uint8_t*>(after.data()), after.size())), 0);
  EXPECT_EQ(read_master(), after);
}

TEST_F(PortTransferTest, WithNoPortOpenTheTransfersSaySo) {
  support::close_file_slot(support::kCommSlot);
  std::uint8_t buffer[8];
  EXPECT_EQ(port_input_count(), -1);
  EXPECT_EQ(port_read(buffer), -1);
  EXPECT_EQ(port_write(std::span<const std::uint8_t>(buffer, 8)), kMessagePortWrite);
}

}  // namespace
}  // namespace z5::exchange::test
