// Opening and closing an application on real files: the checks of block 0 and the settings
// format, the configuration formats, the STARTUP menu, the keys held, the bound application's
// companion file shared by two processes, and the settings record of "zelpa5.inf".
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/appfile/application.h"
#include "core/appfile/block_device.h"
#include "core/appfile/charmap.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/appfile/support_device.h"
#include "core/appfile/tools_services.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/numbers.h"
#include "core/support/support_state.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "platform/os/env.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/platform_state.h"
#include "builder/appfile_builder.h"
#include "tests/support/app_journal_maker.h"
#include "tests/support/appfile_checker.h"
#include "tests/support/fatal.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "tests/support/workstation.h"

namespace z5::appfile::test {
namespace {

namespace fs = std::filesystem;
namespace pf = z5::platform;
using z5::testing::AppFileBuilder;
using z5::testing::BuiltFormat;

// A missing file and an empty one both come back as an empty vector, since the stream reports its
// end at once in either case. A test that must tell them apart asks fs::exists; count() relies on
// the empty result for a companion that is not there.
std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncation matters because the cases rewrite the same path again and again: a shorter content
// must not keep the tail of a longer one. An empty vector leaves a file of length zero, which the
// journal case "created and never written" needs.
void write_all(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Low byte first, read without a bounds check, so at + 1 must lie within the vector. Bytes 0xF8,
// 0x01 give 0xF8 + 0x100 = 504, the part 0 offset of a stored font table.
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
// The top byte is widened to unsigned before its shift: a byte of 0x80 or more, promoted to int,
// would otherwise be shifted into the sign bit.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The smallest format that passes as a startup menu: kind menu and one unnamed object with word 0
// and three data bytes. The tests use the same shape under other names to get a file without
// "STARTUP" or an entry of the wrong kind.
BuiltFormat menu(const std::string& name) {
  BuiltFormat f;
  f.name = name;
  f.kind = kKindMenu;
  f.objects.push_back(z5::testing::BuiltObject{"", 0, {1, 2, 3}});
  return f;
}

// A configuration format laid out as the opening makes one: its data between offset 24 and
// part 0, which is empty.
BuiltFormat configuration(const std::string& name, std::uint8_t kind, std::vector<std::uint8_t> data) {
  BuiltFormat f;
  f.name = name;
  f.kind = kind;
  f.level = 3;
  // Part 0 begins right behind the data, so the offset tells how much data there is: 480 bytes of
  // fonts give 504, a map of 256 gives 280, and 100 bytes give 124, which the opening must
  // recognise as too short. The size has to be taken before the move below empties the vector.
  f.part0_offset = static_cast<std::uint16_t>(24 + data.size());
  f.header_area = std::move(data);
  return f;
}

// A font entry as stored: face length-prefixed in 28 bytes, point size, pitch and family.
void put_font(std::vector<std::uint8_t>& table, int entry, const std::string& face, std::uint8_t points, std::uint8_t pitch) {
  // Entries are 30 bytes apart, so entry 5 starts at 150 and sixteen entries fill the 480 bytes of
  // a table. The table must already have room for the entry; nothing here enlarges it.
  const std::size_t at = 30 * static_cast<std::size_t>(entry);
  // Clearing the entire entry first keeps the bytes behind a short face at zero, which the byte
  // for byte comparisons need when an entry is overwritten. "Helv" at 10 points becomes 4, the
  // four letters, zeros up to byte 27, then 10 and the pitch byte. A face may have at most 27
  // characters, or it runs into the point size.
  std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(at), 30, 0);
  table[at] = static_cast<std::uint8_t>(face.size());
  std::copy(face.begin(), face.end(), table.begin() + static_cast<std::ptrdiff_t>(at + 1));
  table[at + 28] = points;
  table[at + 29] = pitch;
}

// "#COLORS" as laid out in part 0: the number of colours, then colours 1, 2, ... 4 bytes each.
std::vector<std::uint8_t> colour_table(std::uint16_t count, int stored) {
  // The count and the number of colours really stored are separate arguments, so a table can claim
  // more than it holds: colour_table(15, 7) says 15 but is 2 + 7 * 4 = 30 bytes long.
  std::vector<std::uint8_t> part0 = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
  for (int n = 1; n <= stored; ++n) part0.insert(part0.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(2 * n), 7, 0});
  return part0;
}
// The value colour_table's entry n has when read low byte first; the two must change together.
// Colour 3 is stored as 3, 6, 7, 0 and reads as 0x00070603.
std::uint32_t stored_colour(int n) { return static_cast<std::uint32_t>(n) | (2u * n) << 8 | 7u << 16; }

// Gives the texts in the order of the log, so a test can compare the complete list and notice a
// second message as well as a missing or wrong one.
std::vector<std::string> shown_texts() {
  std::vector<std::string> out;
  for (const auto& r : pf::message_box_log()) out.push_back(r.text);
  return out;
}

// What opening and closing asked of the layers above, in order.
z5::testing::FakeApplicationLayers& layers() { return z5::testing::test_services().application; }
// This is the live list and not a copy: a later opening or closing adds to it. A test that wants
// just the calls of one step clears layers().calls before that step.
const std::vector<std::string>& calls() { return layers().calls; }
bool logged(const std::string& call) { return layers().called(call); }

// The modules under test keep their state in globals, so this is what makes one opening
// independent of the one before. SetUp and TearDown run it, and so do the loops at the start of
// each turn; a turn that needs the test's own home folder sets that again afterwards.
void reset_everything() {
  support::reset_support_state();
  // The message boxes the failures show: the window system is reset apart from core.
  pf::reset_platform_state();
  reset_appfile_state();
  reset_charmap_state();
  reset_application_state();
  reset_tools_services();
  set_app_block_device(nullptr);
  set_application_file_slot(0);
  install_appfile_hooks();
  // Assigning a new object empties the call log and returns the keys, the permission and the other
  // scripted answers to their defaults. Whatever a test wants the layers to answer must therefore
  // be set after the reset.
  layers() = z5::testing::FakeApplicationLayers{};
}

// Runs each test on real files with fresh globals. The application lies in dir_ and the settings
// file is looked for in home_; they are kept apart so that a test can require dir_ to stay empty
// or compare its files without a settings file getting in the way.
class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_everything();
    // Has to follow the reset. It points the search for "zelpa5.inf" at a temporary folder, so the
    // settings of whoever runs the tests are neither read nor overwritten.
    pf::set_zelpa_home_override(home_.path().string());
  }
  // Googletest calls this even when an ASSERT has left the test early, and before the temporary
  // folders are destroyed, so an application left open by a failed test does not reach the next
  // one.
  void TearDown() override { reset_everything(); }

  // Writes the application with the engine's stamps and gives its path.
  std::string write_app(AppFileBuilder& b, const std::string& name = "APP.DAP") {
    // The stamp function must be set before the file is written. The engine's own function is used
    // so that formats from the builder and formats added later by the opening carry stamps made by
    // the same rule.
    b.set_stamp_function([](std::uint16_t block) { return format_alteration_stamp(block); });
    const std::string path = dir_.file(name);
    b.write(path);
    return path;
  }
  // The format stream of the entry named `name` in the file at `path`; empty when absent.
  std::vector<std::uint8_t> stream_of(const std::string& path, const std::string& name, std::uint8_t* kind = nullptr) {
    // Reads the file again from disk and finds the entry with the checker and the test's stream
    // reader, not with the directory code under test, so a mistake there cannot hide itself.
    // `kind` is written only when the entry is found, so callers start it at 0.
    const auto bytes = read_all(path);
    const auto report = z5::testing::check_appfile(std::span<const std::uint8_t>(bytes));
    for (const auto& e : report.entries) {
      if (e.name != name) continue;
      if (kind) *kind = e.kind;
      return z5::testing::read_format_stream(bytes, e.first_block);
    }
    return {};
  }

  z5::testing::TempDir dir_;
  z5::testing::TempDir home_;
};

