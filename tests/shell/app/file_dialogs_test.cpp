// The dialogs of the data file, the application file and the user's password, through the
// whole program and the test driver: a user picks or creates a data file, creates an
// application, logs in; and the names and password rules behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "core/datafile/connections.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "platform/os/sound.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listbox.h"
#include "platform/ui/test_driver.h"
#include "shell/app/file_dialogs.h"
#include "shell/app/passwords.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/appfile_checker.h"
#include "tests/support/datafile_checker.h"

namespace z5::shell::test {
namespace {

namespace sp = z5::support;

// The last line is the probe of many tests: variable() is 1 only when the start-up got past "Set
// main file", and stays 0 while a dialog holds it up or after a cancel.
constexpr const char* kShop =
    "file CUSTOMERS 1\n"
    "  field NAME character 20 index key 10\n"
    "menu STARTUP \"Start\"\n"
    "  title \"&Start\"\n"
    "    Set main file CUSTOMERS\n"
    "    Calculate #1 := 1\n";

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Looks at visible top-level windows only and compares the whole caption. 0 means there is none,
// so the tests use it both to find a dialog and to see that it has closed.
pf::WindowHandle dialog_titled(const std::string& caption) {
  for (const auto& w : pf::list_windows())
    if (w.depth == 0 && w.visible && w.text == caption) return w.hwnd;
  return 0;
}

std::string field(pf::WindowHandle dialog, std::uint16_t id) { return pf::get_dlg_item_text(dialog, id); }

// The default point lies near the control's top left corner: inside a button, and on the first
// line of a list box.
void click_control(pf::WindowHandle dialog, std::uint16_t id, pf::Point at = {5, 4}) {
  pf::click(pf::get_dlg_item(dialog, id), at);
}

// High byte first, the order of the data file's header: 00 00 00 12 in hex gives 18. The bytes are
// widened before the shift, since a top byte of 128 or more would not fit a signed int.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
// Low byte first, the order of the application file: 01 00 00 00 gives 1.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 3]} << 24);
}
// The shift and the "or" are done in int, hence the cast back. 80 00 in hex gives 128.
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The range is half open: from 4 to 8 checks bytes 4, 5, 6 and 7. The caller must keep "to" within
// the vector.
bool all_zero(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
  return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to),
                     [](std::uint8_t x) { return x == 0; });
}

