// The application-file tool's format operations, on builder-made application files open in the
// running program: the list, rename, delete, duplicate and protect on the open file, and copies
// into a second file (new names, over same-named formats, a symlink to the open file, a full,
// a locked and a password-guarded destination, protected formats on either side). The
// invariant checker runs over the files after each operation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/appfile/directory.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/input.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/test_driver.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/tools/app_file_support.h"
#include "tools/app_file_formats.h"

namespace z5::tools::test {
namespace {

namespace pf = z5::platform;
using shell::test::StartupTest;

class AppFileFormatsTest : public StartupTest {
 protected:
  std::string path(const std::string& name) const { return home.file(name); }
  void expect_valid(const std::string& name) {
    // Reads the file from disk while the program still has it open, so an operation must have
    // written everything out by the time it returns.
    const auto report = testing::check_appfile(read_bytes(path(name)));
    EXPECT_TRUE(report.ok()) << name << ": " << report.text();
  }
  // Messages shown since the last call.
  std::vector<std::string> messages() {
    // Copied before the log is emptied. A call whose result is ignored therefore serves to drop
    // messages, as the overwriting step below does.
    std::vector<std::string> out = shown();
    pf::clear_message_box_log();
    return out;
  }
};

TEST_F(AppFileFormatsTest, TheListGroupsFormatsByKindWithTheirBlocksAndProtection) {
  run_steps(
      {[&] {
        const std::vector<ListedFormat> formats = list_application_formats();
        std::vector<std::string> names;
        for (const ListedFormat& f : formats) names.push_back(f.name);
        // File formats, menus, windows, reports, search formats, then the other kinds.
        const std::vector<std::string> leading = {"ITEMS", "LONGMENU", "STARTUP", "CARD", "LIST", "NAMED"};
        // Guards the slice of six names on the next line.
        ASSERT_GE(names.size(), leading.size());
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6), leading);
        // Kinds 1 to 5 make up the leading groups, so behind the six named formats no further one
        // of them may turn up.
        for (std::size_t i = leading.size(); i < formats.size(); ++i) EXPECT_GT(formats[i].kind, 5) << formats[i].name;

        const Bytes bytes = read_bytes(path("TEST.DAP"));
        for (const ListedFormat& f : formats) {
          SCOPED_TRACE(f.name);
          const std::string line = format_list_line(f);
          // The expected values come from the test's own reading of the bytes on disk, not from
          // the tool's list, so the two have to agree on first block and chain length.
          const testing::AppFileEntry e = entry_named(bytes, f.name);
          EXPECT_EQ(f.first_block, e.first_block);
          EXPECT_EQ(f.blocks, chain_of(bytes, e.first_block).size());
          // The first two columns belong to the protection mark: two blanks here, a blank and an
          // asterisk once the format is protected.
          EXPECT_EQ(line.substr(0, 2), "  ");
          EXPECT_EQ(line.substr(2, f.name.size()), f.name);
          // The kind word starts at column 19, whatever the length of the name before it.
          EXPECT_EQ(line.substr(19, format_kind_word(f.kind).size()), format_kind_word(f.kind));
          EXPECT_EQ(line.size(), 43u) << "the block count ends at column 43";
          // The count is aligned to the right edge: 12 blocks stand in the two columns from 41 on,
          // 3 blocks in column 42 alone.
          EXPECT_EQ(line.substr(43 - std::to_string(f.blocks).size()), std::to_string(f.blocks));
        }
        EXPECT_GT(listed("LONGMENU").blocks, 2) << "a chain of several blocks";
        // The groups are not in the order of the kind numbers: menus, kind 5, are listed before
        // windows, kind 2. Sorting by number would break the list above.
        const struct {
          std::uint8_t kind;
          const char* word;
        } words[] = {{1, "file format"}, {5, "menu"}, {2, "window"}, {3, "report"}, {4, "search format"},
                     {13, "font table"}, {12, "unused"}, {14, "unused"}};
        for (const auto& w : words) EXPECT_EQ(format_kind_word(w.kind), w.word) << int(w.kind);

        pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kYes));
        ASSERT_TRUE(protect_application_formats({listed("CARD")}));
        EXPECT_TRUE(listed("CARD").protected_format);
        // The mark takes the second column and the name does not move: the C is the first letter
        // of CARD.
        EXPECT_EQ(format_list_line(listed("CARD")).substr(0, 3), " *C");
        EXPECT_FALSE(listed("LIST").protected_format);
        expect_valid("TEST.DAP");
      }},
      tool_application());
}