// ---- Opening and closing ----

TEST_F(ApplicationTest, OpensInstallsStartupMenuAndCloses) {
  AppFileBuilder b;
  const std::size_t startup = b.add(menu("STARTUP"));
  b.add(menu("OTHER"));
  // An arbitrary value that is easy to recognise: finding it in stamp_modulus() after the opening
  // shows that the number came out of the settings format of this file.
  b.set_stamp_modulus(4711);
  const std::string path = write_app(b);

  ASSERT_TRUE(open_application(path)) << ::testing::PrintToString(shown_texts());
  EXPECT_TRUE(application_open());
  EXPECT_TRUE(pf::message_box_log().empty());
  EXPECT_EQ(stamp_modulus(), 4711u);
  EXPECT_TRUE(open_application_info().runtime);
  EXPECT_FALSE(open_application_info().password_asked);
  const std::string first = std::to_string(b.first_block(startup));
  // The flags and lists are fresh before the keys choose the mode; the file table is built
  // before the menu's procedure is pushed.
  EXPECT_EQ(calls(), (std::vector<std::string>{"reset_shell_flags", "reset_lists", "keys_held", "load_file_slots",
                                               "install_menu 1 " + first, "push_procedure_level 6000 " + first}));
  EXPECT_FALSE(support::application_semaphore_held());

  // Enlarges the text block on purpose. Without this the check after closing would hold even if
  // closing did not bring the block back to its starting size.
  support::reserve_text_block(9000);
  // Drops the calls of the opening, so the exact list compared below covers the closing alone.
  layers().calls.clear();
  close_application(false);
  EXPECT_FALSE(application_open());
  EXPECT_EQ(support::slot_handle(0), 0);
  // The data files close before their semaphores go and the lists' lines are freed; the file
  // table goes before the menus and the procedure stack.
  EXPECT_EQ(calls(), (std::vector<std::string>{"reset_all_channels", "close_report_destination",
                                               "unload_all_external_routines", "close_all_remote_channels",
                                               "free_all_transfer_buffers", "close_data_files",
                                               "release_record_semaphores", "free_list_blocks",
                                               "drop_file_control_blocks", "clear_menus_and_procedures",
                                               "remove_installed_menu_items", "set_main_title Zelpa 5",
                                               "restore_about_menu"}));
  EXPECT_EQ(support::text_block_reserved(), support::kTextBlockStartSize);
  EXPECT_APPFILE_VALID(fs::path(path));
}

TEST_F(ApplicationTest, PasswordAskedPushesThePasswordLevelAfterTheStartupMenu) {
  AppFileBuilder b;
  b.add(menu("STARTUP"));
  // The password at 48 is stored as a length and its characters. It is number 0, and a non-empty
  // one is what makes the opening ask; the passwords of the users follow at steps of 16 bytes.
  b.set_settings_bytes(48, {3, 'A', 'B', 'C'});
  const std::string path = write_app(b);
  ASSERT_TRUE(open_application(path));
  EXPECT_TRUE(open_application_info().password_asked);
  const auto& log = calls();
  // No separate check that the menu's call was found is needed: a failed search gives end(), which
  // cannot lie before password_at, so the comparison below would fail.
  const auto menu_at = std::find_if(log.begin(), log.end(), [](const std::string& s) { return s.rfind("push_procedure_level 6000", 0) == 0; });
  const auto password_at = std::find(log.begin(), log.end(), "push_procedure_level 32 0");
  ASSERT_NE(password_at, log.end());
  EXPECT_LT(menu_at, password_at);  // last pushed runs first: the password before STARTUP
  close_application(false);
}

// One way for an opening to fail. `build` fills the application, `damage` edits the bytes of the
// written file and may be null, and `message` is the one text expected. The split lets a case
// change bytes that the builder would write correctly.
struct OpenFailure {
  const char* what;
  std::function<void(AppFileBuilder&)> build;
  std::function<void(std::vector<std::uint8_t>&)> damage;
  const char* message;
};

