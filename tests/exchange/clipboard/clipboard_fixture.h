// What the clipboard stream's tests share: two applications whose file formats have the same
// names but other numbers and another field order, formats copied out of one and pasted into
// the other, and format images made from their layouts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/format_parts.h"
#include "core/appfile/layout.h"
#include "core/datafile/application_files.h"
#include "exchange/clipboard/reader.h"
#include "exchange/clipboard/stream.h"
#include "exchange/clipboard/writer.h"
#include "lang/calc/compiler.h"
#include "platform/os/env.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/msgbox.h"
#include "tests/support/application_fixture.h"
#include "tests/support/temp_dir.h"

namespace z5::testing {

using Bytes = std::vector<std::uint8_t>;

// The menu and the search name fields in commands, bracketed texts, calculations and search lines,
// so a paste has references of several kinds to carry over. CUSTOMERS is file 1 here and 6 in the
// second application, and BALANCE moves from fourth field to second. The second application also
// has no connection from ORDERS to CUSTOMERS and no BIGORDERS, which matters when a test expects a
// reference to be found there.
inline constexpr const char* kFirstApplication = R"(
file CUSTOMERS 1 "Customers"
  field CUST_NO sequence
  field NAME character 30 index key 12 "Name of the customer"
  field CITY character 20 index
  field BALANCE number 12 2 "Open balance"
file PRODUCTS 2
  field PROD_NO sequence
  field TITLE character 30 index
  field PRICE number 10 2 "Price of one piece"
file ORDERS 3 "Orders"
  field ORDER_NO sequence "Order number"
  field QUANTITY short-number 5
  field TOTAL number 12 2 "Quantity times price"
  field NOTE long-character 500
  connect CUSTOMERS
  connect PRODUCTS
menu STARTUP "The order-entry menu"
  title "&Orders"
    Open data files DEMO
    Set main file ORDERS
  line "&Price the order [ORDER_NO]" needs-record
    Calculate TOTAL := QUANTITY * PRICE
    Ok message Order [ORDER_NO] comes to [TOTAL].
    If calculation TOTAL > 1000
      Define list NAME, TOTAL
    End If
  separator
  line "&Customers" key Ctrl+K
    Set main file CUSTOMERS
    Find first CUST_NO
  procedure 30
    Clear main & connected
search BIGORDERS "Orders of 100 and more"
  TOTAL >= 100
  QUANTITY >= 2
  or
  calculation QUANTITY >= 10
  NOTE contains "rush"
)";

// The same files under other numbers, their fields in another order and one more field.
inline constexpr const char* kSecondApplication = R"(
file PRODUCTS 4
  field PRICE number 10 2 "Price of one piece"
  field PROD_NO sequence
  field TITLE character 30 index
file CUSTOMERS 6 "Customers"
  field PHONE character 16
  field BALANCE number 12 2 "Open balance"
  field CITY character 20 index
  field NAME character 30 index key 12 "Name of the customer"
  field CUST_NO sequence
file ORDERS 9 "Orders"
  field NOTE long-character 500
  field TOTAL number 12 2 "Quantity times price"
  field ORDER_NO sequence "Order number"
  field QUANTITY short-number 5
  connect PRODUCTS
menu STARTUP
  title "&Start"
    Quit Zelpa 5
)";

// A test opens one application, takes a stream out of it as plain bytes, opens the other and
// pastes those bytes. One application is open at a time, and the bytes do not depend on the one
// they came from.
class ClipboardStreamTest : public ApplicationTest {
 protected:
  void TearDown() override {
    exchange::reset_clipboard_stream();
    ApplicationTest::TearDown();
  }

  // Builds the application as NAME.DAP in the test's folder (once) and opens it.
  void open(const std::string& name, const std::string& description) {
    // The open application is closed before its world is reset; the home folder, hooks and file
    // table are then set up before the new one opens.
    if (appfile::application_open()) appfile::close_application(false);
    reset_application_world();
    const std::string path = dir_.file(name + ".DAP");
    // An existing file is used as it stands: opening the same name again ignores the description
    // and keeps formats stored meanwhile.
    if (!std::filesystem::exists(path)) write_file(path, build_application(description, name));
    platform::set_zelpa_home_override(home_.path().string());
    appfile::install_appfile_hooks();
    datafile::install_application_file_table();
    // A failed assertion leaves only this helper, not the calling test, which then runs on without
    // an open application.
    ASSERT_TRUE(appfile::open_application(path)) << last_message_shown();
  }
  void close() {
    if (appfile::application_open()) appfile::close_application(false);
    reset_application_world();
  }
  std::string path(const std::string& name) const { return dir_.file(name + ".DAP"); }

  // The private stream the last end put on the clipboard.
  static Bytes stream_on_clipboard() {
    // The result stays empty when the clipboard cannot be opened or does not hold the private
    // format.
    Bytes bytes;
    if (!platform::open_clipboard(0)) return bytes;
    const std::uint16_t format = exchange::clipboard_stream_state().private_format;
    if (const std::uint16_t block = platform::get_clipboard_data(format)) {
      const std::uint8_t* b = platform::global_lock(block);
      // The stream's first four bytes give its length, which decides how much is copied. The block
      // belongs to the clipboard, so it is unlocked but not freed.
      bytes.assign(b, b + appfile::get32(std::span(b, 4), 0));
      platform::global_unlock(block);
    }
    platform::close_clipboard();
    return bytes;
  }