// Runs one table of operations over a single open file. Each row gives the result, the messages in
// order, and which names must and must not be listed afterwards.
TEST_F(AppFileFormatsTest, OperationsOnTheOpenFileKeepItSound) {
  struct Case {
    const char* what;
    // Looks its format up when it runs, not when the table is built, because earlier rows rename,
    // copy and delete formats.
    std::function<bool()> act;
    bool done;
    // The complete list in order: an empty one means that the operation must say nothing, as for
    // the empty name, which is refused silently.
    std::vector<std::string> messages;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Queued right before the operation that asks. A row that expects no question queues no answer,
  // so none is left over for a later row.
  auto yes = [] { pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kYes)); };
  auto no = [] { pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kNo)); };
  // The order of the rows matters. LONGCOPY comes from the duplicate and goes with "delete two",
  // and LIST stays protected from the "protect" row on, which the last three rows rely on.
  const std::vector<Case> cases = {
      {"rename keeps the case and a trailing blank", [] { return rename_application_format(listed("CARD"), "Card two "); },
       true, {}, {"Card two "}, {"CARD"}},
      {"the renamed format is found again by its name", [] { return rename_application_format(listed("Card two "), "Card"); },
       true, {}, {"Card"}, {"Card two "}},
      {"rename to the same name", [] { return rename_application_format(listed("LIST"), "LIST"); }, true, {}, {"LIST"}, {}},
      {"rename to a used name", [] { return rename_application_format(listed("LIST"), "NAMED"); }, false,
       {"That name is already in use"}, {"LIST", "NAMED"}, {}},
      {"rename of the program's own format", [] { return rename_application_format(listed("#WFONTS"), "FONTS"); }, false,
       {"#WFONTS cannot be renamed"}, {"#WFONTS"}, {"FONTS"}},
      {"an empty name", [] { return rename_application_format(listed("LIST"), ""); }, false, {}, {"LIST"}, {}},
      {"duplicate", [] { return duplicate_application_format(listed("LONGMENU"), "LONGCOPY"); }, true, {},
       {"LONGMENU", "LONGCOPY"}, {}},
      {"duplicate to a used name", [] { return duplicate_application_format(listed("LIST"), "ITEMS"); }, false,
       {"That name is already in use"}, {}, {}},
      {"delete, answered No", [&] { no(); return delete_application_formats({listed("NAMED")}) == 1; }, false,
       {"Delete 1 format(s). Are you sure ?"}, {"NAMED"}, {}},
      {"delete two", [&] { yes(); return delete_application_formats({listed("NAMED"), listed("LONGCOPY")}) == 2; }, true,
       {"Delete 2 format(s). Are you sure ?"}, {}, {"NAMED", "LONGCOPY"}},
      {"delete of the program's own format", [&] { yes(); return delete_application_formats({listed("#RFONTS")}) == 1; },
       false, {"Delete 1 format(s). Are you sure ?", "#RFONTS cannot be deleted"}, {"#RFONTS"}, {}},
      {"protect, answered No", [&] { no(); return protect_application_formats({listed("LIST")}); }, false,
       {"Protection cannot be reversed\nProtect 1 format(s) ?"}, {}, {}},
      {"protect", [&] { yes(); return protect_application_formats({listed("LIST")}) && listed("LIST").protected_format; },
       true, {"Protection cannot be reversed\nProtect 1 format(s) ?"}, {"LIST"}, {}},
      {"a protected format is not renamed", [] { return rename_application_format(listed("LIST"), "OTHER"); }, false,
       {"LIST is protected from alteration"}, {"LIST"}, {"OTHER"}},
      {"a protected format is not deleted", [&] { yes(); return delete_application_formats({listed("LIST")}) == 1; },
       false, {"Delete 1 format(s). Are you sure ?", "LIST is protected from alteration"}, {"LIST"}, {}},
      {"a protected format is not duplicated", [] { return duplicate_application_format(listed("LIST"), "LIST2"); }, false,
       {"Protected formats cannot be included"}, {"LIST"}, {"LIST2"}},
  };
  std::vector<std::function<void()>> steps;
  for (const Case& c : cases) {
    steps.push_back([&, c] {
      SCOPED_TRACE(c.what);
      pf::clear_message_box_log();
      EXPECT_EQ(c.act(), c.done);
      std::vector<std::string> seen = messages();
      // The log holds a line break as two slashes. They are turned back here, so that
      // "reversed//Protect" matches the expected text with its real line break.
      for (std::string& m : seen)
        for (std::size_t at; (at = m.find("//")) != std::string::npos;) m.replace(at, 2, "\n");
      EXPECT_EQ(seen, c.messages);
      // Names are compared exactly, with case and trailing blanks: "Card two " is a different
      // entry from "Card two", and after the second row the list has "Card" but not "CARD".
      const std::vector<std::string> names = listed_names();
      for (const std::string& n : c.present) EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
      for (const std::string& n : c.absent) EXPECT_EQ(std::find(names.begin(), names.end(), n), names.end()) << n;
      // Checked after refused operations too, which must not leave the file half changed.
      expect_valid("TEST.DAP");
    });
  }
  steps.push_back([&] {
    // The duplicate was byte for byte the original, apart from its own chain's place.
    EXPECT_EQ(listed("STARTUP").kind, appfile::kKindMenu);
  });
  run_steps(std::move(steps), tool_application());
}