TEST_F(ApplicationTest, FailuresShowTheirMessageAndReleaseEverything) {
  const OpenFailure cases[] = {
      {"block 0 starts 3, 14", [](AppFileBuilder& b) { b.add(menu("STARTUP")); },
       [](std::vector<std::uint8_t>& f) { f[1] = 14; },
       "Application file has an invalid format. Maybe it needs converting."},
      {"block 0 starts 2, 15", [](AppFileBuilder& b) { b.add(menu("STARTUP")); },
       [](std::vector<std::uint8_t>& f) { f[0] = 2; },
       "Application file has an invalid format. Maybe it needs converting."},
      {"settings word 6 is 191", [](AppFileBuilder& b) { b.add(menu("STARTUP")); b.set_settings_bytes(6, {191, 0}); },
       nullptr, "Application file has an invalid format. Maybe it needs converting."},
      {"no STARTUP menu", [](AppFileBuilder& b) { b.add(menu("OTHER")); }, nullptr,
       "No startup menu within application file"},
      {"STARTUP is not a menu", [](AppFileBuilder& b) { b.add_sized("STARTUP", kKindWindow, 40); }, nullptr,
       "No startup menu within application file"},
      {"#WFONTS of another kind", [](AppFileBuilder& b) { b.add(menu("STARTUP")); b.add(menu("#WFONTS")); }, nullptr,
       "No room for configuration information in the application file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_everything();
    pf::set_zelpa_home_override(home_.path().string());
    // Switched on before the opening so that the failure is met as on a shared application, where
    // a semaphore left held would keep other workstations out.
    support::set_dos_multi_user_mode(true);
    AppFileBuilder b;
    c.build(b);
    const std::string path = write_app(b);
    // The edit comes after writing and goes straight to the file, since block 0 as the builder
    // writes it is in order. The cases change byte 0 or byte 1, the two that open the block.
    if (c.damage) {
      auto bytes = read_all(path);
      c.damage(bytes);
      write_all(path, bytes);
    }
    EXPECT_FALSE(open_application(path));
    EXPECT_FALSE(application_open());
    // Compares the full list, so exactly one message box is allowed: a failure reported at two
    // levels would show up here.
    EXPECT_EQ(shown_texts(), std::vector<std::string>{c.message});
    ASSERT_FALSE(pf::message_box_log().empty());
    EXPECT_TRUE(pf::message_box_log()[0].system_modal);
    EXPECT_FALSE(support::application_semaphore_held());
    EXPECT_EQ(support::slot_handle(0), 0);
    // A refused opening has to stop before the data files' table is loaded; otherwise there would
    // be more to undo than slot 0 and the semaphore.
    EXPECT_FALSE(logged("load_file_slots"));
    // The checker can be asked only where the test did not break the file itself. In those cases
    // the refusal must leave a sound file, even if the opening had begun to look for or add
    // configuration formats.
    if (!c.damage) {
      EXPECT_APPFILE_VALID(fs::path(path));
    }
  }
}

TEST_F(ApplicationTest, AJournalACrashLeftIsRolledBackOnOpeningOrRefusedWithTheFileUntouched) {
  AppFileBuilder b;
  b.add(menu("STARTUP"));
  // 3 * 508 = 1524 bytes do not fit into two blocks of 512, so this format has a chain of several
  // blocks. The journals below can then cover block 0 and two blocks further on, instead of one
  // single write.
  const std::size_t other = b.add_sized("OTHER", kKindMenu, 3 * 508);
  const std::string path = write_app(b);
  const std::vector<std::uint8_t> before = read_all(path);
  const auto o = b.first_block(other);
  const std::vector<std::uint16_t> touched{0, o, static_cast<std::uint16_t>(o + 1)};
  const std::string journal = path + "-journal";

  // What an opening of the file as it was leaves (the opening adds the font tables).
  const std::string reference_path = dir_.file("REF.DAP");
  // The reference is opened under another name with no journal beside it. A rolled-back file must
  // end up with the same bytes, so the comparison covers both the rollback and the normal opening
  // that follows it.
  write_all(reference_path, before);
  ASSERT_TRUE(open_application(reference_path)) << ::testing::PrintToString(shown_texts());
  close_application(false);
  const std::vector<std::uint8_t> reference = read_all(reference_path);

  using z5::testing::AppJournalSpec;
  using z5::testing::half_written;
  using z5::testing::make_app_journal;
  // A growth cut off halfway: block 0 is half written and three blocks of 0x77 hang on the end.
  // Its journal gives the earlier length, before.size() / 512 blocks, so putting block 0 back is
  // not enough; the file must be shortened too.
  std::vector<std::uint8_t> grown = half_written(before, {0});
  grown.resize(grown.size() + 3 * 512, 0x77);
  std::vector<std::uint8_t> bad_entry = make_app_journal(before, {"APP.DAP", touched});
  // Flipping a bit changes the byte whatever it held, where storing a fixed value might happen to
  // write what is already there. One journal is altered in an entry and the other in its header,
  // with everything else left as made.
  bad_entry[32 + 100] ^= 1;
  std::vector<std::uint8_t> bad_header = make_app_journal(before, {"APP.DAP", touched});
  bad_header[3] ^= 1;
  // `file` and `journal` are the bytes found on disk at the start, and `opens` says whether the
  // opening must succeed. An empty journal still makes a file.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    std::vector<std::uint8_t> journal;
    bool opens;
  };
  // The first four journals can be dealt with and the application opens; the last four must be
  // refused. In the refused cases the file is half written, and it has to stay that way: neither a
  // partial rollback nor a deleted journal is acceptable.
  const Case cases[] = {
      {"committed: the blocks half written are put back", half_written(before, touched),
       make_app_journal(before, {"APP.DAP", touched}), true},
      {"committed after a growth: the file is cut back", grown,
       make_app_journal(before, {"APP.DAP", {0}, true, static_cast<std::uint32_t>(before.size() / 512)}), true},
      {"no commit mark: the file was never touched", before, make_app_journal(before, {"APP.DAP", touched, false}), true},
      {"created and never written", before, {}, true},
      {"another file's", half_written(before, touched), make_app_journal(before, {"OTHER.DAP", touched}), false},
      {"a data file's", half_written(before, touched),
       make_app_journal(before, {"APP.DAP", touched, true, 0, support::JournalKind::kDataFile}), false},
      {"an entry damaged", half_written(before, touched), bad_entry, false},
      {"the header damaged beside a mark", half_written(before, touched), bad_header, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_everything();
    write_all(path, c.file);
    write_all(journal, c.journal);
    const bool opened = open_application(path);
    EXPECT_EQ(opened, c.opens) << ::testing::PrintToString(shown_texts());
    // Closing comes before the comparison below because the reference was also read after a close.
    // The condition keeps a refused case from closing an application that was not opened.
    if (application_open()) close_application(false);
    if (c.opens) {
      // Two results together: the file equals the one that had no crash, and the journal is gone,
      // so a later opening cannot roll back newer changes.
      EXPECT_EQ(read_all(path), reference);
      EXPECT_FALSE(fs::exists(journal));
    } else {
      // Refused with a message; neither the file nor the journal is written.
      ASSERT_EQ(shown_texts().size(), 1u);
      EXPECT_EQ(shown_texts()[0], "Application format damaged (bad header block)");
      EXPECT_EQ(read_all(path), c.file);
      EXPECT_EQ(read_all(journal), c.journal);
    }
    EXPECT_FALSE(support::application_semaphore_held());
  }
}

TEST_F(ApplicationTest, AMissingFileIsNeverCreated) {
  const std::string path = dir_.file("NOPE.DAP");
  EXPECT_FALSE(open_application(path));
  // Checking the path alone would miss a journal or another helper file left under a different
  // name, hence the look at the entire folder as well.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  ASSERT_EQ(shown_texts().size(), 1u);
  // rfind with start position 0 tests for a prefix. The rest of the message is left open, and the
  // text is printed if the prefix differs.
  EXPECT_EQ(shown_texts()[0].rfind("Unable to find ", 0), 0u) << shown_texts()[0];
}

TEST_F(ApplicationTest, ADamagedConfigurationFormatIsFatalAndReleasesTheSemaphore) {
  AppFileBuilder b;
  b.add(menu("STARTUP"));
  b.add(configuration("#WFONTS", kKindTable, std::vector<std::uint8_t>(100, 1)));  // far short of 480
  const std::string path = write_app(b);
  support::set_dos_multi_user_mode(true);
  // Slot 0 is opened by hand because the test calls open_application_file directly and skips what
  // open_application does before it. Multi-user mode is on for the check that the fatal error does
  // not leave the semaphore held.
  ASSERT_TRUE(support::open_file_slot(0, path, support::SlotOpen::kExisting, support::DosAccess::kReadWrite));
  EXPECT_EQ(z5::testing::fatal_number([] { open_application_file(); }), 1056);
  EXPECT_FALSE(support::application_semaphore_held());
  EXPECT_FALSE(application_open());
}

TEST_F(ApplicationTest, AnApplicationThatTurnsOutDamagedWhileItOpensIsNotWrittenTo) {
  // Each application lacks its font tables (and "#MACMAP" where it uses a map of its own), so an
  // opening that got through would add them; each is damaged further on, or cannot open.
  struct Case {
    const char* what;
    std::function<void(AppFileBuilder&)> build;
    const char* damaged;  // the format whose first block is damaged (nullptr: none)
    std::function<void(std::vector<std::uint8_t>&, std::size_t first)> damage;
  };
  const auto part0_too_long = [](std::vector<std::uint8_t>& f, std::size_t first) {
    // The size of part 0 is a 32-bit number at byte 8 of the format's header, low byte first, and
    // this sets its third byte: 0x40 * 65536 = 4,194,304. The header lies at the start of the
    // first block, hence first * 512.
    f[first * 512 + 8 + 2] = 0x40;  // part 0 of 4 MB, far beyond the chain
  };
  // Declared before the cases because one builder function captures it by reference; it must live
  // until the loop has run that function.
  BuiltFormat colours;
  colours.name = "#COLORS";
  colours.kind = kKindTable;
  colours.part0 = colour_table(15, 15);
  const Case cases[] = {
      {"#RFONTS cut short, #WFONTS missing",
       [](AppFileBuilder& b) {
         b.add(menu("STARTUP"));
         b.add(configuration("#RFONTS", kKindTable, std::vector<std::uint8_t>(100, 1)));
       },
       nullptr, nullptr},
      {"#COLORS beyond its chain",
       [&](AppFileBuilder& b) {
         b.add(menu("STARTUP"));
         b.add(colours);
       },
       "#COLORS", part0_too_long},
      {"STARTUP beyond its chain", [](AppFileBuilder& b) { b.add(menu("STARTUP")); }, "STARTUP", part0_too_long},
      {"#MACMAP cut short",
       [](AppFileBuilder& b) {
         // Makes the application use a Macintosh map of its own. Without the option "#MACMAP" is
         // not looked at, and its 10 bytes in place of 256 would go unnoticed.
         b.set_options(0, 1);
         b.add(menu("STARTUP"));
         b.add(configuration("#MACMAP", kKindMacMap, std::vector<std::uint8_t>(10, 1)));
       },
       nullptr, nullptr},
      {"no STARTUP menu", [](AppFileBuilder& b) { b.add(menu("OTHER")); }, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_everything();
    pf::set_zelpa_home_override(home_.path().string());
    AppFileBuilder b;
    c.build(b);
    const std::string path = write_app(b);
    if (c.damaged) {
      // The checker runs on the bytes while they are still sound, to learn where the named format
      // begins. After the damage its chain could no longer be followed reliably, so the report is
      // made first and the bytes are changed from it.
      auto bytes = read_all(path);
      const auto report = z5::testing::check_appfile(std::span<const std::uint8_t>(bytes));
      for (const auto& e : report.entries) {
        if (e.name == c.damaged) c.damage(bytes, e.first_block);
      }
      write_all(path, bytes);
    }
    // Taken after the deliberate damage, so the later comparison shows only what the opening
    // itself wrote.
    const std::vector<std::uint8_t> before = read_all(path);
    make_fresh_settings_record();
    // Gives the record a last application that is known and differs from APP. If the opening noted
    // the new name before it was sure of the file, the comparison with record_before would fail.
    support::write_stored_text(std::span<std::uint8_t>(settings_record()).subspan(kRecLastApplication, kRecLastApplicationSize), "EARLIER");
    const SettingsRecord record_before = settings_record();

    // Starts as true because a fatal error leaves the lambda before the assignment. The case then
    // counts as failed through `fatal`, while an ordinary refusal shows as opened == false; a
    // normal success meets neither condition.
    bool opened = true;
    const int fatal = z5::testing::fatal_number([&] { opened = open_application(path); });
    EXPECT_TRUE(fatal != 0 || !opened);
    // A fatal error passes over the ordinary closing, so the slot is closed here before the file
    // is read and before the next turn writes to the same path.
    support::close_file_slot(0);
    EXPECT_FALSE(support::application_semaphore_held());
    EXPECT_EQ(read_all(path), before) << "the file was written to";
    EXPECT_TRUE(settings_record() == record_before) << "the settings record took something of the file";
    const auto& log = calls();
    // The startup menu's procedure must not be pushed for an application that then fails, or it
    // would be left waiting to run with no file behind it.
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& e) { return e.rfind("push_procedure_level", 0) == 0; }))
        << "a procedure was pushed";
  }
}

