// Build list from file over a real data file: the list must agree with the records that the
// data file holds, in the order of the index used, exact or not, with or without a search.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/block_device.h"
#include "core/appfile/charmap.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/support_device.h"
#include "core/appfile/tools_services.h"
#include "core/datafile/application_files.h"
#include "core/datafile/btree.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/find.h"
#include "core/datafile/fproc.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_chunks.h"
#include "core/datafile/state.h"
#include "core/support/support_state.h"
#include "lang/calc/compiler.h"
#include "lang/calc/current_search.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/field_names.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/lists.h"
#include "lang/proc/procedure_stack.h"
#include "platform/env.h"
#include "platform/msgbox.h"
#include "tests/support/app_description.h"
#include "tests/support/datafile_checker.h"
#include "tests/support/temp_dir.h"

namespace z5::proc {
namespace {

namespace df = z5::datafile;

constexpr const char* kApplication = R"(
file CUSTOMERS 1
  field NAME character 20 index key 10
  field CITY character 20
  field BALANCE number 12 2
menu STARTUP
  title "&Shop"
)";

constexpr int kCustomers = 1;
constexpr int kName = 1;
constexpr int kCity = 2;

CommandLine line_of(int number, std::string text = {}, int file = 0, int field = 0, unsigned options = 0) {
  return CommandLine{CommandLine::make_word(number, 0, options), static_cast<std::int16_t>(file * 256 + field), std::move(text)};
}

void put_be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void write_new_data_file(const std::string& path) {
  std::vector<std::uint8_t> bytes(40 * 512, 0);
  bytes[0] = 1;
  bytes[3] = 2;
  put_be32(bytes, 8, 38);
  put_be32(bytes, 16, 40);
  put_be32(bytes, 80, 2);
  bytes[465] = '$';
  bytes[510] = 255;
  bytes[511] = 255;
  bytes[512 + 510] = 255;
  bytes[512 + 511] = 254;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void reset_world() {
  reset_lists_state();
  reset_proc_state();
  reset_data_commands_state();
  support::reset_support_state();
  appfile::reset_appfile_state();
  appfile::reset_charmap_state();
  appfile::reset_application_state();
  appfile::reset_tools_services();
  appfile::set_app_block_device(nullptr);
  appfile::set_application_file_slot(0);
  df::reset_control_block_state();
  df::reset_datafile_state();
  df::reset_data_semaphore_state();
  df::reset_connections_state();
  df::reset_open_datafile_state();
  df::reset_btree_state();
  df::reset_fproc_state();
  df::reset_find_state();
  df::reset_record_chunks_state();
  calc::reset_current_search_state();
  calc::reset_special_variables_state();
  calc::reset_working_value_state();
  calc::reset_evaluator_state();
  calc::reset_compiler_state();
  platform::reset_msgbox_state();
}

struct Customer {
  std::string name;
  std::string city;
  bool operator==(const Customer&) const = default;
  bool operator<(const Customer& o) const { return std::tie(name, city) < std::tie(o.name, o.city); }
};

class BuildListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_world();
    platform::set_zelpa_home_override(home_.path().string());
    const std::vector<std::uint8_t> bytes = z5::testing::build_application(kApplication, "lists.app");
    const std::string app = dir_.file("TEST.DAP");
    std::ofstream(app, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    appfile::install_appfile_hooks();
    df::install_application_file_table();
    df::install_data_semaphore();
    df::install_record_operations();
    df::install_data_file_opening();
    ASSERT_TRUE(appfile::open_application(app));
    while (stack_depth() > 0) drop_top_level();
    install_data_command_handlers();
    install_list_handlers();
    data_path_ = dir_.file("SHOP.ZD1");
    write_new_data_file(data_path_);
    run(line_of(165, data_path_));
    ASSERT_TRUE(df::data_files_open());
    run(line_of(160, "CUSTOMERS"));
    ASSERT_EQ(df::main_file(), kCustomers);
    std::string names = "NAME,CITY";
    ASSERT_EQ(calc::compile_field_name_list(names), 0);
    run(line_of(261, names));
    ASSERT_EQ(list_descriptor(current_list()).column_count, 2);
  }
  void TearDown() override {
    if (df::data_files_open()) {
      df::close_data_files();
      EXPECT_DATAFILE_VALID(data_path_);
    }
    if (appfile::application_open()) appfile::close_application(false);
    reset_world();
    platform::set_zelpa_home_override(std::nullopt);
  }

  void run(CommandLine line) { execute_command_line(line); }
  static std::string last_message() {
    const auto& log = platform::message_box_log();
    return log.empty() ? std::string() : log.back().text;
  }
  static void set_text(int field, const std::string& text) {
    calc::working_value().set_text(text);
    calc::field_value(-calc::kAsText, kCustomers, field);
  }
  static std::string text_of(int field) {
    calc::field_value(calc::kAsText, kCustomers, field);
    return calc::working_value().full_text();
  }
  void insert(const Customer& c) {
    ASSERT_EQ(df::fproc(df::kRecordClear, kCustomers, 0), 0);
    set_text(kName, c.name);
    set_text(kCity, c.city);
    df::file_entry(kCustomers).changed = true;
    ASSERT_EQ(df::fproc(df::kRecordInsert, kCustomers, 0), 0);
    model_.push_back(c);
  }
  void insert_all() {
    for (const Customer& c : std::vector<Customer>{{"DORA", "OSLO"}, {"ANNA", "ROME"}, {"CARL", "OSLO"}, {"BERT", "BERN"},
                                                   {"CARL", "ROME"}, {"EMMA", "OSLO"}}) {
      insert(c);
    }
    df::fproc(df::kRecordClear, kCustomers, 0);
  }
  std::vector<Customer> list_lines() {
    std::vector<Customer> out;
    const int count = list_descriptor(current_list()).line_count;
    for (int n = 1; n <= count; ++n) {
      load_list_line(current_list(), n);
      out.push_back({text_of(kName), text_of(kCity)});
    }
    return out;
  }
  static std::string compiled(std::string_view source) {
    std::string out;
    EXPECT_EQ(calc::compile_calculation(source, out).error, 0) << source;
    return out;
  }

  z5::testing::TempDir dir_;
  z5::testing::TempDir home_;
  std::string data_path_;
  std::vector<Customer> model_;
};

TEST_F(BuildListTest, WithoutAFieldEveryRecordOfTheMainFileIsListed) {
  insert_all();
  run(line_of(269));
  EXPECT_TRUE(calc::procedure_flag());
  std::vector<Customer> got = list_lines();
  std::sort(got.begin(), got.end());
  std::sort(model_.begin(), model_.end());
  EXPECT_EQ(got, model_);
}

TEST_F(BuildListTest, ThroughAnIndexedFieldTheLinesFollowItsOrder) {
  insert_all();
  run(line_of(269, {}, kCustomers, kName));
  std::vector<Customer> got = list_lines();
  std::vector<std::string> names;
  for (const Customer& c : got) names.push_back(c.name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  std::sort(got.begin(), got.end());
  std::sort(model_.begin(), model_.end());
  EXPECT_EQ(got, model_);
}

TEST_F(BuildListTest, ExactMatchingListsOnlyTheRecordsWithTheFieldsValue) {
  insert_all();
  set_text(kName, "CARL");
  run(line_of(269, {}, kCustomers, kName, 1));
  std::vector<Customer> got = list_lines();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<Customer>{{"CARL", "OSLO"}, {"CARL", "ROME"}}));
}

TEST_F(BuildListTest, ASearchKeepsOnlyThePassingRecordsAndAddsToTheList) {
  insert_all();
  calc::set_current_search_from_calculation(compiled("CITY=\"OSLO\""));
  run(line_of(269, {}, kCustomers, kName, 2));
  std::vector<Customer> got = list_lines();
  EXPECT_EQ(got, (std::vector<Customer>{{"CARL", "OSLO"}, {"DORA", "OSLO"}, {"EMMA", "OSLO"}}));
  // Without option 1 of Define list the next build adds to the lines already there.
  run(line_of(269, {}, kCustomers, kName, 2));
  EXPECT_EQ(list_descriptor(current_list()).line_count, 6);
}

TEST_F(BuildListTest, RefusalsGiveTheirMessages) {
  run(line_of(269, {}, 0, 0, 1));
  EXPECT_EQ(last_message(), "Build list command without an indexed field");
  run(line_of(269, {}, kCustomers, kCity));
  EXPECT_EQ(last_message(), "Build list command without an indexed field");
  df::set_main_file(0);
  run(line_of(269));
  EXPECT_EQ(last_message(), "Data handling command with no main file selected");
}

}  // namespace
}  // namespace z5::proc