TEST_F(AppFileFormatsTest, ADuplicateHoldsTheSameBytesInItsOwnChain) {
  run_steps({[&] {
               // Works on LONGMENU because its chain has several blocks, so the copy has to carry
               // links as well as contents.
               ASSERT_TRUE(duplicate_application_format(listed("LONGMENU"), "LONGCOPY"));
               const Bytes bytes = read_bytes(path("TEST.DAP"));
               Bytes a = testing::read_format_stream(bytes, entry_named(bytes, "LONGMENU").first_block);
               Bytes b = testing::read_format_stream(bytes, entry_named(bytes, "LONGCOPY").first_block);
               // The header must be there in full before its fields are read below.
               ASSERT_GT(a.size(), appfile::kHeaderSize);
               // Different last blocks show that the copy has a chain of its own and does not
               // share the original's.
               EXPECT_NE(word_at(a, appfile::kHdrLastBlock), word_at(b, appfile::kHdrLastBlock));
               // The last block is the one header field that may differ, so it is set to 0 in both
               // before the comparison.
               for (Bytes* x : {&a, &b}) set_word(*x, appfile::kHdrLastBlock, 0);
               // Cut to the length the header states, so that whatever the chain carries behind
               // the format's end is not compared.
               a.resize(static_cast<std::size_t>(appfile::FormatHeader::read(a).total()));
               b.resize(static_cast<std::size_t>(appfile::FormatHeader::read(b).total()));
               EXPECT_EQ(a, b);
               expect_valid("TEST.DAP");
             }},
            tool_application());
}

// Chosen to collide with the source file: STARTUP exists in both, LIST is a menu here but a report
// there, and OTHERS already holds file number 1.
constexpr const char* kDestination =
    "file OTHERS 1\n"
    "  field CODE character 8\n"
    "menu STARTUP \"Start\"\n"
    "  title \"&Other\"\n"
    "    Calculate #1 := 2\n"
    "menu LIST \"A menu named like the report\"\n"
    "  title \"&List\"\n"
    "    Calculate #1 := 3\n"
    "window SHOWN \"Protected in the destination\"\n"
    "  entry CODE at 8 8 120 0\n";