TEST_F(ApplicationTest, TheNameComesFromTheLastComponentOfThePath) {
  // The name starts behind the last slash, backslash or drive colon and loses only its last
  // extension. So the dots in "APPS.V2" and "my.apps" cut nothing off, "NAME.TAR.DAP" keeps
  // ".TAR", and a name without a dot stays as it is.
  struct Case {
    const char* path;
    const char* name;
  } const cases[] = {
      {"C:\\APPS.V2\\APP.DAP", "APP"}, {"/home/u/.local/my.apps/SALES.DAP", "SALES"},
      {"NAME.TAR.DAP", "NAME.TAR"},    {"./x.dap", "x"},
      {"PLAIN", "PLAIN"},              {"D:STOCK.DAP", "STOCK"},
  };
  for (const auto& c : cases) EXPECT_EQ(application_name_of(c.path), c.name) << c.path;
  // 100 letters are cut to 79, so a long file name cannot overrun the place kept for the name.
  EXPECT_EQ(application_name_of(std::string(100, 'A') + ".DAP").size(), 79u);

  fs::create_directories(dir_.path() / "my.apps");
  AppFileBuilder b;
  b.add(menu("STARTUP"));
  const std::string path = write_app(b, "my.apps/SALES.DAP");
  ASSERT_TRUE(open_application(path));
  const auto& r = settings_record();
  // The last application stands at byte 8 of the record as a length and its characters: 5 and
  // "SALES" are six bytes, 8 to 13. The escape \x05 ends before the S because S is not a
  // hexadecimal digit.
  EXPECT_EQ(std::string(r.begin() + 8, r.begin() + 14), "\x05SALES");
  close_application(false);
}

// ---- Keys held and the multi-user mode ----

TEST_F(ApplicationTest, KeysHeldChooseTheMultiUserMode) {
  // Ctrl turns the mode off, also when Alt is held with it. Alt alone turns it on, but only where
  // that is permitted, and with neither key the earlier mode stays. `before` is chosen so that a
  // change shows wherever one is expected.
  struct Case {
    const char* what;
    bool ctrl, alt, permitted, before, after;
  } const cases[] = {
      {"neither", false, false, true, true, true},
      {"Ctrl alone", true, false, true, true, false},
      {"Ctrl with Alt", true, true, true, true, false},
      {"Alt, permitted", false, true, true, false, true},
      {"Alt, not permitted", false, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_everything();
    pf::set_zelpa_home_override(home_.path().string());
    AppFileBuilder b;
    b.add(menu("STARTUP"));
    const std::string path = write_app(b);
    support::set_dos_multi_user_mode(c.before);
    layers().keys = KeysHeld{c.ctrl, c.alt};
    layers().multi_user = c.permitted;
    ASSERT_TRUE(open_application(path));
    EXPECT_EQ(support::dos_multi_user_mode(), c.after);
    EXPECT_FALSE(support::application_semaphore_held());
    // Run-time mode is always on here, so even Ctrl alone installs the menu.
    EXPECT_EQ(std::count_if(calls().begin(), calls().end(),
                            [](const std::string& s) { return s.rfind("install_menu 1 ", 0) == 0; }),
              1);
    close_application(false);
  }
}

// ---- Configuration formats ----

TEST_F(ApplicationTest, MissingFontFormatsAreMadeWithTheDefaultsAndFoundAgain) {
  AppFileBuilder b;
  b.add(menu("STARTUP"));
  const std::string path = write_app(b);
  ASSERT_TRUE(open_application(path));
  close_application(false);
  EXPECT_APPFILE_VALID(fs::path(path));

  // The expected bytes are set out here by hand and not taken from the module, so a change of a
  // default face, size or pitch fails the test. Unused entries stay zero, and the report table
  // really holds "Tms Rmn" twice.
  std::vector<std::uint8_t> window(480, 0), report(480, 0);
  put_font(window, 0, "System", 10, 0x31);
  put_font(window, 1, "Courier", 10, 0x31);
  put_font(window, 2, "Helv", 10, 0x22);
  put_font(report, 0, "Courier", 10, 0x31);
  put_font(report, 1, "Helv", 10, 0x22);
  put_font(report, 2, "Tms Rmn", 10, 0x12);
  put_font(report, 3, "Tms Rmn", 10, 0x12);
  for (const auto& [name, table] : {std::pair{"#WFONTS", window}, std::pair{"#RFONTS", report}}) {
    SCOPED_TRACE(name);
    std::uint8_t kind = 0;
    const auto s = stream_of(path, name, &kind);
    // 24 bytes of header, 480 of fonts, an empty part 0, one byte for part 1, no object table and
    // one byte for part 3 make 506. The sizes at 8, 12, 16 and 20 are those four in order, and
    // part 0 starts at 24 + 480 = 504.
    ASSERT_EQ(s.size(), 506u);
    EXPECT_EQ(kind, kKindTable);
    EXPECT_EQ(s[0], 3);
    EXPECT_EQ(s[1], kKindTable);
    EXPECT_EQ(le16(s, 6), 504);
    EXPECT_EQ(le32(s, 8), 0u);
    EXPECT_EQ(le32(s, 12), 1u);
    EXPECT_EQ(le32(s, 16), 0u);
    EXPECT_EQ(le32(s, 20), 1u);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), s.begin() + 24));
  }
  // The character sets of the entries with a face were asked for.
  const std::vector<std::string> asked{"load_font_table_entry_charset 0 0", "load_font_table_entry_charset 0 1",
                                       "load_font_table_entry_charset 0 2", "load_font_table_entry_charset 1 0",
                                       "load_font_table_entry_charset 1 1", "load_font_table_entry_charset 1 2",
                                       "load_font_table_entry_charset 1 3"};
  EXPECT_EQ(tools_call_log(), asked);

  // A second opening finds both and adds nothing; the charsets come from the tools again.
  const auto before = read_all(path);
  // Clears the call log and replaces the service that supplies the character sets. They sit behind
  // the 480 stored bytes, one per entry, and are not part of the file, so each opening has to ask
  // for them again.
  reset_tools_services();
  tools_services().load_font_table_entry_charset = [](int table, int entry) {
    // Gives each entry its own non-zero number: table 1, entry 3 becomes 10 + 3 + 1 = 14. The + 1
    // keeps table 0, entry 0 from looking like an entry that was not asked for.
    font_table(table)[480 + static_cast<std::size_t>(entry)] = static_cast<std::uint8_t>(table * 10 + entry + 1);
  };
  ASSERT_TRUE(open_application(path));
  EXPECT_EQ(font_table_entry(font_table(0), 2).face, "Helv");
  EXPECT_EQ(font_table_entry(font_table(1), 3).face, "Tms Rmn");
  EXPECT_EQ(font_table_entry(font_table(1), 3).charset, 14);
  EXPECT_EQ(font_table_entry(font_table(0), 3).charset, 0);  // no face, not asked
  close_application(false);
  EXPECT_EQ(read_all(path), before);
}

