#include "core/appfile/charmap.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/support/texts.h"
#include "platform/os/env.h"
#include "platform/os/profile.h"
#include "platform/ui/msgbox.h"
#include "tests/support/temp_dir.h"
#include "tests/support/workstation.h"

namespace z5::appfile {
namespace {

// Every test gets its own WIN.INI in a fresh home folder.
class CharMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_zelpa_home_override(home_.path().string());
    support::reset_texts_state();
    reset_charmap_state();
  }
  void TearDown() override {
    reset_charmap_state();
    platform::set_zelpa_home_override(std::nullopt);
  }

  void write_win_ini(const std::string& text) {
    std::ofstream(platform::win_ini_path(), std::ios::binary) << text;
  }
  std::string read_win_ini() const {
    std::ifstream in(platform::win_ini_path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> win_ini_lines() const {
    std::vector<std::string> lines;
    std::string text = read_win_ini();
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t end = text.find("\r\n", pos);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 2;
    }
    return lines;
  }
  static CharacterMap preset_map() { return identity_char_map(); }
  static CharacterMap default_map() {
    CharacterMap map = identity_char_map();
    load_default_char_map(map);
    return map;
  }
  // Position (1-255) of `code` in an order.
  static int rank(const NationalOrder& order, std::uint8_t code) {
    for (int k = 1; k < 256; ++k)
      if (order[static_cast<std::size_t>(k)] == code) return k;
    return -1;
  }
  static bool is_order(const NationalOrder& order) {
    if (order[0] != 0) return false;
    std::vector<int> codes(order.begin() + 1, order.end());
    std::sort(codes.begin(), codes.end());
    for (int i = 0; i < 255; ++i)
      if (codes[static_cast<std::size_t>(i)] != i + 1) return false;
    return true;
  }

  z5::testing::TempDir home_;
};

// ---- The default map ----

// Macintosh codes iconv cannot bring into Windows-1252; for these the resource's choice stands.
const std::set<int> kNoWindowsForm = {0xAD, 0xB0, 0xB2, 0xB3, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,
                                      0xBD, 0xC3, 0xC5, 0xC6, 0xD7, 0xDA, 0xDE, 0xDF, 0xF0,
                                      0xF5, 0xF9, 0xFA, 0xFB, 0xFD, 0xFE, 0xFF};

// One byte through a conversion; nullopt when it has no form on the other side.
std::optional<std::string> convert(iconv_t cd, const std::string& in) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string src = in;
  char out_buf[16];
  char* ip = src.data();
  std::size_t il = src.size();
  char* op = out_buf;
  std::size_t ol = sizeof out_buf;
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return std::nullopt;
  return std::string(out_buf, static_cast<std::size_t>(op - out_buf));
}

TEST_F(CharMapTest, DefaultMapAgreesWithIconvMacintoshToWindows1252) {
  iconv_t mac_to_u32 = iconv_open("UTF-32LE", "MACINTOSH");
  iconv_t u32_to_win = iconv_open("WINDOWS-1252", "UTF-32LE");
  ASSERT_NE(mac_to_u32, reinterpret_cast<iconv_t>(-1)) << "iconv has no MACINTOSH table";
  ASSERT_NE(u32_to_win, reinterpret_cast<iconv_t>(-1)) << "iconv has no WINDOWS-1252 table";

  const CharacterMap map = default_map();
  std::set<int> unmapped;
  for (int m = 128; m < 256; ++m) {
    auto u32 = convert(mac_to_u32, std::string(1, static_cast<char>(m)));
    ASSERT_TRUE(u32) << "Macintosh code " << m << " has no Unicode form";
    auto win = convert(u32_to_win, *u32);
    if (!win) {
      unmapped.insert(m);
      continue;
    }
    ASSERT_EQ(win->size(), 1u);
    EXPECT_EQ(map[static_cast<std::size_t>(m)], static_cast<std::uint8_t>((*win)[0])) << "Macintosh code " << m;
  }
  EXPECT_EQ(unmapped, kNoWindowsForm);
  iconv_close(mac_to_u32);
  iconv_close(u32_to_win);

  // The codes iconv leaves open get the Windows codes no Macintosh character takes, so the
  // map converts back without loss.
  std::vector<int> high(map.begin() + 128, map.end());
  std::sort(high.begin(), high.end());
  for (int i = 0; i < 128; ++i) EXPECT_EQ(high[static_cast<std::size_t>(i)], 128 + i);
  // 0-127 stay as preset.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(map[static_cast<std::size_t>(i)], i);
}