// Adds access to an application's settings block in plain form, whether the file holds it
// scrambled or not.
class FileDialogsTest : public StartupTest {
 protected:
  // Changes the settings block (block 1, stored scrambled) of an application file.
  void change_settings(const std::string& path, const std::function<void(std::span<std::uint8_t, 512>)>& change) {
    std::vector<std::uint8_t> bytes;
    {
      // The stream lives in its own scope so that the file is closed before it is opened again
      // below, where opening for output empties it. All other blocks are written back from memory
      // unchanged.
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Block 1 covers bytes 512 to 1023, so the file must have at least 1024 bytes.
    std::span<std::uint8_t, 512> block(bytes.data() + 512, 512);
    // Asked once, before anything changes: afterwards block[0] holds its plain value and can no
    // longer tell how the file had it. The block goes back in the form it was found in.
    const bool scrambled = sp::settings_block_is_scrambled(block[0]);
    if (scrambled) sp::unscramble_settings_block(block);
    change(block);
    if (scrambled) sp::scramble_settings_block(block);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Works on a copy, so the file on disk stays as the program left it.
  std::vector<std::uint8_t> settings_block(const std::string& name) const {
    std::vector<std::uint8_t> bytes = file_bytes(name);
    std::vector<std::uint8_t> block(bytes.begin() + 512, bytes.begin() + 1024);
    if (sp::settings_block_is_scrambled(block[0])) sp::unscramble_settings_block(std::span<std::uint8_t, 512>(block.data(), 512));
    return block;
  }
};

// ---- Names ----

TEST(FileDialogNames, ApplicationNamesGetTheirExtension) {
  // Only a final .DAP, in either case, counts as the extension. "SALES.OLD" therefore keeps its
  // ending and gets .DAP after it, and the folders of a path are turned to upper case together
  // with the name.
  const struct {
    const char* typed;
    const char* name;
  } cases[] = {
      {"sales", "SALES.DAP"},
      {"SALES.DAP", "SALES.DAP"},
      {"Sales.dap", "SALES.DAP"},
      {"SALES.OLD", "SALES.OLD.DAP"},
      {"/tmp/shop/orders", "/TMP/SHOP/ORDERS.DAP"},
  };
  for (const auto& c : cases) EXPECT_EQ(complete_application_name(c.typed), c.name) << c.typed;
}

TEST(FileDialogNames, DataFileNamesAreCompletedOrRefused) {
  // A missing extension becomes .ZD1. One that is there is kept if it ends in 1, as XY1 does, and
  // refused otherwise, as ZD2, Z or a bare dot are. The dot in the folder MY.DATA is not taken for
  // an extension.
  const struct {
    const char* name;
    const char* completed;  // "" refused
  } cases[] = {
      {"ACCOUNTS", "ACCOUNTS.ZD1"},
      {"ACCOUNTS.ZD1", "ACCOUNTS.ZD1"},
      {"ACCOUNTS.ZD2", ""},
      {"ACCOUNTS.Z", ""},
      {"ACCOUNTS.", ""},
      {"ACCOUNTS.XY1", "ACCOUNTS.XY1"},
      {"/HOME/MY.DATA/ACCOUNTS", "/HOME/MY.DATA/ACCOUNTS.ZD1"},
  };
  for (const auto& c : cases) EXPECT_EQ(complete_data_file_name(c.name), c.completed) << c.name;
}

// ---- Passwords ----

class PasswordRules : public ::testing::Test {
 protected:
  // Has the shape a new application's modulus is checked for further down: the top four bits are 7
  // and the lowest bit is set.
  static constexpr std::uint32_t kModulus = 0x71234567;
  // The slot index is the user number, with 0 for the master. Users not listed keep an empty slot,
  // which is not the same as a slot with the hash of an empty password.
  PasswordTable table_with(const std::vector<std::pair<int, std::string>>& hashed) {
    PasswordTable t;
    t.stamp_modulus = kModulus;
    for (const auto& [user, text] : hashed) EXPECT_TRUE(hash_password(text, kModulus, user, t.slots[static_cast<std::size_t>(user)]));
    return t;
  }
  // Builds the older form of a slot: a length byte, then the characters, then zeros. "GUEST"
  // becomes 5, G, U, E, S, T. The text must not be longer than 15 characters, as the copy does not
  // check it.
  static PasswordSlot clear(const std::string& text) {
    PasswordSlot s{};
    s[0] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), s.begin() + 1);
    return s;
  }
};

TEST_F(PasswordRules, WhoAnEntryLogsInAs) {
  // An empty entry is the delicate case. With a master password set it logs in only a user whose
  // slot holds the hash of an empty text, like user 6; an empty slot is not enough, not even for
  // the restricted user 4. Without a master password it logs in the master, although user 3 has a
  // password.
  const struct {
    const char* what;
    std::vector<std::pair<int, std::string>> passwords;  // hashed
    std::vector<std::pair<int, std::uint16_t>> masks;
    const char* typed;
    int user;
  } cases[] = {
      {"the master's password", {{0, "BOSS"}, {1, "ANNA"}}, {}, "boss", kMasterUser},
      {"a user's password, typed in lower case", {{0, "BOSS"}, {1, "ANNA"}}, {}, "anna", 1},
      {"two users of one password: the lower number", {{0, "BOSS"}, {5, "SAME"}, {2, "SAME"}}, {}, "SAME", 2},
      {"the master and a user of one password: the master", {{0, "SAME"}, {3, "SAME"}}, {}, "SAME", kMasterUser},
      {"a wrong password", {{0, "BOSS"}, {1, "ANNA"}}, {}, "ANNE", kNoUser},
      {"an empty entry while users have no password", {{0, "BOSS"}}, {}, "", kNoUser},
      {"an empty entry while a restricted user has none", {{0, "BOSS"}}, {{4, 0x41}}, "", kNoUser},
      {"an empty entry the master allowed for user 6", {{0, "BOSS"}, {6, ""}}, {}, "", 6},
      {"an empty entry without a master password", {{3, "ANNA"}}, {}, "", kMasterUser},
      {"a password cut at 15 characters", {{0, "ABCDEFGHIJKLMNO"}}, {}, "abcdefghijklmnoXYZ", kMasterUser},
  };
  for (const auto& c : cases) {
    PasswordTable t = table_with(c.passwords);
    // The master has no mask, so the masks start with user 1: user 4 is at index 3.
    for (const auto& [user, mask] : c.masks) t.access_masks[static_cast<std::size_t>(user - 1)] = mask;
    // Starts as true so that the check below proves user_for_entry sets it to false itself when
    // the table is already hashed.
    bool rewritten = true;
    EXPECT_EQ(user_for_entry(t, c.typed, rewritten), c.user) << c.what;
    EXPECT_FALSE(rewritten) << c.what;
  }
}