TEST_F(ApplicationTest, FontTablesAreReadAndWrittenBackByteExact) {
  std::vector<std::uint8_t> window(480, 0), report(480, 0);
  // All sixteen window entries are used, with sizes from 8 to 23, while the report table has a
  // single face at entry 7 with empty entries before it. Reading must therefore not stop at the
  // first empty entry.
  for (int e = 0; e < 16; ++e) put_font(window, e, "Face" + std::to_string(e), static_cast<std::uint8_t>(8 + e), 0x31);
  put_font(report, 7, "Courier", 12, 0x31);
  AppFileBuilder b;
  b.add(menu("STARTUP"));
  b.add(configuration("#WFONTS", kKindTable, window));
  b.add(configuration("#RFONTS", kKindTable, report));
  const std::string path = write_app(b);
  const auto original = read_all(path);

  ASSERT_TRUE(open_application(path));
  EXPECT_TRUE(std::equal(window.begin(), window.end(), font_table(kWindowFontTable).begin()));
  EXPECT_TRUE(std::equal(report.begin(), report.end(), font_table(kReportFontTable).begin()));
  EXPECT_EQ(tools_call_log().size(), 17u);  // 16 window faces, 1 report face
  close_application(false);
  EXPECT_EQ(read_all(path), original) << "an unchanged table is not written";

  ASSERT_TRUE(open_application(path));
  // font_table_entry hands out a copy, so the changes take effect only through
  // set_font_table_entry. The pitch is left alone, which is why the expected entry below keeps
  // 0x31.
  auto entry = font_table_entry(font_table(kWindowFontTable), 5);
  entry.face = "Arial";
  entry.point_size = 14;
  set_font_table_entry(font_table(kWindowFontTable), 5, entry);
  close_application(false);
  EXPECT_APPFILE_VALID(fs::path(path));

  put_font(window, 5, "Arial", 14, 0x31);
  const auto w = stream_of(path, "#WFONTS");
  ASSERT_EQ(w.size(), 506u);
  EXPECT_TRUE(std::equal(window.begin(), window.end(), w.begin() + 24));
  const auto r = stream_of(path, "#RFONTS");
  EXPECT_TRUE(std::equal(report.begin(), report.end(), r.begin() + 24));
  // Nothing but the window table's block changed.
  const auto now = read_all(path);
  ASSERT_EQ(now.size(), original.size());
  std::size_t changed_blocks = 0;
  // Compares block by block and adds 1 for each that differs. The table's 506 bytes fit into one
  // block, so exactly one may change; a second would mean that the directory, block 0 or the
  // untouched report table was rewritten too.
  for (std::size_t blk = 0; blk < now.size() / 512; ++blk) {
    changed_blocks += !std::equal(now.begin() + static_cast<std::ptrdiff_t>(blk * 512), now.begin() + static_cast<std::ptrdiff_t>(blk * 512 + 512),
                                  original.begin() + static_cast<std::ptrdiff_t>(blk * 512));
  }
  EXPECT_EQ(changed_blocks, 1u);
}

TEST_F(ApplicationTest, ColourTableReplacesColoursOneToFifteen) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> part0;
    std::uint8_t kind;
    // The smallest of three limits: the count in the table, the colours really stored and fifteen.
    // With a count of 15 over 7 colours it is 7. A part 0 of one byte has no complete count and
    // replaces nothing, nor does a format of the wrong kind.
    int replaced;  // colours 1 to this one come from the table
  } const cases[] = {
      {"full table", colour_table(15, 15), kKindTable, 15},
      {"five colours", colour_table(5, 5), kKindTable, 5},
      {"count beyond the colours stored", colour_table(15, 7), kKindTable, 7},
      {"more colours than the fifteen", colour_table(20, 20), kKindTable, 15},
      {"count cut short", {15}, kKindTable, 0},
      {"not a table", colour_table(15, 15), kKindMenu, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_everything();
    pf::set_zelpa_home_override(home_.path().string());
    BuiltFormat colours;
    colours.name = "#COLORS";
    colours.kind = c.kind;
    colours.part0 = c.part0;
    AppFileBuilder b;
    b.add(menu("STARTUP"));
    b.add(colours);
    const std::string path = write_app(b);
    // Sets the default colours before the opening, so each colour can be told apart afterwards as
    // coming from the table or as left alone.
    make_fresh_settings_record();
    ASSERT_TRUE(open_application(path));
    EXPECT_EQ(settings_color(0), 0u);
    for (int n = 1; n < 16; ++n) {
      EXPECT_EQ(settings_color(n), n <= c.replaced ? stored_colour(n) : default_color(n)) << "colour " << n;
    }
    close_application(false);
  }
  // Without "#COLORS" nothing changes and nothing is made.
  reset_everything();
  pf::set_zelpa_home_override(home_.path().string());
  AppFileBuilder b;
  b.add(menu("STARTUP"));
  const std::string path = write_app(b);
  make_fresh_settings_record();
  const SettingsRecord before = settings_record();
  ASSERT_TRUE(open_application(path));
  close_application(false);
  // Colour 0 starts at 88 and the last colour ends before 164, so this range takes in the complete
  // colour area and some bytes beyond it.
  EXPECT_TRUE(std::equal(before.begin() + 88, before.begin() + 196, settings_record().begin() + 88));
  EXPECT_TRUE(stream_of(path, "#COLORS").empty());
}