  // The stream of a format of the open application, copied as `code`.
  static Bytes copy_format(const std::string& name, int code) {
    const appfile::DirectoryRequest found = appfile::find_format_by_name(name);
    // An assertion that returns cannot stand in a function with a result, so an unknown name,
    // found as block 0, is reported and the code goes on.
    EXPECT_NE(found.first_block, 0) << name;
    appfile::FormatUse use(found.first_block);
    // An item has to be written between begin and end, and only the end makes the stream available
    // on the clipboard.
    exchange::write_clipboard_stream(exchange::kWriteBegin, {});
    exchange::write_cached_format(code, use.slot());
    exchange::write_clipboard_stream(exchange::kWriteEnd, {});
    EXPECT_FALSE(exchange::clipboard_stream_failed());
    return stream_on_clipboard();
  }
  // Puts an image into a stream under any code without storing it as a format first. Unlike
  // copy_format it does not check the failure flag, so that is left to the caller.
  static Bytes copy_image(const Bytes& image, int code) {
    exchange::write_clipboard_stream(exchange::kWriteBegin, {});
    exchange::write_clipboard_stream(code, image);
    exchange::write_clipboard_stream(exchange::kWriteEnd, {});
    return stream_on_clipboard();
  }

  // The first item `code` asks for, rebuilt in the open application.
  static exchange::ClipboardReadResult paste(const Bytes& stream, int code, int* tag = nullptr) {
    EXPECT_TRUE(exchange::load_clipboard_stream_bytes(stream));
    exchange::ClipboardReadResult result;
    const int found = exchange::read_clipboard_stream(code, result);
    // With `tag` given, the code found is handed back unchecked, for a test that expects another
    // item or none. Without it the code must be the one asked for.
    if (tag) *tag = found;
    else EXPECT_EQ(found, code);
    // The close call gets the same result object that is returned, so it must leave the item read
    // before it in place.
    exchange::read_clipboard_stream(exchange::kReadClose, result);
    return result;
  }

  // Adds a format to the open application and saves it.
  static void store_format(const std::string& name, std::uint8_t kind, const Bytes& image) {
    // The directory entry comes first because its first block is what load_format needs to give a
    // slot for the image.
    appfile::DirectoryRequest add;
    add.name = name;
    add.kind = kind;
    appfile::format_directory(appfile::kDirAdd, add);
    ASSERT_NE(add.first_block, 0) << name;
    const int slot = appfile::load_format(add.first_block);
    appfile::use_format(slot);
    Bytes stored = image;
    const appfile::FormatHeader h = appfile::FormatHeader::read(stored);
    auto& cached = appfile::format_image(slot);
    cached = stored;
    // The slot keeps part 2 in a separate table beside the image. Both are filled from the same
    // bytes, since replacing the image alone would leave the table as it was loaded.
    auto& table = appfile::format_part2_copy(slot);
    const auto at = static_cast<std::ptrdiff_t>(h.part_start(2));
    table.assign(stored.begin() + at, stored.begin() + at + static_cast<std::ptrdiff_t>(h.part_size[2]));
    EXPECT_EQ(appfile::save_format(slot), 0) << last_message_shown();
    // The use ends before the slot is discarded, and the discard comes after the save, so the
    // image is not dropped unsaved.
    appfile::end_format_use(slot);
    appfile::discard_format(slot);
  }
  // A stored format's image (the live object table in its part 2).
  static Bytes stored_image(const std::string& name) {
    const appfile::DirectoryRequest found = appfile::find_format_by_name(name);
    appfile::FormatUse use(found.first_block);
    Bytes image = appfile::format_image(use.slot());
    // The copy is brought to the length its header gives, so two images can be compared without
    // bytes that lie behind their parts.
    image.resize(static_cast<std::size_t>(appfile::FormatHeader::read(image).total()));
    return image;
  }
};

// ---- Format images made from their layouts ----

inline void put16(Bytes& b, std::size_t at, int v) { appfile::put16(b, at, static_cast<std::uint16_t>(v)); }
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) { appfile::put32(b, at, v); }

// A format of `kind` whose fixed part is `fixed` bytes (`fields` over its start), with parts
// 0-3 as given.
inline Bytes format_image(std::uint8_t kind, std::size_t fixed, const Bytes& fields, const Bytes& p0, const Bytes& p1,
                          const Bytes& p2, const Bytes& p3) {
  // `fixed` must be at least kHeaderSize plus the length of `fields`, because the copy below does
  // not enlarge the image. Bytes not set stay 0.
  Bytes image(fixed, 0);
  std::copy(fields.begin(), fields.end(), image.begin() + appfile::kHeaderSize);
  image[0] = 3;
  image[1] = kind;
  put16(image, 6, static_cast<int>(fixed));
  const Bytes* parts[4] = {&p0, &p1, &p2, &p3};
  for (int p = 0; p < 4; ++p) {
    // The four part sizes lie at offsets 8, 12, 16 and 20, and the parts follow the fixed part in
    // the same order. With a fixed part of 40 bytes and 10 bytes in part 0, part 1 starts at 50.
    put32(image, 8 + 4 * static_cast<std::size_t>(p), static_cast<std::uint32_t>(parts[p]->size()));
    image.insert(image.end(), parts[p]->begin(), parts[p]->end());
  }
  // The block count depends on the whole length, so it can be set only after the last part is
  // appended.
  const std::uint32_t blocks = appfile::blocks_for_size(image.size());
  put16(image, 2, static_cast<int>(blocks));
  return image;
}

// `whole` compiles the source as one calculation; otherwise it is text with fields in brackets. A
// compile error is reported, but the bytes produced so far are still returned.
inline Bytes compiled(const std::string& source, bool whole) {
  std::string out;
  const calc::CompileResult r = whole ? calc::compile_calculation(source, out) : calc::compile_bracket_text(source, out);
  EXPECT_EQ(r.error, 0) << source;
  return Bytes(out.begin(), out.end());
}

}  // namespace z5::testing
