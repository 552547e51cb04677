// Build list from file over a real data file: the list must agree with the records that the
// data file holds, in the order of the index used, exact or not, with or without a search.

#include <gtest/gtest.h>

#include <algorithm>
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
#include "platform/os/env.h"
#include "platform/ui/msgbox.h"
#include "builder/app_description.h"
#include "tests/support/datafile_checker.h"
#include "tests/lang/proc/data_file_fixture.h"
#include "tests/support/shop.h"

namespace z5::proc {
namespace {

namespace df = z5::datafile;
using test::compiled;
using test::line_of;

using z5::testing::shop::kCity;
using z5::testing::shop::kCustomers;
using z5::testing::shop::kName;

// Builds lists from six customer records kept in a real data file and compares the lines with what
// was inserted. The fixture opens the application and its data file, makes customers the main file
// and defines a list on name and city. Each insertion also goes into a model vector, and the tests
// run command 269 with different fields and options. Lines come back through the fields of the
// customers record, so reading the list overwrites what that record held. Where order is not the
// point, both sides are sorted by name and then city before they are compared.
struct Customer {
  std::string name;
  std::string city;
  bool operator==(const Customer&) const = default;
  bool operator<(const Customer& o) const { return std::tie(name, city) < std::tie(o.name, o.city); }
};

class BuildListTest : public test::DataFileTest {
 protected:
  // The order matters: the data file must be open before its main file can be chosen, and the
  // field names must be compiled before command 261 can define the list. The compiler rewrites
  // `names` in place, so 261 receives the compiled form and not the readable text.
  void SetUp() override {
    DataFileTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(open_application_with_data_file(z5::testing::shop::description(), "lists.app"));
    install_list_handlers();
    run(line_of(165, data_path_));
    ASSERT_TRUE(df::data_files_open());
    run(line_of(160, "CUSTOMERS"));
    ASSERT_EQ(df::main_file(), kCustomers);
    std::string names = "NAME,CITY";
    ASSERT_EQ(calc::compile_field_name_list(names), 0);
    run(line_of(261, names));
    ASSERT_EQ(list_descriptor(current_list()).column_count, 2);
  }
  static void set_text(int field, const std::string& text) { z5::testing::shop::put_text(kCustomers, field, text); }
  static std::string text_of(int field) { return z5::testing::shop::text_of(kCustomers, field); }
  // Works on the current record: clear it, set the two fields, mark it changed, insert it. The
  // model grows last, after the insertion has been asserted, so a refused record never enters the
  // model.
  void insert(const Customer& c) {
    ASSERT_EQ(df::fproc(df::kRecordClear, kCustomers, 0), 0);
    set_text(kName, c.name);
    set_text(kCity, c.city);
    df::file_entry(kCustomers).changed = true;
    ASSERT_EQ(df::fproc(df::kRecordInsert, kCustomers, 0), 0);
    model_.push_back(c);
  }
  // The names go in out of order, so a list in name order cannot come from insertion order alone.
  // CARL appears twice with different cities, which gives the exact match more than one record to
  // find. Clearing the record at the end keeps EMMA, the last one inserted, from staying current
  // when a test starts its build.
  void insert_all() {
    for (const Customer& c : std::vector<Customer>{{"DORA", "OSLO"}, {"ANNA", "ROME"}, {"CARL", "OSLO"}, {"BERT", "BERN"},
                                                   {"CARL", "ROME"}, {"EMMA", "OSLO"}}) {
      insert(c);
    }
    df::clear_current_record(kCustomers);
  }
  // Line numbers start at 1. Each load puts a line into the customers fields, from which the two
  // texts are copied, so the fields end up holding the last line.
  std::vector<Customer> list_lines() {
    std::vector<Customer> out;
    const int count = list_descriptor(current_list()).line_count;
    for (int n = 1; n <= count; ++n) {
      load_list_line(current_list(), n);
      out.push_back({text_of(kName), text_of(kCity)});
    }
    return out;
  }

  std::vector<Customer> model_;
};

// With no field given no order is promised, so both sides are sorted and just the contents are
// compared.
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
  // The order has to be checked before `got` is sorted below for the comparison of contents. The
  // two CARL lines may stand either way round, since names alone are compared here.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  std::sort(got.begin(), got.end());
  std::sort(model_.begin(), model_.end());
  EXPECT_EQ(got, model_);
}

TEST_F(BuildListTest, ExactMatchingListsOnlyTheRecordsWithTheFieldsValue) {
  insert_all();
  // Option 1 matches against the value the field holds when the command runs, so it is set after
  // insert_all, which ends by clearing the record.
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
  // Compared without sorting, so this also checks that the lines kept by the search follow the
  // name index: CARL, DORA, EMMA. CARL of ROME, ANNA and BERT fail the search.
  EXPECT_EQ(got, (std::vector<Customer>{{"CARL", "OSLO"}, {"DORA", "OSLO"}, {"EMMA", "OSLO"}}));
  // Without option 1 of Define list the next build adds to the lines already there.
  run(line_of(269, {}, kCustomers, kName, 2));
  // Three lines from the first build and the same three again make 6; duplicates are not merged.
  EXPECT_EQ(list_descriptor(current_list()).line_count, 6);
}

TEST_F(BuildListTest, RefusalsGiveTheirMessages) {
  // Three refusals: exact matching with no field to match on, a build through the city field, and
  // a build with no main file. The main file is set to 0 last, because the first two cases need it
  // to reach their own message.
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