TEST_F(ApplicationTest, ColourTableIsStoredAsTheCountAndFifteenColours) {
  struct Case {
    const char* what;
    std::optional<std::vector<std::uint8_t>> part0;  // nullopt: no "#COLORS" yet
  } const cases[] = {{"made by storing", std::nullopt}, {"shorter table", colour_table(5, 5)}, {"longer part 0", colour_table(30, 30)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_everything();
    pf::set_zelpa_home_override(home_.path().string());
    AppFileBuilder b;
    b.add(menu("STARTUP"));
    if (c.part0) {
      BuiltFormat colours;
      colours.name = "#COLORS";
      colours.kind = kKindTable;
      colours.part0 = *c.part0;
      b.add(colours);
    }
    const std::string path = write_app(b);
    make_fresh_settings_record();
    ASSERT_TRUE(open_application(path));
    // Bytes n, 2n and 3n: for colour 15 that is 0x0F1E2D. None of them overflows, so the colours
    // stay distinct and a swapped byte or a shifted entry is noticed.
    for (int n = 1; n < 16; ++n) set_settings_color(n, 0x010203u * static_cast<std::uint32_t>(n));
    EXPECT_TRUE(store_color_table());
    close_application(false);
    EXPECT_APPFILE_VALID(fs::path(path));

    std::uint8_t kind = 0;
    const auto stream = stream_of(path, "#COLORS", &kind);
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(kind, kKindTable);
    EXPECT_EQ(stream[0], 3);
    EXPECT_EQ(le16(stream, 6), 24);
    // 2 + 15 * 4 = 62, whatever was there before: a part of 22 bytes has to grow and one of 122
    // has to shrink.
    EXPECT_EQ(le32(stream, 8), 62u) << "part 0 is the count and 15 colours";
    EXPECT_EQ(le16(stream, 24), 15);
    for (int n = 1; n < 16; ++n) EXPECT_EQ(le32(stream, 26 + 4 * static_cast<std::size_t>(n - 1)), 0x010203u * static_cast<std::uint32_t>(n)) << n;

    // Another start reads them back.
    make_fresh_settings_record();
    ASSERT_TRUE(open_application(path));
    for (int n = 1; n < 16; ++n) EXPECT_EQ(settings_color(n), 0x010203u * static_cast<std::uint32_t>(n)) << n;
    close_application(false);
  }
}

TEST_F(ApplicationTest, TheMacintoshMapIsReadOrMadeOnlyWhenTheApplicationUsesIt) {
  {
    // Without the option no map may be made, and the data file may not even be asked whether it
    // has one.
    AppFileBuilder b;
    b.add(menu("STARTUP"));
    const std::string path = write_app(b, "PLAIN.DAP");
    ASSERT_TRUE(open_application(path));
    close_application(false);
    EXPECT_TRUE(stream_of(path, "#MACMAP").empty());
    EXPECT_FALSE(logged("data_file_has_mac_map"));
  }
  AppFileBuilder b;
  b.add(menu("STARTUP"));
  b.set_options(0, 1);
  const std::string path = write_app(b, "MAC.DAP");
  ASSERT_TRUE(open_application(path));
  close_application(false);
  EXPECT_APPFILE_VALID(fs::path(path));
  // The expected map is the identity with the defaults laid over it, in that order, since the
  // defaults need not touch every character.
  CharacterMap defaults = identity_char_map();
  load_default_char_map(defaults);
  std::uint8_t kind = 0;
  const auto s = stream_of(path, "#MACMAP", &kind);
  ASSERT_EQ(s.size(), 282u);
  EXPECT_EQ(kind, kKindMacMap);
  EXPECT_EQ(s[0], 3);
  EXPECT_EQ(le16(s, 6), 280);
  EXPECT_EQ(le32(s, 8), 0u);
  EXPECT_TRUE(std::equal(defaults.begin(), defaults.end(), s.begin() + 24));

  // A stored map is read as it is and becomes the map in force, unless the data file keeps
  // its own.
  std::vector<std::uint8_t> own(256);
  // The lower half maps to itself and the upper half is reversed: 128 becomes 255, 255 becomes 128
  // and 200 becomes 383 - 200 = 183. Position 200 can therefore tell this map from the identity.
  for (std::size_t i = 0; i < 256; ++i) own[i] = static_cast<std::uint8_t>(i < 128 ? i : 383 - i);
  AppFileBuilder b2;
  b2.add(menu("STARTUP"));
  b2.add(configuration("#MACMAP", kKindMacMap, own));
  b2.set_options(0, 1);
  const std::string own_path = write_app(b2, "OWN.DAP");
  for (const bool data_file_keeps_its_own : {false, true}) {
    SCOPED_TRACE(data_file_keeps_its_own);
    reset_everything();
    pf::set_zelpa_home_override(home_.path().string());
    layers().data_file_map = data_file_keeps_its_own;
    ASSERT_TRUE(open_application(own_path));
    // The application's map is read in both turns. What changes is the map in force: 183 at
    // position 200 when the application's applies, 200 when the data file keeps its own and the
    // map stays as it was.
    EXPECT_TRUE(std::equal(own.begin(), own.end(), application_mac_map().begin()));
    EXPECT_EQ(charmap_state().current_map[200], data_file_keeps_its_own ? 200 : 183);
    close_application(false);
  }
}

// ---- The settings format ----

TEST_F(ApplicationTest, SettingsFormatKeepsMasksAndPasswordsInTheScrambledBlock) {
  AppFileBuilder b;
  b.add(menu("STARTUP"));
  b.set_stamp_modulus(0x12345678);
  // The masks are 16-bit words from byte 32 and belong to users 1 to 8, so user n has index n - 1.
  // Passwords count differently: number 0 is the application's own and user n has index n.
  b.set_settings_bytes(32, {0x41, 0x00, 0xFF, 0x00});             // users 1 and 2
  b.set_settings_bytes(48 + 16 * 2, {4, 'S', 'E', 'C', 'R'});   // user 2
  b.set_settings_level(3, [](std::uint8_t* block) { support::scramble_settings_block(support::BlockSpan(block, 512)); });
  const std::string path = write_app(b);
  ASSERT_TRUE(open_application(path));
  ApplicationSettings s = read_application_settings();
  EXPECT_EQ(s.stamp_modulus, 0x12345678u);
  EXPECT_EQ(s.access_masks[0], 0x41);
  EXPECT_EQ(s.access_masks[1], 0xFF);
  EXPECT_EQ(s.passwords[2], "SECR");
  // A user's password alone does not make the opening ask; that depends on password 0, which is
  // still empty here.
  EXPECT_FALSE(s.password_asked());

  s.passwords[0] = "master";
  // A password has 16 bytes, a length and up to 15 characters. This one is stored as
  // "A-VERY-LONG-PAS", cut to 15 and in capitals, as read back below.
  s.passwords[8] = "a-very-long-password-indeed";
  s.access_masks[7] = 0x20;
  ASSERT_EQ(write_application_settings(s), 0);
  close_application(false);

  // On disk the block stays scrambled: no password shows in the clear. Plain again, the file
  // keeps every invariant.
  auto raw = read_all(path);
  const std::string block1(raw.begin() + 512, raw.begin() + 1024);
  EXPECT_EQ(block1.find("MASTER"), std::string::npos);
  EXPECT_EQ(block1.find("SECR"), std::string::npos);
  // Looked at before unscrambling, so the level can be read from the block as it lies on disk. It
  // must still say 3 or more, since that is what marks the block as scrambled.
  ASSERT_GE(raw[512], 3);
  // Works on the copy in memory only. The file itself stays scrambled, and the second opening
  // below has to unscramble it by its own means.
  support::unscramble_settings_block(support::BlockSpan(raw.data() + 512, 512));
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(raw));
  // The settings (password and access) format is of kind 14, in its header and its trailer.
  EXPECT_EQ(raw[512 + 1], kKindSettings);
  EXPECT_EQ(raw[512 + 510], kKindSettings);
  // The masks end at 32 + 8 * 2 = 48 and nine passwords of 16 bytes follow, so part 0 starts at 48
  // + 144 = 192.
  EXPECT_EQ(le16(raw, 512 + 6), 192);

  ASSERT_TRUE(open_application(path));
  EXPECT_TRUE(open_application_info().password_asked);
  const ApplicationSettings again = read_application_settings();
  EXPECT_EQ(again.passwords[0], "MASTER");
  EXPECT_EQ(again.passwords[8], "A-VERY-LONG-PAS");
  EXPECT_EQ(again.passwords[2], "SECR");
  EXPECT_EQ(again.access_masks[7], 0x20);
  EXPECT_EQ(again.stamp_modulus, 0x12345678u);
  close_application(false);
}

