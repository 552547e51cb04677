// The main file and its connected files: the ConnectionTable and following the main record.
#include <gtest/gtest.h>

#include "core/datafile/connections.h"
#include "tests/core/datafile/control_block_fixture.h"

namespace z5::datafile::test {
namespace {

class ConnectTest : public EngineTest {
 protected:
  // ORDERS (1) has connections to CUSTOMER (2) and ITEMS (3); SHADOW (4) is a second format
  // of the same data-file slot as CUSTOMER, and MEMO (5) a memory-only one.
  void use_files() {
    FileSpec orders{"ORDERS", 1, 0, {}, {{12, 0, 1}}};
    orders.connections[0] = 2;
    orders.connections[1] = 3;
    use_formats({orders,
                 {"CUSTOMER", 2, 0, {}, {{0, 0, 10, true}}},
                 {"ITEMS", 3, 0, {}, {{12, 0, 1}}},
                 {"SHADOW", 4, 1, {}, {{0, 0, 10}}},
                 {"MEMO", 5, 2, {}, {{0, 0, 10}}}});
    open_data_file();
    unlock_file_control_block(1);
    lock_file_control_block(1, false);  // gives CUSTOMER and ITEMS their slots
    unlock_file_control_block(1);
    file_entry(4).data_file_slot = file_entry(2).data_file_slot;
    file_entry(5).data_file_slot = file_entry(2).data_file_slot;
  }
};

TEST_F(ConnectTest, TheTableNamesTheConnectionOfEveryBoundFile) {
  use_files();
  set_main_file(1);
  EXPECT_EQ(main_file(), 1);
  EXPECT_EQ(connection_of(2), 1);
  EXPECT_EQ(connection_of(3), 2);
  EXPECT_EQ(connection_of(4), 1);  // read-only, same slot
  EXPECT_EQ(connection_of(5), 0);  // memory-only
  EXPECT_EQ(connection_of(1), 0);
  set_main_file(3);  // ITEMS has no connections
  EXPECT_EQ(connection_of(2), 0);
  EXPECT_EQ(connection_of(3), 0);
}

TEST_F(ConnectTest, ConnectedFilesAreGivenTheSequenceNumbersOfTheMainRecord) {
  use_files();
  set_main_file(1);
  std::uint32_t customer = 42, item = 7;
  connection_value(1, 1, false, customer);
  connection_value(1, 2, false, item);
  read_connected_records();
  for (const auto& [file, seq] : std::vector<std::pair<int, std::uint32_t>>{{2, 42}, {3, 7}, {4, 42}}) {
    const FileEntry& e = file_entry(file);
    EXPECT_FALSE(e.settled) << file;
    EXPECT_TRUE(e.has_record) << file;
    EXPECT_FALSE(e.changed) << file;
    EXPECT_EQ(get_be32(e.control_block->record(), 1), seq) << file;
  }
  EXPECT_FALSE(file_entry(5).control_block);
  // The next settling finds each record by that number.
  std::vector<std::pair<int, std::uint32_t>> finds;
  set_record_operation([&](int op, int file, int) {
    if (op == 1) {
      finds.emplace_back(file, get_be32(file_entry(file).control_block->record(), 1));
      file_entry(file).settled = true;
    }
    return 0;
  });
  settle_current_record(2);
  settle_current_record(3);
  EXPECT_EQ(finds, (std::vector<std::pair<int, std::uint32_t>>{{2, 42}, {3, 7}}));
  // A record already settled on the right number is left alone; one that changed is not.
  read_connected_records();
  EXPECT_TRUE(file_entry(2).settled);
  customer = 43;
  connection_value(1, 1, false, customer);
  read_connected_records();
  EXPECT_FALSE(file_entry(2).settled);
  EXPECT_EQ(get_be32(file_entry(2).control_block->record(), 1), 43u);
}

TEST_F(ConnectTest, WithoutAMainFileNothingFollows) {
  use_files();
  set_main_file(0);
  read_connected_records();
  EXPECT_FALSE(file_entry(2).control_block);
  clear_connection_table();
  EXPECT_EQ(connection_of(2), 0);
}

}  // namespace
}  // namespace z5::datafile::test