TEST_F(PasswordRules, AnOlderFilesClearPasswordsAreCheckedOnceAndRewritten) {
  // Slots 0 and 1 are in clear text, and that alone makes the first check convert the table, even
  // though the entry typed is an empty one.
  PasswordTable t;
  t.stamp_modulus = kModulus;
  t.slots[0] = clear("SECRET");
  t.slots[1] = clear("GUEST");
  t.access_masks[1] = 0x41;  // user 2: no password, restricted by the master
  // user 3: no password, full access: an empty entry must not give it
  bool rewritten = false;
  // Differs from the hashed table above: in an older file the restricted user 2 may log in with an
  // empty entry. The rewriting must keep that right, which the third check after it confirms.
  EXPECT_EQ(user_for_entry(t, "", rewritten), 2);
  ASSERT_TRUE(rewritten);
  // Searches the raw bytes of all slots, not just the two that held the texts, so that a copy left
  // anywhere in the table is found.
  for (const PasswordSlot& s : t.slots) {
    const std::string bytes(s.begin(), s.end());
    EXPECT_EQ(bytes.find("SECRET"), std::string::npos);
    EXPECT_EQ(bytes.find("GUEST"), std::string::npos);
  }
  EXPECT_EQ(password_slot_state(t.slots[0]), PasswordSlotState::hashed);
  // User 3 had no password and no restriction; the slot stays empty instead of getting a hash, so
  // the empty entry goes on giving user 2.
  EXPECT_EQ(password_slot_state(t.slots[3]), PasswordSlotState::empty);
  EXPECT_EQ(user_for_entry(t, "secret", rewritten), kMasterUser);
  EXPECT_EQ(user_for_entry(t, "guest", rewritten), 1);
  EXPECT_EQ(user_for_entry(t, "", rewritten), 2);
  // The flag was true after the first call; false here shows that the later calls found nothing
  // more to convert.
  EXPECT_FALSE(rewritten);
}

TEST_F(PasswordRules, AHashNeverReadsAsNoPasswordOrClearText) {
  // The salt differs per user and application, so one password is kept differently.
  PasswordSlot a{}, b{}, c{};
  // a and b differ in the user only, a and c in the modulus only, so each of the two comparisons
  // tests one part of the salt.
  ASSERT_TRUE(hash_password("SAME", kModulus, 1, a));
  ASSERT_TRUE(hash_password("SAME", kModulus, 2, b));
  ASSERT_TRUE(hash_password("SAME", kModulus + 2, 1, c));
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  // Goes through the master and all users, because the salt changes the bytes for each of them.
  // The empty text is included: its hash must not look like an empty slot.
  for (int user = 0; user <= kLastUser; ++user) {
    for (const char* text : {"", "A", "SAME", "PASSWORD"}) {
      PasswordSlot s{};
      ASSERT_TRUE(hash_password(text, kModulus, user, s));
      EXPECT_EQ(password_slot_state(s), PasswordSlotState::hashed) << text << " " << user;
    }
  }
}

// ---- Through the program ----