TEST_F(CharMapTest, StoredAndShownTextConvertBackWithoutLoss) {
  const CharacterMap map = default_map();
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  const std::string shown = shown_text(all, map, false);
  EXPECT_EQ(static_cast<std::uint8_t>(shown[0x8E - 1]), 0xE9);  // Macintosh é
  EXPECT_EQ(stored_text(shown, map, false), all);
  EXPECT_EQ(shown_text(all, map, true), all);
  EXPECT_EQ(stored_text(all, map, true), all);
  // A character no code shows is stored as 0.
  CharacterMap gap = identity_char_map();
  gap['Q'] = 'R';
  EXPECT_EQ(stored_code(gap, 'Q'), 0);
  EXPECT_EQ(stored_code(gap, 'R'), 'Q');  // the first entry wins
}

// ---- The CharMapping section ----

TEST_F(CharMapTest, MissingSectionGainsTheNineteenDefaultKeys) {
  write_win_ini("[windows]\r\nload=\r\n");
  CharacterMap map = preset_map();
  build_char_mapping(map);
  EXPECT_EQ(map, default_map());

  std::vector<std::string> lines = win_ini_lines();
  ASSERT_EQ(lines.size(), 2u + 1u + 19u);
  EXPECT_EQ(lines[0], "[windows]");
  EXPECT_EQ(lines[2], "[Zelpa,CharMapping]");
  // Key names are stored trimmed, as the profile keeps every key; values as written.
  EXPECT_EQ(lines[3], "0,  1,  2,  3,= Right of = is a comment. Table must remain in order");
  EXPECT_EQ(lines[4], "4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 16, 17,= MAC: 4 TO 17");
  EXPECT_EQ(lines[12], "116,117,118,119,120,121,122,123,124,125,126,127,196,197,= MAC: 116 TO 129");
  EXPECT_EQ(lines[21], "218,219,217,188,136,152,175,138,142,158,184,253,254,154,= MAC: 242 TO 255");
  for (int k = 1; k < 19; ++k) {
    const int first = 4 + 14 * (k - 1);
    const std::string& line = lines[static_cast<std::size_t>(3 + k)];
    EXPECT_EQ(line.substr(line.find('=')), "= MAC: " + std::to_string(first) + " TO " + std::to_string(first + 13));
    EXPECT_EQ(line.find('='), 14u * 4u - (map[static_cast<std::size_t>(first)] < 10 ? 2u : map[static_cast<std::size_t>(first)] < 100 ? 1u : 0u));
  }

  // Read back in file order, the keys give the same map, and nothing is written again.
  const std::string before = read_win_ini();
  CharacterMap again = preset_map();
  again[200] = 0;
  build_char_mapping(again);
  EXPECT_EQ(again, default_map());
  EXPECT_EQ(read_win_ini(), before);
}

TEST_F(CharMapTest, KeysAreTakenInFileOrder) {
  // Codes 0, 1 and 3 trade places; the rest keep their preset values.
  write_win_ini("[Zelpa,CharMapping]\r\n 3,=c\r\n0,=a\r\n  x02 ,=b\r\n 1,=d\r\n");
  CharacterMap map = preset_map();
  map[0] = 99;
  platform::clear_message_box_log();
  build_char_mapping(map);
  EXPECT_EQ(map[0], 3);
  EXPECT_EQ(map[1], 0);
  EXPECT_EQ(map[2], 2);
  EXPECT_EQ(map[3], 1);
  for (int i = 4; i < 256; ++i) EXPECT_EQ(map[static_cast<std::size_t>(i)], i) << i;
  EXPECT_TRUE(platform::message_box_log().empty());
}

TEST_F(CharMapTest, DecimalAndHexadecimalNumbersSetConsecutiveEntries) {
  // 65, then x01, 2 ... 64 and x0: codes 0 and 65 trade places.
  std::string rest;
  for (int i = 2; i <= 64; ++i) rest += std::to_string(i) + ",";
  write_win_ini("[Zelpa,CharMapping]\r\n65 x01=x\r\n" + rest + "x0=y\r\n");
  CharacterMap map = preset_map();
  build_char_mapping(map);
  EXPECT_EQ(map[0], 65);
  EXPECT_EQ(map[1], 1);
  EXPECT_EQ(map[64], 64);
  EXPECT_EQ(map[65], 0);
  EXPECT_EQ(map[66], 66);
}