TEST_F(ApplicationTest, SelectingTheSecondFileSwitchesFormatsAndStampModulus) {
  AppFileBuilder first;
  first.add(menu("STARTUP"));
  first.add(menu("ONLY-FIRST"));
  first.set_stamp_modulus(11);
  const std::string path = write_app(first);
  AppFileBuilder second;
  // No "STARTUP" is needed, since this file is not opened as an application; it is only put into
  // slot 12 and selected. Different names and moduli in the two files show which one the directory
  // and the stamps follow.
  second.add(menu("ONLY-SECOND"));
  second.set_stamp_modulus(22);
  const std::string other = write_app(second, "OTHER.DAP");
  ASSERT_TRUE(open_application(path));
  ASSERT_TRUE(support::open_file_slot(12, other, support::SlotOpen::kExisting, support::DosAccess::kReadOnly));
  layers().calls.clear();

  select_application_file(true);
  EXPECT_EQ(application_file_slot(), 12);
  EXPECT_EQ(stamp_modulus(), 22u);
  EXPECT_NE(find_format_by_name("ONLY-SECOND").first_block, 0);
  EXPECT_EQ(find_format_by_name("ONLY-FIRST").first_block, 0);
  select_application_file(true);  // already current: nothing happens
  // Still one load after two selections. Choosing the current file again must be free of side
  // effects, or the data files' table would be rebuilt under a running procedure.
  EXPECT_EQ(std::count(calls().begin(), calls().end(), "load_file_slots"), 1);

  select_application_file(false);
  EXPECT_EQ(application_file_slot(), 0);
  EXPECT_EQ(stamp_modulus(), 11u);
  EXPECT_NE(find_format_by_name("ONLY-FIRST").first_block, 0);
  close_application(false);
}

// ---- The settings record of "zelpa5.inf" ----

TEST(SettingsRecordTest, FreshRecordHoldsTheDefaultColours) {
  reset_application_state();
  // Fills the record with a value that the fresh one does not use at the places checked, so bytes
  // that were written can be told from bytes left alone.
  settings_record().fill(0xEE);
  make_fresh_settings_record();
  const auto& r = settings_record();
  EXPECT_TRUE(settings_record_valid());
  EXPECT_EQ(r[129], 1);
  EXPECT_EQ(r[128], 0);
  EXPECT_EQ(r[229], 0);
  EXPECT_EQ(r[230], 0xEE);  // beyond the first 230 bytes nothing is touched
  // Colours 1 to 7 lie at 88 + 4n and colours 8 to 15 at 100 + 4n: colour 7 is at 116, colour 8 at
  // 132. The 12 bytes between hold other things, among them options 128 to 130, so a single
  // formula for all colours would overwrite them.
  struct Colour {
    int n;
    std::size_t at;
    std::uint8_t rgb[3];
  } const colours[] = {{1, 92, {0, 0, 0}},        {2, 96, {255, 0, 0}},       {7, 116, {0, 255, 255}},
                       {8, 132, {255, 255, 255}}, {9, 136, {128, 128, 128}},  {10, 140, {255, 128, 128}},
                       {15, 160, {128, 255, 255}}};
  for (const auto& c : colours) {
    EXPECT_EQ(color_offset(c.n), c.at);
    EXPECT_EQ(r[c.at], c.rgb[0]) << c.n;
    EXPECT_EQ(r[c.at + 1], c.rgb[1]) << c.n;
    EXPECT_EQ(r[c.at + 2], c.rgb[2]) << c.n;
    EXPECT_EQ(r[c.at + 3], 0) << c.n;
  }
  EXPECT_EQ(le32(std::vector<std::uint8_t>(r.begin(), r.end()), 88), 0u);  // colour 0
  reset_application_state();
}

// One test for every place the file may be found, so no two cases race for the program's
// folder.
TEST_F(ApplicationTest, SettingsFileIsFoundReadAndWrittenBackOnlyWhenValid) {
  const fs::path home_file = home_.path() / "zelpa5.inf";
  std::string program_folder;
  support::program_file_path(program_folder);
  const fs::path beside = fs::path(program_folder) / "zelpa5.inf";
  // The file beside the program is searched first, and the end of this test deletes it. Stopping
  // here protects a real one and keeps it from deciding the cases below.
  ASSERT_FALSE(fs::exists(beside)) << "a settings file lies beside the test program";

  EXPECT_NE(read_settings_record(), 0);
  EXPECT_FALSE(write_settings_record());

  // Valid, in $ZELPA_HOME: read, and written back at the end with the options.
  std::vector<std::uint8_t> stored(600, 0);
  // A first word of 23 makes the record valid; 22 further down does not. The file is longer than
  // the 512 bytes of the record and filled with a pattern, so bytes lost, moved or cut off behind
  // the record are noticed.
  stored[0] = 23;
  for (std::size_t i = 2; i < 600; ++i) stored[i] = static_cast<std::uint8_t>(i * 7);
  stored[128] = 0;
  stored[129] = 5;
  stored[130] = 1;
  write_all(home_file, stored);
  ASSERT_EQ(read_settings_record(), 0);
  EXPECT_TRUE(settings_record_valid());
  EXPECT_TRUE(std::equal(settings_record().begin(), settings_record().end(), stored.begin()));
  take_settings_options();
  EXPECT_FALSE(support::measure_in_centimetres());
  EXPECT_EQ(program_option_129(), 5);
  EXPECT_TRUE(automatic_names_window());
  support::set_measure_in_centimetres(true);
  set_automatic_names_window(false);
  set_settings_color(3, 0x00112233);
  // No application is open here; the argument true asks for the work at the end of the program,
  // which includes writing the settings record back.
  close_application(true);
  auto expected = stored;
  expected[128] = 1;
  expected[130] = 0;
  // 0x00112233 is stored low byte first as 0x33, 0x22, 0x11, 0. Besides this colour only the two
  // changed options may differ from the original 600 bytes.
  expected[color_offset(3)] = 0x33;
  expected[color_offset(3) + 1] = 0x22;
  expected[color_offset(3) + 2] = 0x11;
  expected[color_offset(3) + 3] = 0;
  EXPECT_EQ(read_all(home_file), expected) << "the record's 512 bytes, the rest of the file kept";
  EXPECT_TRUE(logged("delete_printer_dc"));

  // Not valid: read as it is, never written back.
  std::vector<std::uint8_t> invalid(512, 9);
  invalid[0] = 22;
  invalid[1] = 0;
  write_all(home_file, invalid);
  ASSERT_EQ(read_settings_record(), 0);
  EXPECT_FALSE(settings_record_valid());
  // Changes the record in memory, so a write that ignored the failed validity check would alter
  // the file and be caught.
  set_settings_color(4, 0x00FFFFFF);
  close_application(true);
  EXPECT_EQ(read_all(home_file), invalid);

  // A short file is read into a record whose rest is zero.
  write_all(home_file, {23, 0, 1, 2});
  ASSERT_EQ(read_settings_record(), 0);
  EXPECT_EQ(settings_record()[2], 1);
  EXPECT_EQ(settings_record()[4], 0);
  // The record still held the bytes of the file before. Checking the very last one shows that the
  // rest is cleared and does not keep old settings.
  EXPECT_EQ(settings_record()[511], 0);

  // Beside the program it is found first.
  struct Remove {
    // Deletes the file when the test ends, also when an ASSERT returns early. It is set up before
    // the file is written; a file left there would be found first by each later test of this
    // program.
    fs::path p;
    ~Remove() { fs::remove(p); }
  } remove{beside};
  std::vector<std::uint8_t> local(512, 0);
  local[0] = 23;
  local[300] = 42;
  write_all(beside, local);
  ASSERT_EQ(read_settings_record(), 0);
  EXPECT_EQ(settings_record()[300], 42);
  settings_record()[301] = 43;
  EXPECT_TRUE(write_settings_record());
  EXPECT_EQ(read_all(beside)[301], 43);
  // The record goes back to the file it was read from, so the shorter one in the home folder must
  // still have its four bytes.
  EXPECT_EQ(read_all(home_file), (std::vector<std::uint8_t>{23, 0, 1, 2}));
}