TEST_F(FileDialogsTest, SetMainFileAsksForTheDataFileAndOpensTheOnePicked) {
  // Must exist before the program starts, so that the pattern typed in the first step has a file
  // to list.
  testing::write_empty_data_file(home.file("SHOP.ZD1"));
  std::string offered;
  std::string first_line;
  std::string picked;
  bool closed = false;
  // The steps run one after the other with the program handling input between them. A step
  // therefore types or clicks last, and what this led to is looked at in the next step.
  run_steps({[&] {
               const pf::WindowHandle d = dialog_titled("Change data files");
               ASSERT_NE(d, 0);
               // Read before typing, while the field still holds the program's own suggestion: the
               // application's path with .ZD1 for .DAP, in upper case.
               offered = field(d, 10);
               pf::save_screen(home.file("data-file-dialog.png"));
               // A name with a wildcard opens nothing: Enter fills the list with the matching
               // files and the dialog stays for the next step.
               pf::type_text(home.path().string() + "/*.zd1");
               pf::press_key(pf::VK_RETURN);
             },
             [&] {
               const pf::WindowHandle d = dialog_titled("Change data files");
               ASSERT_NE(d, 0);
               first_line = pf::list_box_text(pf::get_dlg_item(d, 20), 0);
               // The click lands on the list's first line and puts that name in the name field,
               // from where Enter opens it.
               click_control(d, 20);
             },
             [&] {
               const pf::WindowHandle d = dialog_titled("Change data files");
               ASSERT_NE(d, 0);
               picked = field(d, 10);
               pf::press_key(pf::VK_RETURN);
             },
             [&] {
               closed = dialog_titled("Change data files") == 0;
               // The start-up went on as soon as the file was open: the main file is set and the
               // line after it has run.
               EXPECT_EQ(datafile::main_file(), 1);
               EXPECT_EQ(variable(), 1);
             }},
            kShop);
  EXPECT_EQ(offered, upper(home.file("TEST.ZD1")));
  EXPECT_EQ(first_line, "SHOP.ZD1");
  EXPECT_EQ(picked, "SHOP.ZD1");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(shown().empty()) << shown().front();
  EXPECT_DATAFILE_VALID(home.file("SHOP.ZD1"));
}

TEST_F(FileDialogsTest, ARefusedNameBeepsAndCancelLeavesNoDataFile) {
  int beeps = 0;
  bool stayed = false;
  run_steps({[&] {
               // The count is never set back here, so the test compares with its value just before
               // the refused name is entered.
               beeps = pf::beep_count();
               pf::type_text("ACCOUNTS.ZD2");
               pf::press_key(pf::VK_RETURN);
             },
             [&] {
               EXPECT_EQ(pf::beep_count(), beeps + 1);
               // Noted before Escape is pressed, as the dialog must have stayed open through the
               // refusal.
               stayed = dialog_titled("Change data files") != 0;
               pf::press_key(pf::VK_ESCAPE);
             },
             [&] { EXPECT_EQ(dialog_titled("Change data files"), 0); }},
            kShop);
  EXPECT_TRUE(stayed);
  // After the cancel the start-up menu does not go on to its Calculate line.
  EXPECT_EQ(variable(), 0);
  EXPECT_FALSE(std::filesystem::exists(home.file("ACCOUNTS.ZD2")));
  ASSERT_FALSE(shown().empty());
  EXPECT_NE(shown().back().find("No data files have been selected"), std::string::npos) << shown().back();
}

TEST_F(FileDialogsTest, ANewDataFileIsMadeOpenedAndRememberedByTheApplication) {
  bool both_closed = false;
  run_steps({[&] {
               const pf::WindowHandle d = dialog_titled("Change data files");
               ASSERT_NE(d, 0);
               EXPECT_EQ(field(d, 22), "&Create new data files");
               // The button opens a second dialog on top of the first, which stays open behind it
               // until the new file is accepted.
               click_control(d, 22);
             },
             [&] {
               ASSERT_NE(dialog_titled("Name of new data file"), 0);
               // Typed in lower case and without an extension; the file expected on disk is
               // ACCOUNTS.ZD1.
               pf::type_text(home.path().string() + "/accounts");
               pf::press_key(pf::VK_RETURN);
             },
             [&] {
               // One accepted name has to close both dialogs, the one for the name and the one
               // that led to it.
               both_closed = dialog_titled("Name of new data file") == 0 && dialog_titled("Change data files") == 0;
               EXPECT_EQ(datafile::main_file(), 1);
             }},
            kShop);
  EXPECT_TRUE(both_closed);
  EXPECT_EQ(variable(), 1);
  EXPECT_TRUE(shown().empty()) << shown().front();
  ASSERT_TRUE(std::filesystem::exists(home.file("ACCOUNTS.ZD1")));
  EXPECT_DATAFILE_VALID(home.file("ACCOUNTS.ZD1"));
  // The application remembers it: the next start opens it without asking.
  reset_whole_program();
  // The second start should know only what is on the disk. The driver is started afresh and the
  // home folder set again before the run, so the data file can be found only through what TEST.DAP
  // remembers.
  pf::stop_test_driver();
  pf::start_test_driver();
  pf::set_zelpa_home_override(home.path().string());
  int asked = 0;
  // Adds 1 for a step that finds the dialog up, so 0 means the user was not asked.
  ASSERT_EQ(run({home.file("TEST.DAP")}, [&] { asked += dialog_titled("Change data files") != 0; }), 0);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(variable(), 1);
}