// A map that is no table of the 256 codes would store text that does not read back (a file's
// name in the data file among it): it is refused with a message, the default map is used, and
// the settings are left for the user to mend.
struct BrokenMapCase {
  const char* what;
  // The section's lines (after its header) from the default section's 19 lines.
  std::vector<std::string> (*lines)(std::vector<std::string> rows);
};

TEST_F(CharMapTest, AMapThatIsNoPermutationIsRefusedWithAMessage) {
  write_win_ini("");
  CharacterMap made = preset_map();
  build_char_mapping(made);
  const std::vector<std::string> written = win_ini_lines();
  ASSERT_EQ(written.size(), 20u);
  const std::vector<std::string> rows(written.begin() + 1, written.end());

  const BrokenMapCase cases[] = {
      {"a row missing", [](std::vector<std::string> r) { r.erase(r.begin() + 2); return r; }},
      {"the last row missing", [](std::vector<std::string> r) { r.pop_back(); return r; }},
      {"a code twice",
       [](std::vector<std::string> r) {
         // The first number of the row for codes 130-143 becomes that of the row for 144-157.
         r[10].replace(0, r[10].find(','), r[11].substr(0, r[11].find(',')));
         return r;
       }},
      {"a row twice", [](std::vector<std::string> r) { r.insert(r.begin() + 5, r[5]); return r; }},
      {"65 then x41", [](std::vector<std::string>) { return std::vector<std::string>{"65 x41=x"}; }},
  };
  for (const BrokenMapCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "[Zelpa,CharMapping]\r\n";
    for (const std::string& line : c.lines(rows)) text += line + "\r\n";
    write_win_ini(text);
    platform::clear_message_box_log();
    CharacterMap map = preset_map();
    build_char_mapping(map);
    EXPECT_EQ(map, default_map());
    ASSERT_EQ(platform::message_box_log().size(), 1u);
    EXPECT_NE(platform::message_box_log()[0].text.find("not a complete table"), std::string::npos);
    EXPECT_EQ(read_win_ini(), text);
  }

  // Two rows that trade places still make a table: it is the user's to choose.
  std::vector<std::string> swapped = rows;
  std::swap(swapped[1], swapped[2]);
  std::string text = "[Zelpa,CharMapping]\r\n";
  for (const std::string& line : swapped) text += line + "\r\n";
  write_win_ini(text);
  platform::clear_message_box_log();
  CharacterMap map = preset_map();
  build_char_mapping(map);
  EXPECT_TRUE(is_permutation_map(map));
  EXPECT_NE(map, default_map());
  EXPECT_TRUE(platform::message_box_log().empty());
}