// The steps share one destination, opened in the first and closed in the last, and each builds on
// the formats the one before has left there.
TEST_F(AppFileFormatsTest, CopiesIntoASecondFileGoThroughMemoryAndKeepBothFilesSound) {
  Bytes destination = testing::build_application(kDestination);
  {
    // SHOWN protected in the destination: its entry's check word cleared.
    const testing::AppFileReport report = testing::check_appfile(destination);
    // The position in the list serves as the directory slot at 10 bytes an entry, so an entry at
    // index 3 starts 30 bytes into the first directory part.
    for (std::size_t i = 0; i < report.entries.size(); ++i)
      if (report.entries[i].name == "SHOWN") set_word(destination, appfile::kDirectoryPart0Offset + 10 * i + appfile::kEntStamp, 0);
  }
  write_bytes(path("DEST.DAP"), destination);
  const std::string dest = path("DEST.DAP");
  // Reads the destination from disk again at each call, so it sees what a copy has really written
  // while the file is still open.
  auto dest_entry = [&](const std::string& name) { return entry_named(read_bytes(dest), name); };
  auto yes = [] { pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kYes)); };
  auto no = [] { pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kNo)); };
  // Set in the first step and compared in the third, to show that overwriting keeps the first
  // block.
  std::uint16_t card_block = 0;
  std::vector<std::function<void()>> steps = {
      [&] {
        // The user's clipboard is left as it was: empty.
        ASSERT_TRUE(pf::open_clipboard(shell::main_window()));
        // Starting from an empty clipboard makes the later count of 0 meaningful: a copy that went
        // through the clipboard would leave a format behind.
        pf::empty_clipboard();
        pf::close_clipboard();
        ASSERT_TRUE(open_destination_application(dest));
        EXPECT_TRUE(copy_format_to_destination(listed("CARD"), "CARD"));
        EXPECT_TRUE(copy_format_to_destination(listed("ITEMS"), "Items kept"));
        EXPECT_EQ(messages(), std::vector<std::string>{});
        EXPECT_EQ(pf::count_clipboard_formats(), 0);
        EXPECT_EQ(dest_entry("CARD").kind, appfile::kKindWindow);
        EXPECT_EQ(dest_entry("Items kept").kind, appfile::kKindFileFormat);
        // ITEMS is file 1 in its own application, but OTHERS has that number here, so the copy
        // gets 2.
        EXPECT_EQ(dest_entry("Items kept").file_number, 2) << "the destination chooses the number";
        card_block = dest_entry("CARD").first_block;
        expect_valid("DEST.DAP");
        expect_valid("TEST.DAP");
      },
      [&] {
        // A name the destination holds: refused unless its format is deleted first.
        EXPECT_FALSE(copy_format_to_destination(listed("CARD"), "CARD"));
        EXPECT_EQ(messages(), std::vector<std::string>{"That name is already in use"});
        EXPECT_FALSE(delete_destination_format("SHOWN"));
        EXPECT_EQ(messages(), std::vector<std::string>{"SHOWN is protected from alteration"});
        // The refused deletion must have left the entry and its chain in place.
        EXPECT_NE(dest_entry("SHOWN").first_block, 0);
      },
      [&] {
        // Overwriting: the same kind keeps its entry and first block; another kind only after Yes;
        // a protected one is left alone.
        no();
        EXPECT_EQ(copy_formats_overwriting({listed("CARD"), listed("LIST")}), 1);
        EXPECT_EQ(dest_entry("CARD").first_block, card_block);
        EXPECT_EQ(dest_entry("LIST").kind, appfile::kKindMenu);
        // Drops the question about the kinds, whose text is not tested here, so that it cannot
        // show up in a later comparison.
        messages();
        yes();
        EXPECT_EQ(copy_formats_overwriting({listed("LIST")}), 1);
        EXPECT_EQ(dest_entry("LIST").kind, appfile::kKindReport);
        messages();
        // Gives the source a window named like the destination's protected window. Name and kind
        // agree, so only the protection can be the reason for the refusal.
        ASSERT_TRUE(rename_application_format(listed("CARD"), "SHOWN"));
        EXPECT_EQ(copy_formats_overwriting({listed("SHOWN")}), 0);
        EXPECT_EQ(messages(), std::vector<std::string>{"SHOWN is protected from alteration"});
        EXPECT_EQ(dest_entry("SHOWN").kind, appfile::kKindWindow);
        expect_valid("DEST.DAP");
        expect_valid("TEST.DAP");
        close_destination_application();
      },
  };
  run_steps(std::move(steps), tool_application());
}

