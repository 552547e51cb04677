// What the exchange tests over real data files start from: an application with a file of
// every field type and a second file of the same fields to import into, a new data file, and
// an export and an import loop over the records as a user's export and import run them
// through the driver.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/fproc.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "exchange/formats/driver.h"
#include "exchange/formats/transfer.h"
#include "lang/calc/value_text.h"
#include "lang/calc/working_value.h"
#include "tests/lang/proc/data_file_fixture.h"
#include "tests/support/shop.h"

namespace z5::exchange::test {

namespace df = z5::datafile;

// Fields of every type, in the same order in both files.
inline constexpr const char* kFields =
    "  field NAME character 20 index key 10\n"
    "  field AMOUNT number 12 2\n"
    "  field DONE boolean\n"
    "  field BORN date1900\n"
    "  field SEQ sequence\n"
    "  field LOCAL national 20\n"
    "  field AT time\n"
    "  field ENTERED date1980\n"
    "  field NOTES long-character 400\n"
    "  field RATIO real 15 4\n"
    "  field COUNT short-number 7\n"
    "  field DUE date2000\n"
    "  field SMALL integer\n"
    "  field LNOTES long-national 300\n"
    "  field PHOTO picture\n";
inline constexpr int kFieldCount = 15;
inline constexpr int kPhoto = 15;
inline constexpr int kSource = 1;
inline constexpr int kTarget = 2;

inline std::string every_type_application() {
  return std::string("file THINGS 1\n") + kFields + "file COPIES 2\n" + kFields +
         "menu STARTUP\n  title \"&Things\"\n";
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline std::string read_text(const std::string& path) {
  const auto b = read_bytes(path);
  return {b.begin(), b.end()};
}
inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class ExchangeTest : public proc::test::DataFileTest {
 protected:
  void SetUp() override {
    DataFileTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(open_application_with_data_file(every_type_application(), "things.app"));
    run(proc::test::line_of(165, data_path_));
    ASSERT_TRUE(df::data_files_open()) << last_message();
    register_transfer_clipboard_formats();
    platform::clear_message_box_log();
  }
  void TearDown() override {
    free_all_transfer_buffers();
    support::close_file_slot(support::kOutputSlot);
    support::close_file_slot(support::kInputSlot);
    set_io_translation(false);
    DataFileTest::TearDown();
  }

  static int kind_of(int file, int field) {
    calc::field_value(calc::kDescribeOnly, file, field);
    return static_cast<int>(support::field_type_kind(calc::working_value().descriptor.type) & 0xFFFF);
  }

  // One record: the texts of the fields, the picture's bytes for the picture field.
  void insert(int file, const std::vector<std::string>& values) {
    ASSERT_EQ(df::fproc(df::kRecordClear, file, 0), 0);
    for (int f = 1; f <= static_cast<int>(values.size()); ++f) {
      const std::string& v = values[static_cast<std::size_t>(f - 1)];
      if (f == kPhoto) {
        support::set_text_block(v);
        calc::working_value().text.clear();
        calc::field_value(-calc::kWithBlock, file, f);
      } else {
        z5::testing::shop::put_text(file, f, v);
      }
    }
    df::file_entry(file).changed = true;
    ASSERT_EQ(df::fproc(df::kRecordInsert, file, 0), 0);
  }

  // Every record of `file` in entry order, each field as its display text (the picture as its
  // bytes).
  std::vector<std::vector<std::string>> records(int file) {
    std::vector<std::vector<std::string>> out;
    for (int r = df::fproc(df::kRecordFirst, file, 1); r == 0; r = df::fproc(df::kRecordNext, file, 1)) {
      std::vector<std::string> rec;
      for (int f = 1; f <= kFieldCount; ++f) {
        if (f == kPhoto) {
          calc::field_value(calc::kWithBlock, file, f);
          rec.emplace_back(support::text_block_text());
        } else {
          rec.push_back(z5::testing::shop::text_of(file, f));
        }
      }
      out.push_back(rec);
    }
    return out;
  }

  // The first `n` fields of every record of `file`, in entry order.
  std::vector<std::vector<std::string>> first_fields(int file, std::size_t n) {
    std::vector<std::vector<std::string>> out;
    for (auto& r : records(file)) out.emplace_back(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
  }

  // Exports every record of `file` (its first `fields` fields) to `path`, as the export run
  // does: each value read as display text (a picture through the TextBlock).
  bool export_records(int format, const std::string& path, int file = kSource, int fields = kFieldCount) {
    if (!support::open_file_slot(support::kOutputSlot, path, support::SlotOpen::kCreate,
                                 support::DosAccess::kReadWrite))
      return false;
    std::vector<ExportField> names;
    for (int f = 1; f <= fields; ++f) {
      // As the export run describes them: text kinds by their length, numbers as 30
      // characters with their places, the rest as 15.
      calc::field_value(calc::kDescribeOnly, file, f);
      const calc::ValueDescriptor d = calc::working_value().descriptor;
      const int kind = kind_of(file, f);
      const bool text = kind == calc::kKindText || kind == calc::kKindNational;
      const bool number = kind == calc::kKindNumber;
      names.push_back(ExportField{"F" + std::to_string(f), kind, text ? d.length : number ? 30 : 15, number ? d.decimals : 0});
    }
    bool ok = check_export_destination(format, kEndpointFile) && begin_export(format, kEndpointFile, fields, &names);
    for (int r = df::fproc(df::kRecordFirst, file, 1); ok && r == 0; r = df::fproc(df::kRecordNext, file, 1)) {
      for (int f = 1; ok && f <= fields; ++f) {
        calc::field_value(f == kPhoto ? calc::kWithBlock : calc::kAsText, file, f);
        ok = export_field_value(kEndpointFile, f, kind_of(file, f));
      }
      ok = ok && end_export_record(kEndpointFile);
    }
    ok = ok && end_export(kEndpointFile);
    close_export(kEndpointFile);
    support::close_file_slot(support::kOutputSlot);
    return ok;
  }

  // Stores the WorkingValue that an import read (of `value_type`) into a field.
  static void store(int file, int field, int value_type) {
    switch (value_type) {
      case 0:
      case 8: calc::field_value(-calc::kAsText, file, field); break;
      case 1: calc::field_value(-calc::kAsNumber, file, field); break;
      case 14: calc::field_value(-calc::kWithBlock, file, field); break;
      default: calc::field_value(-calc::kOwnType, file, field); break;
    }
  }

  // Imports `path` into `file` as the Import data window does: the values of a record go
  // into its fields in order, a record end leaves the rest empty, the record is stored, and
  // the next record starts; the data's end stores a record begun. The records stored, or -1
  // when the import could not begin.
  // `into` names the fields the values go to, in order (the first `fields` when not given).
  int import_records(int format, const std::string& path, int file = kTarget, int fields = kFieldCount,
                     std::vector<std::string>* names = nullptr, const std::vector<int>& into = {}) {
    if (!support::open_file_slot(support::kInputSlot, path, support::SlotOpen::kExisting,
                                 support::DosAccess::kReadOnly))
      return -1;
    int count = 0;
    if (!check_import_source(format, kEndpointFile) || begin_import(format, kEndpointFile, count, names) != 0) {
      close_import(kEndpointFile);
      return -1;
    }
    int stored = 0;
    for (bool more = true; more;) {
      EXPECT_EQ(df::fproc(df::kRecordClear, file, 0), 0);
      int got = 0;
      int r = 0;
      for (int f = 1; f <= fields; ++f) {
        int type = 0;
        r = read_import_value(kEndpointFile, f, type);
        if (r != 0) break;
        ++got;
        store(file, into.empty() ? f : into[static_cast<std::size_t>(f - 1)], type);
      }
      if (got > 0) {
        df::file_entry(file).changed = true;
        EXPECT_EQ(df::fproc(df::kRecordInsert, file, 0), 0);
        ++stored;
      }
      more = r != 2 && next_import_record(kEndpointFile) == 0;
    }
    close_import(kEndpointFile);
    support::close_file_slot(support::kInputSlot);
    return stored;
  }

  std::string file_(const std::string& name) const { return dir_.file(name); }
};

}  // namespace z5::exchange::test