TEST_F(CharMapTest, ProgramsStartingAtOnceAllGetTheDefaultsAndWriteThemOnce) {
  // Each of six first starts builds its national order and map as the start-up does, all at
  // once, on a home folder with no WIN.INI; each must get the tables one start alone gets,
  // and WIN.INI must hold the default sections once, every row in its place.
  z5::testing::TempDir alone;
  platform::set_zelpa_home_override(alone.path().string());
  NationalOrder expected_order{};
  CharacterMap expected_map = preset_map();
  build_national_order(MapSource::kSettings, expected_order, expected_map, OrderInstall::kInstall);
  std::string expected_file;
  {
    std::ifstream in(platform::win_ini_path(), std::ios::binary);
    expected_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(expected_file.empty());
  platform::set_zelpa_home_override(home_.path().string());
  reset_charmap_state();

  struct Start {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
  };
  constexpr int kStarts = 6;
  z5::testing::SharedState<Start> start;
  std::vector<pid_t> children;
  for (int p = 0; p < kStarts; ++p) {
    children.push_back(z5::testing::fork_process([&] {
      ++start->ready;
      z5::testing::wait_until([&] { return start->go.load(); }, 60'000);
      NationalOrder order{};
      CharacterMap map = preset_map();
      build_national_order(MapSource::kSettings, order, map, OrderInstall::kInstall);
      return order == expected_order && map == expected_map ? 0 : 1;
    }));
  }
  z5::testing::wait_until([&] { return start->ready.load() == kStarts; }, 60'000);
  start->go = true;
  for (pid_t c : children) EXPECT_EQ(z5::testing::exit_code_within(c, 120'000), 0);
  EXPECT_EQ(read_win_ini(), expected_file);
}

struct ParseCase {
  std::vector<std::string> names;
  std::vector<int> entries;  // entries 0.. as parsed
};

TEST_F(CharMapTest, KeyNumberParsing) {
  const std::vector<ParseCase> cases = {
      {{"65 x41"}, {65, 65}},
      {{"65,x41,"}, {65, 65}},
      {{"  7,  8,", "9"}, {7, 8, 9}},  // numbers run on across keys
      {{"x4a X4A xFF"}, {74, 74, 255}},
      {{"xff,Xfe"}, {255, 254}},
      {{"300"}, {44}},  // the low byte
      {{"x1FF"}, {255}},
      {{"099"}, {99}},
      {{"abc def"}, {}},       // no digit and no "x": no number
      {{"x"}, {0}},            // an "x" alone is a number with no digits
      {{"MAX 5"}, {0, 5}},     // so is the "X" of a word
      {{"12a4"}, {124}},       // a stray letter adds nothing and ends nothing
      {{"1 2", "", "3"}, {1, 2}},  // an empty name ends the list
  };
  for (const ParseCase& c : cases) {
    std::string list;
    for (const std::string& n : c.names) list += n + '\0';
    list += '\0';
    CharacterMap map{};
    map.fill(0xEE);
    const int count = parse_char_map_keys(list, map);
    SCOPED_TRACE(c.names[0]);
    ASSERT_EQ(count, static_cast<int>(c.entries.size()));
    for (std::size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(map[i], c.entries[i]) << "entry " << i;
    EXPECT_EQ(map[c.entries.size()], 0xEE);
  }
}

TEST_F(CharMapTest, NumbersBeyondTheLastEntryAreIgnored) {
  std::string list;
  for (int i = 0; i < 300; ++i) list += std::to_string(i % 7) + ",";
  list += '\0';
  list += '\0';
  CharacterMap map{};
  EXPECT_EQ(parse_char_map_keys(list, map), 256);
  EXPECT_EQ(map[255], 255 % 7);
}

TEST_F(CharMapTest, AnApplicationMapIsTakenAsItStands) {
  CharacterMap own = identity_char_map();
  own['A'] = 'Z';
  charmap_state().current_map = own;
  set_app_uses_own_mac_map(true);
  CharacterMap map = preset_map();
  build_char_mapping(map);
  EXPECT_EQ(map, own);
  EXPECT_EQ(read_win_ini(), "");  // no section written
}

// ---- The national order ----

TEST_F(CharMapTest, DefaultOrderPairsCapitalsWithSmallLetters) {
  set_app_uses_own_mac_map(true);
  charmap_state().memory_mapping_off = true;
  NationalOrder order{};
  CharacterMap map{};
  build_national_order(MapSource::kSettings, order, map, OrderInstall::kInstall);

  ASSERT_TRUE(is_order(order));
  for (char c = 'A'; c <= 'Z'; ++c) {
    const auto small = static_cast<std::uint8_t>(c - 'A' + 'a');
    EXPECT_EQ(rank(order, small), rank(order, static_cast<std::uint8_t>(c)) + 1) << c;
    if (c < 'Z') {
      EXPECT_EQ(rank(order, static_cast<std::uint8_t>(c + 1)), rank(order, small) + 1) << c;
    }
  }
  for (int d = '0'; d <= '9'; ++d) EXPECT_EQ(rank(order, static_cast<std::uint8_t>(d)), d);

  // The whole order: everything before "A" in place, the letters, then the rest ascending.
  std::vector<int> expected;
  for (int c = 1; c < 'A'; ++c) expected.push_back(c);
  for (char c = 'A'; c <= 'Z'; ++c) {
    expected.push_back(c);
    expected.push_back(c - 'A' + 'a');
  }
  for (int c = '[' ; c <= '`'; ++c) expected.push_back(c);
  for (int c = '{'; c < 256; ++c) expected.push_back(c);
  EXPECT_EQ(std::vector<int>(order.begin() + 1, order.end()), expected);

  // Installed: the tables are current, the settings are written, the flags cleared.
  EXPECT_EQ(charmap_state().current_order, order);
  EXPECT_EQ(charmap_state().current_map, default_map());
  EXPECT_EQ(map, default_map());
  EXPECT_FALSE(charmap_state().app_uses_own_mac_map);
  EXPECT_FALSE(charmap_state().memory_mapping_off);
  EXPECT_EQ(platform::profile_keys("Zelpa,International"), (std::vector<std::string>{"NATORD1", "NATORD2", "NATORD3"}));
  EXPECT_EQ(platform::profile_string("Zelpa,International", "NATORD2", ""), "AaBbCcDdEeFfGgHhIiJjKkLlMm");
}

TEST_F(CharMapTest, WithoutInstallNothingIsWrittenOrInstalledButTheDefaultsApply) {
  write_win_ini("[Zelpa,CharMapping]\r\n0=x\r\n");  // a map section, so none is written
  NationalOrder order{};
  CharacterMap map{};
  build_national_order(MapSource::kSettings, order, map, OrderInstall::kBuildOnly);
  EXPECT_EQ(rank(order, 'a'), rank(order, 'A') + 1);
  EXPECT_EQ(platform::profile_keys("Zelpa,International"), std::vector<std::string>{});
  EXPECT_EQ(charmap_state().current_order, identity_national_order());
}

TEST_F(CharMapTest, ACharacterNamedTwiceMovesOnce) {
  write_win_ini("[Zelpa,International]\r\nNATORD1=bab\r\nNATORD3=ZZ\r\n");
  NationalOrder order{};
  CharacterMap map{};
  build_national_order(MapSource::kSettings, order, map, OrderInstall::kBuildOnly);
  ASSERT_TRUE(is_order(order));
  NationalOrder expected = identity_national_order();
  expected['a'] = 'b';
  expected['b'] = 'a';  // NATORD3 follows a gap and is not read
  EXPECT_EQ(order, expected);
}

TEST_F(CharMapTest, ARunOfCharactersNoCodeShowsLeavesTheOrderAlone) {
  // A map in which no code shows "Q" (entry 81 shows "R"). The settings' maps are whole
  // tables, so such a map can only be an application's own.
  CharacterMap gap = identity_char_map();
  gap['Q'] = 'R';
  charmap_state().current_map = gap;
  set_app_uses_own_mac_map(true);
  write_win_ini("[Zelpa,International]\r\nNATORD1=QQ\r\n");
  NationalOrder order{};
  CharacterMap map{};
  build_national_order(MapSource::kSettings, order, map, OrderInstall::kBuildOnly);
  EXPECT_EQ(map['Q'], 'R');
  EXPECT_EQ(order, identity_national_order());

  // Among characters that are present, the missing one takes no place either.
  platform::write_profile_string("Zelpa,International", "NATORD1", "aQb");
  build_national_order(MapSource::kSettings, order, map, OrderInstall::kBuildOnly);
  EXPECT_EQ(order, identity_national_order());
}

TEST_F(CharMapTest, RunsAreTranslatedToStoredCodesUnlessReset) {
  // Code 200 shows "A", code 65 shows something else.
  std::string keys;
  for (int i = 0; i <= 200; ++i) keys += std::to_string(i == 200 ? 'A' : i == 'A' ? 200 : i) + ",";
  write_win_ini("[Zelpa,CharMapping]\r\n" + keys + "=\r\n[Zelpa,International]\r\nNATORD1=0A\r\n");
  NationalOrder order{};
  CharacterMap map{};
  build_national_order(MapSource::kSettings, order, map, OrderInstall::kBuildOnly);
  EXPECT_EQ(map[200], 'A');
  EXPECT_EQ(rank(order, 200), '0' + 1);

  build_national_order(MapSource::kIdentity, order, map, OrderInstall::kBuildOnly);
  EXPECT_EQ(map, identity_char_map());
  EXPECT_EQ(rank(order, 'A'), '0' + 1);
}

TEST_F(CharMapTest, AdaptedOrderRanksTheSameCharacters) {
  NationalOrder order{};
  CharacterMap map{};
  build_national_order(MapSource::kIdentity, order, map, OrderInstall::kBuildOnly);
  const CharacterMap mac = default_map();
  const NationalOrder adapted = adapt_order_to_map(order, map, mac);
  ASSERT_TRUE(is_order(adapted));
  for (int k = 1; k < 256; ++k)
    EXPECT_EQ(mac[adapted[static_cast<std::size_t>(k)]], map[order[static_cast<std::size_t>(k)]]) << k;

  // Two codes showing the same character keep a rank each.
  CharacterMap twice = identity_char_map();
  twice['Q'] = 'R';
  EXPECT_EQ(adapt_order_to_map(order, twice, twice), order);
}

// ---- Re-encoding the values in memory ----

struct Call {
  int slot;
  bool order_changed;
  bool text_changed;
};

class RecodeTest : public CharMapTest {
 protected:
  void SetUp() override {
    CharMapTest::SetUp();
    install_recorders();
  }
  void install_recorders() {
    set_memory_recoder(RecoderSlot::kStringVariables, [this](const RecodeRequest& r) { record(1, r); });
    set_memory_recoder(RecoderSlot::kMemoryFiles, [this](const RecodeRequest& r) { record(0, r); });
  }
  void record(int slot, const RecodeRequest& r) {
    calls_.push_back({slot, r.order_changed, r.text_changed});
    // The re-encoder sees the old tables still current.
    EXPECT_EQ(charmap_state().current_order, r.old_order);
    EXPECT_EQ(charmap_state().current_map, r.old_map);
  }
  std::vector<Call> calls_;
};

TEST_F(RecodeTest, TriggerConditions) {
  NationalOrder other_order = identity_national_order();
  std::swap(other_order[1], other_order[2]);
  const CharacterMap mac = default_map();
  const CharacterMap plain = identity_char_map();
  struct Case {
    const char* what;
    bool data_off, memory_off, current_mac;  // the state before
    bool new_order, new_mac, force;          // the call
    bool called, order_changed, text_changed;
  };
  const Case cases[] = {
      {"nothing differs", false, false, false, false, false, false, false, false, false},
      {"nothing differs, both off", true, true, false, false, false, false, false, false, false},
      {"only the order", false, false, false, true, false, false, true, true, false},
      {"only the map", false, false, false, false, true, false, true, false, true},
      {"the map, text kept as shown", true, true, false, false, true, false, true, false, false},
      {"the data file's form, identity map", true, false, false, false, false, false, true, false, false},
      {"the data file's form", true, false, true, false, true, false, true, false, true},
      {"the memory's form", false, true, true, false, true, false, true, false, true},
      {"forced", false, false, false, false, false, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_charmap_state();
    install_recorders();
    calls_.clear();
    set_data_mapping_off(c.data_off);
    charmap_state().memory_mapping_off = c.memory_off;
    charmap_state().current_map = c.current_mac ? mac : plain;
    const CharacterMap before_map = charmap_state().current_map;
    const NationalOrder order = c.new_order ? other_order : identity_national_order();
    const CharacterMap& map = c.new_mac ? mac : plain;
    recode_memory_values(order, map, c.force);
    if (!c.called) {
      EXPECT_TRUE(calls_.empty());
      continue;
    }
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].slot, 0);  // memory-only files first, then #S1-#S5
    EXPECT_EQ(calls_[1].slot, 1);
    EXPECT_EQ(calls_[0].order_changed, c.order_changed);
    EXPECT_EQ(calls_[0].text_changed, c.text_changed);
    // Installed: the order always, the map unless the data file's text is kept as shown.
    EXPECT_EQ(charmap_state().current_order, order);
    EXPECT_EQ(charmap_state().current_map, c.data_off ? before_map : map);
    EXPECT_EQ(charmap_state().memory_mapping_off, c.data_off);
    // The same tables again change nothing (but a map that was not taken still differs).
    calls_.clear();
    recode_memory_values(order, map, false);
    EXPECT_EQ(calls_.empty(), charmap_state().current_map == map);
  }
}

TEST_F(RecodeTest, ATemporaryMapEndsWhenTablesAreInstalled) {
  CharacterMap temp = identity_char_map();
  temp['a'] = 'b';
  {
    MapInForce outer(temp);
    EXPECT_EQ(map_in_force(), temp);
    {
      MapInForce inner(default_map());
      EXPECT_EQ(map_in_force(), default_map());
    }
    EXPECT_EQ(map_in_force(), temp);
  }
  EXPECT_EQ(map_in_force(), identity_char_map());

  MapInForce during(temp);
  recode_memory_values(identity_national_order(), default_map(), false);
  EXPECT_EQ(map_in_force(), default_map());
}

TEST_F(RecodeTest, AnApplicationMapBringsTheOrderAlong) {
  NationalOrder order{};
  CharacterMap map{};
  build_national_order(MapSource::kIdentity, order, map, OrderInstall::kInstall);  // the default order
  const CharacterMap mac = default_map();
  combine_application_map(mac);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_TRUE(calls_[0].order_changed);
  EXPECT_TRUE(calls_[0].text_changed);
  EXPECT_EQ(charmap_state().current_map, mac);
  const NationalOrder& now = charmap_state().current_order;
  for (int k = 1; k < 256; ++k) EXPECT_EQ(mac[now[static_cast<std::size_t>(k)]], order[static_cast<std::size_t>(k)]);
}

}  // namespace
}  // namespace z5::appfile