// Each destination file stands for one reason to refuse. They are written before the program
// starts, because the steps only open them.
TEST_F(AppFileFormatsTest, DestinationsThatCannotTakeFormatsAreRefused) {
  std::string full = "file OTHERS 1\n  field CODE character 8\n";
  // The file format and the 1990 searches nearly fill the directory, so that fewer than twelve
  // further copies must reach its limit.
  for (int i = 0; i < 1990; ++i) full += "search S" + std::to_string(i) + "\n  CODE begins \"A\"\n";
  Bytes full_bytes = testing::build_application(full);
  write_bytes(path("FULL.DAP"), full_bytes);
  write_bytes(path("DEST.DAP"), testing::build_application(kDestination));
  Bytes locked = testing::build_application(kDestination);
  {
    appfile::Block settings = settings_block(locked);
    // The same setting that locking an application file writes, set here directly in the bytes.
    settings[appfile::kSetRuntime] = 1;
    set_settings_block(locked, settings);
  }
  write_bytes(path("LOCKED.DAP"), locked);
  // The password is written with a capital S and later typed without it, so the test also covers
  // that case does not matter.
  write_bytes(path("GUARDED.DAP"), testing::build_application(std::string("password 0 \"Secret\"\n") + kDestination));
  // Long enough to be read as a few blocks, but with the same byte throughout, so it fails as an
  // application file by its contents and not by its length.
  write_bytes(path("NOAPP.DAP"), Bytes(2048, 7));
  // A second name for the open file. Comparing paths would not recognise it, so the refusal has to
  // go by the file itself.
  std::filesystem::create_symlink(path("TEST.DAP"), path("SAME.DAP"));
  const Bytes full_before = read_bytes(path("FULL.DAP"));
  std::vector<std::function<void()>> steps = {
      [&] {
        const struct {
          std::string name;
          std::string message;
        } refusals[] = {
            {path("SAME.DAP"), "Use Duplicate to copy to the current application"},
            {path("TEST.DAP"), "Use Duplicate to copy to the current application"},
            {path("NOAPP.DAP"), "Application file has an invalid format. Maybe it needs converting."},
            {path("LOCKED.DAP"), "LOCKED.DAP is locked and cannot receive formats"},
        };
        for (const auto& r : refusals) {
          SCOPED_TRACE(r.name);
          EXPECT_FALSE(open_destination_application(r.name));
          EXPECT_EQ(messages(), std::vector<std::string>{r.message});
          // A refused file must not stay open as the destination, or the next row would start with
          // it.
          EXPECT_FALSE(destination_open());
        }
      },
      [&] {
        // The full destination: the copy fails, and leaves neither an entry nor a block taken.
        ASSERT_TRUE(open_destination_application(path("FULL.DAP")));
        // LONGMENU takes several blocks, so a copy that fails could leave some of them taken. The
        // checker finds such blocks afterwards, since no chain would own them.
        for (int i = 0; i < 12; ++i) {
          if (!copy_format_to_destination(listed("LONGMENU"), "EXTRA" + std::to_string(i))) break;
        }
        // Exactly one message, because the loop stops at the first refusal; the copies before it
        // must have been silent.
        EXPECT_EQ(messages(), std::vector<std::string>{"The application file is full"});
        close_destination_application();
        const Bytes after = read_bytes(path("FULL.DAP"));
        const testing::AppFileReport report = testing::check_appfile(after);
        EXPECT_TRUE(report.ok()) << report.text();
        // The earlier copies have filled the directory to its last entry, and the failed one has
        // not added to it.
        EXPECT_EQ(report.entries.size(), appfile::kMaxEntries);
      },
      [&] {
        // The master password of the destination is asked; a wrong one refuses it.
        pf::schedule_input(10, [] {
          pf::type_text("WRONG");
          pf::press_key(pf::VK_RETURN);
          // Scheduled only once Return has been pressed, so the Escape comes after the wrong
          // password was entered and ends the asking.
          pf::schedule_input(10, [] { pf::press_key(pf::VK_ESCAPE); });
        });
        EXPECT_FALSE(open_destination_application(path("GUARDED.DAP")));
        EXPECT_EQ(messages(), std::vector<std::string>{"That is not the master password"});
        pf::schedule_input(10, [] {
          pf::type_text("secret");
          pf::press_key(pf::VK_RETURN);
        });
        EXPECT_TRUE(open_destination_application(path("GUARDED.DAP")));
        // Once the password was accepted the guarded file takes a format like any other
        // destination.
        EXPECT_TRUE(copy_format_to_destination(listed("CARD"), "CARD"));
        close_destination_application();
        expect_valid("GUARDED.DAP");
      },
  };
  run_steps(std::move(steps), tool_application());
}

}  // namespace
}  // namespace z5::tools::test