TEST_F(FileDialogsTest, ANewDataFileHoldsItsHeaderAndAnEmptyDirectory) {
  const std::string path = home.file("FRESH.ZD1");
  run_steps({[&] {
              // create_data_file writes through the first segment's slot, so the slot must be open
              // for writing before the call. It is closed again before the test reads the file's
              // bytes. All this happens while the start-up waits in its dialog, which Escape then
              // ends.
              ASSERT_TRUE(sp::open_file_slot(sp::kFirstSegmentSlot, path, sp::SlotOpen::kCreate, sp::DosAccess::kReadWrite));
              ASSERT_TRUE(create_data_file(path));
              sp::close_file_slot(sp::kFirstSegmentSlot);
              pf::press_key(pf::VK_ESCAPE);
            }},
            kShop);
  const std::vector<std::uint8_t> b = file_bytes("FRESH.ZD1");
  ASSERT_EQ(b.size(), 20u * 512u);
  // The file begins with a four-byte pointer to the directory; here it must lead to segment 1,
  // block 1, the block right after the header.
  const auto directory = testing::decode_pointer_for_check(std::span<const std::uint8_t>(b.data(), 4), false);
  EXPECT_EQ(directory.segment, 1);
  EXPECT_EQ(directory.block, 1u);
  EXPECT_EQ(directory.offset, 0);
  // Of the 20 blocks the header and the directory take two, which leaves 18 free, and block 2 is
  // the first one never used. The last two bytes of a block, 510 and 511, are its trailer, where
  // the kind tells the header (255) from the directory (254).
  const struct {
    const char* what;
    std::uint32_t value;
    std::uint32_t expected;
  } header[] = {
      {"free blocks", be32(b, 8), 18},
      {"segment 1 size", be32(b, 16), 20},
      {"segment 1 next never-used block", be32(b, 80), 2},
      {"pointer layout", b[464], 0},
      {"signature", b[465], '$'},
      {"trailer owner", b[510], 255},
      {"trailer kind", b[511], 255},
      {"directory trailer owner", b[512 + 510], 255},
      {"directory trailer kind", b[512 + 511], 254},
  };
  for (const auto& h : header) EXPECT_EQ(h.value, h.expected) << h.what;
  // These ranges are the gaps between the fields above, so together the checks cover the whole
  // file. Bytes 20 to 79 and 84 to 463 being zero means that no segment but the first is
  // described.
  EXPECT_TRUE(all_zero(b, 4, 8));
  EXPECT_TRUE(all_zero(b, 12, 16));
  EXPECT_TRUE(all_zero(b, 20, 80));
  EXPECT_TRUE(all_zero(b, 84, 464));
  EXPECT_TRUE(all_zero(b, 466, 510));
  EXPECT_TRUE(all_zero(b, 512, 512 + 510));
  EXPECT_TRUE(all_zero(b, 1024, b.size()));
  EXPECT_DATAFILE_VALID(path);
}