// ---- A bound application shared by two processes ----

class BoundApplicationTest : public ApplicationTest {
 protected:
  // 1636 is not a multiple of 512, so the application's blocks do not line up with the blocks of
  // the program file. Code that rounded the offset or forgot to add it would read the wrong bytes.
  static constexpr std::uint32_t kOffset = 3 * 512 + 100;

  // A "program file" with the application at kOffset, and text 80 naming the companion.
  std::string write_program() {
    AppFileBuilder b;
    b.add(menu("STARTUP"));
    b.set_stamp_function([](std::uint16_t block) { return format_alteration_stamp(block); });
    std::vector<std::uint8_t> program(kOffset, 0x90);
    const auto app = b.bytes();
    program.insert(program.end(), app.begin(), app.end());
    const std::string path = dir_.file("ZELPA5.EXE");
    write_all(path, program);
    return path;
  }
  // Workstations share the program file, so each opens it in multi-user mode.
  void bind(const std::string& text80) {
    support::set_dos_multi_user_mode(true);
    support::set_bound_application_offset(kOffset);
    // The text is captured by copy because the function is called during the opening, after bind
    // has returned. Both settings here are lost in reset_everything, so bind has to follow it.
    layers().bound_text = [text80] { return text80; };
  }
  // The count is the first word of the companion file. 0xFFFF stands for a file that is missing or
  // shorter than that word, so it cannot be mistaken for a count of 0, which means that the file
  // is there and nobody uses it.
  std::uint16_t count() const {
    const auto bytes = read_all(companion());
    return bytes.size() < 2 ? 0xFFFF : le16(bytes, 0);
  }
  std::string companion() const { return dir_.file("ZELPA5.SEM"); }
};

TEST_F(BoundApplicationTest, CompanionCountsTheWorkstationsOfTwoProcesses) {
  const std::string program = write_program();
  // Two blanks between the offset and the name here, one in the child: the reading of text 80 has
  // to skip either.
  bind(std::to_string(kOffset) + "  " + companion());
  ASSERT_TRUE(open_application(program)) << ::testing::PrintToString(shown_texts());
  EXPECT_TRUE(support::bound_application_open());
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(support::application_semaphore_held());

  z5::testing::Pipe to_child, to_parent;
  const pid_t pid = z5::testing::fork_process(
      [&] {
        // The child starts as a copy of the parent, with its application still marked open. The
        // reset makes it an independent workstation that has to open and count itself in.
        reset_everything();
        pf::set_zelpa_home_override(home_.path().string());
        bind(std::to_string(kOffset) + " " + companion());
        int code = 0;
        if (!open_application(program)) code = 1;
        else if (count() != 2) code = 2;
        // Sent even when the opening failed, or the parent would wait for an answer that does not
        // come. The exit code carries the failure: 1 for the opening, 2 for a count other than
        // two, 4 for no proper answer from the parent, 5 for a wrong count after closing.
        to_parent.send('o');
        if (to_child.receive() == '?') code = 4;
        close_application(false);
        if (count() != 1) code = 5;
        return code;
      },
      9);
  EXPECT_EQ(to_parent.receive(), 'o');
  EXPECT_EQ(count(), 2);
  // The child waits for this before it closes, so the parent's look at the count of 2 cannot race
  // with the child going away.
  to_child.send('o');
  EXPECT_EQ(z5::testing::exit_code_within(pid, 60'000), 0);
  EXPECT_EQ(count(), 1);

  close_application(false);
  EXPECT_FALSE(support::bound_application_open());
  // The companion file stays behind with a count of 0; had it been removed, count() would give
  // 0xFFFF.
  EXPECT_EQ(count(), 0);
}

TEST_F(BoundApplicationTest, AFailedOpeningGivesTheCountBack) {
  const std::string program = write_program();
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> text80;
    std::function<void(const std::string&)> damage;
    const char* message;
  } const cases[] = {
      {"nothing after the digits", [](const std::string&) { return std::to_string(kOffset); }, nullptr,
       "Application file has invalid format"},
      {"companion folder missing", [this](const std::string&) { return std::to_string(kOffset) + " " + dir_.file("no/such/X.SEM"); },
       nullptr, "Application file has invalid format"},
      {"damaged block 0", [this](const std::string&) { return std::to_string(kOffset) + " " + companion(); },
       [](const std::string& p) {
         auto bytes = read_all(p);
         // The second byte of block 0, found behind the program's own bytes. It is the same damage
         // as in the unbound case, so the same message must appear, this time after the
         // workstation may already have been counted.
         bytes[kOffset + 1] = 14;
         write_all(p, bytes);
       },
       "Application file has an invalid format. Maybe it needs converting."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_everything();
    pf::set_zelpa_home_override(home_.path().string());
    // Written anew on each turn, because a case may have damaged it.
    const std::string p = write_program();
    if (c.damage) c.damage(p);
    bind(c.text80(p));
    EXPECT_FALSE(open_application(p));
    EXPECT_EQ(shown_texts(), std::vector<std::string>{c.message});
    EXPECT_FALSE(support::bound_application_open());
    EXPECT_FALSE(support::application_semaphore_held());
    // The first two cases fail before a companion exists, so there may be no file to read. Where
    // one was made, the failed opening must have taken its own 1 back, or the count would stay too
    // high for good.
    if (fs::exists(companion())) {
      EXPECT_EQ(count(), 0);
    }
  }
  (void)program;
}

}  // namespace
}  // namespace z5::appfile::test