TEST_F(FileDialogsTest, ANewApplicationFileIsWrittenAsItsBlocksSay) {
  bool asked_name = false;
  run_steps({[&] {
               EventRecord record;
               // Sends the command directly instead of going through a menu; the dialog it opens
               // is looked for in the next step.
               dispatch_window_event(25, EventKind::command, record);
             },
             [&] {
               asked_name = dialog_titled("Name of new application") != 0;
               pf::type_text(home.path().string() + "/sales");
               pf::press_key(pf::VK_RETURN);
             },
             [&] {
               // This edition runs applications only: one without its STARTUP menu does not
               // open, and the dialog stays for another name.
               pf::press_key(pf::VK_ESCAPE);
             }},
            kShop);
  EXPECT_TRUE(asked_name);
  const std::vector<std::uint8_t> b = file_bytes("SALES.DAP");
  ASSERT_EQ(b.size(), 20u * 512u);
  // The directory can be read from the file's bytes as they are, but the settings have to come
  // from the unscrambled copy.
  const std::vector<std::uint8_t> s = settings_block("SALES.DAP");
  // Blocks 0 and 1 are in use, so 20 - 2 = 18 are free and 2 is the next never-used one. Of the
  // stamp modulus only the top four bits and the lowest bit are compared: any odd number from
  // 0x70000001 to 0x7FFFFFFF passes, for example 0x71234567.
  const struct {
    const char* what;
    std::uint32_t value;
    std::uint32_t expected;
  } fields[] = {
      {"directory level", b[0], 3},
      {"directory kind", b[1], 15},
      {"directory chain length", le16(b, 2), 1},
      {"directory last block", le16(b, 4), 0},
      {"directory part 0", le16(b, 6), 128},
      {"directory part 0 size", le32(b, 8), 0},
      {"directory part 1 size", le32(b, 12), 1},
      {"directory part 2 size", le32(b, 16), 0},
      {"directory part 3 size", le32(b, 20), 1},
      {"total blocks", le16(b, 24), 20},
      {"next never-used block", le16(b, 26), 2},
      {"free-chain head", le16(b, 28), 0},
      {"free blocks", le16(b, 30), 18},
      {"directory trailer kind", b[510], 15},
      {"directory trailer mark", b[511], 1},
      {"settings level", s[0], 3},
      {"settings kind", s[1], 14},
      {"settings chain length", le16(s, 2), 1},
      {"settings last block", le16(s, 4), 1},
      {"settings part 0", le16(s, 6), 192},
      {"settings part 0 size", le32(s, 8), 0},
      {"settings part 1 size", le32(s, 12), 1},
      {"settings part 2 size", le32(s, 16), 0},
      {"settings part 3 size", le32(s, 20), 1},
      {"stamp modulus bits", le32(s, 26) & 0xF0000001u, 0x70000001u},
      {"settings trailer kind", s[510], 14},
      {"settings trailer mark", s[511], 1},
  };
  for (const auto& f : fields) EXPECT_EQ(f.value, f.expected) << f.what;
  EXPECT_TRUE(all_zero(b, 32, 510));
  EXPECT_TRUE(all_zero(s, 24, 26));
  EXPECT_TRUE(all_zero(s, 30, 510));  // no access masks, no passwords
  // Nothing is written to the 18 free blocks, so everything from byte 1024 on is zero.
  EXPECT_TRUE(all_zero(b, 1024, b.size()));
  // The checker reads the settings block as the builder writes it, unscrambled.
  std::vector<std::uint8_t> plain = b;
  // Only block 1 is replaced, in a copy; the checker then sees the rest just as it is on the disk.
  std::copy(s.begin(), s.end(), plain.begin() + 512);
  const auto report = testing::check_appfile(plain);
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(report.total_blocks, 20);
}

TEST_F(FileDialogsTest, TheFileMenuOpensTheChoosers) {
  // The two choosers differ after Escape: the application is already closed when "Select
  // application" asks, while "Change data files" leaves it open.
  const struct {
    int item;  // in the File menu
    const char* caption;
    bool application_after_cancel;  // choosing another application closes this one first
  } cases[] = {
      {0, "Select application", false},
      {3, "Change data files", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    bool asked = false;
    bool open_after = true;
    run_steps({[&] { click_title_then_item(0, c.item); },
               [&] {
                 asked = dialog_titled(c.caption) != 0;
                 pf::press_key(pf::VK_ESCAPE);
               },
               [&] { open_after = appfile::application_open(); }},
              "menu STARTUP \"Start\"\n  title \"&Start\"\n    Calculate #1 := 1\n");
    EXPECT_TRUE(asked);
    EXPECT_EQ(open_after, c.application_after_cancel);
    // Both cases start a whole program inside one test, so the state of the first must be cleared
    // before the second starts.
    reset_whole_program();
    pf::stop_test_driver();
    pf::start_test_driver();
    pf::set_zelpa_home_override(home.path().string());
  }
}

// Adds an application whose start-up has to ask for a password, with one slot in the hashed and
// one in the clear form.
class PasswordDialogTest : public FileDialogsTest {
 protected:
  // The shop with a master password and a user of an older file's clear-text password.
  std::string shop_with_passwords() {
    const std::string path = application(
        "menu STARTUP \"Start\"\n"
        "  title \"&Start\"\n"
        "    Calculate #1 := 1\n");
    change_settings(path, [](std::span<std::uint8_t, 512> block) {
      // The hash depends on the application's own modulus, which bytes 26 to 29 hold with the low
      // byte first. With another value the master's password would not be recognised.
      const std::uint32_t modulus = block[26] | (std::uint32_t{block[27]} << 8) | (std::uint32_t{block[28]} << 16) |
                                    (std::uint32_t{block[29]} << 24);
      PasswordSlot master{};
      ASSERT_TRUE(hash_password("SECRET", modulus, 0, master));
      // The slots start at byte 48 and take 16 bytes each: the master's is 48 to 63 and user 1's
      // begins at 64.
      std::copy(master.begin(), master.end(), block.begin() + 48);
      const std::string guest = "GUEST";
      // User 1 gets the clear form: the length 5 at byte 64 and the five letters at 65 to 69.
      block[64] = static_cast<std::uint8_t>(guest.size());
      std::copy(guest.begin(), guest.end(), block.begin() + 65);
    });
    return path;
  }
};

TEST_F(PasswordDialogTest, WrongPasswordsBeepAndTheRightOneLogsIn) {
  const std::string app = shop_with_passwords();
  int beeps = 0;
  std::vector<bool> stayed;
  std::vector<std::function<void()>> steps;
  // The first step only enters a wrong password; whether the dialog stayed is noted by the step
  // after it.
  steps.push_back([&] {
    ASSERT_NE(dialog_titled("Change user password"), 0);
    beeps = pf::beep_count();
    pf::type_text("wrong");
    pf::press_key(pf::VK_RETURN);
  });
  // Both steps first record the outcome of the attempt before them and then enter the next wrong
  // password. With the step that follows the loop this gives three entries in stayed for three
  // refusals.
  for (int attempt = 2; attempt <= 3; ++attempt) {
    steps.push_back([&] {
      stayed.push_back(dialog_titled("Change user password") != 0);
      pf::type_text("nope");
      pf::press_key(pf::VK_RETURN);
    });
  }
  steps.push_back([&] {
    stayed.push_back(dialog_titled("Change user password") != 0);
    // One beep for "wrong" and two for "nope".
    EXPECT_EQ(pf::beep_count(), beeps + 3);
    EXPECT_EQ(variable(), 0);  // the start-up waits for the password
    // Typed in lower case while the slot holds "GUEST". Refused entries do not block a later right
    // one.
    pf::type_text("guest");
    pf::save_screen(home.file("password-dialog.png"));
    pf::press_key(pf::VK_RETURN);
  });
  steps.push_back([&] {
    EXPECT_EQ(dialog_titled("Change user password"), 0);
    // User 1 and not the master: the login follows the slot that matched.
    EXPECT_EQ(current_user(), 1);
  });
  run_steps_on(steps, app);
  EXPECT_EQ(stayed, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(variable(), 1);
  // The clear password was checked once and is kept as a hash from now on.
  const std::vector<std::uint8_t> s = settings_block("TEST.DAP");
  // Nine slots of 16 bytes, the master and eight users, bytes 48 to 191. Searching them as one
  // string also finds a text that lies across two slots.
  const std::string slots(s.begin() + 48, s.begin() + 48 + 9 * 16);
  EXPECT_EQ(slots.find("GUEST"), std::string::npos);
  EXPECT_EQ(slots.find("SECRET"), std::string::npos);
  // A clear password starts with its length, at most 15, so a first byte of 16 or more marks a
  // hash.
  EXPECT_GE(s[64], 16);
}

// Without a login the user stays kNoUser and the start-up menu's Calculate line does not run,
// which leaves the variable at 0.
TEST_F(PasswordDialogTest, CancelWithoutAPasswordEndsTheStartUp) {
  const std::string app = shop_with_passwords();
  run_steps_on({[&] {
               ASSERT_NE(dialog_titled("Change user password"), 0);
               pf::press_key(pf::VK_ESCAPE);
             },
             [&] {
               EXPECT_EQ(dialog_titled("Change user password"), 0);
               EXPECT_EQ(current_user(), kNoUser);
             }},
            app);
  EXPECT_EQ(variable(), 0);
}

}  // namespace
}  // namespace z5::shell::test
