// The printer named by the user or the system's default, found in WIN.INI, and the print map
// read from it. WIN.INI is outside input: hostile values must be refused, never written past
// a table.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/gdi.h"
#include "platform/os/env.h"
#include "platform/os/profile.h"
#include "reports/printer.h"
#include "tests/support/temp_dir.h"

namespace z5::reports {
namespace {

// Each test writes a WIN.INI into a temporary home directory and checks what the printer lookup,
// the printer context or the print map makes of it. The fixture points the platform at that
// directory and resets the profile and printer state on both sides of a test, since both outlive
// it. Rewriting the file resets the profile state alone, so a test that runs through several files
// must reset the printer state itself between them. The lookup tests and the print map tests use
// this one fixture under two names.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_zelpa_home_override(home_.path().string());
    platform::reset_profile_state();
    reset_printer_state();
  }
  void TearDown() override {
    reset_printer_state();
    platform::reset_profile_state();
    platform::set_zelpa_home_override(std::nullopt);
  }
  void win_ini(const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the profile state is reset. Opening it truncates the file: nothing of an earlier text
    // remains.
    std::ofstream(home_.file("WIN.INI"), std::ios::binary) << text;
    platform::reset_profile_state();
  }
  testing::TempDir home_;
};

using PrinterLookupTest = ProfileTest;

TEST_F(PrinterLookupTest, TableOfProfiles) {
  struct Case {
    const char* name;
    std::string ini;
    std::string chosen;
    bool complete;
    std::string device, driver, port;
  };
  // Device names come back in capitals, drivers and ports as written. A [devices] entry splits at
  // its first comma only: HPPCL,LPT1:,LPT2: gives the driver HPPCL and the port LPT1:,LPT2:.
  const std::vector<Case> cases = {
      {"default device", "[windows]\ndevice=HP LaserJet,HPPCL,LPT1:\n", "", true, "HP LASERJET", "HPPCL", "LPT1:"},
      {"chosen printer takes its [devices] entry",
       "[windows]\ndevice=Other,X,COM1:\n[devices]\nHP LaserJet=HPPCL,LPT1:,LPT2:\n", "HP LASERJET", true,
       "HP LASERJET", "HPPCL", "LPT1:,LPT2:"},
      {"no comma within 40 bytes", "[windows]\ndevice=" + std::string(45, 'A') + ",DRV,LPT1:\n", "", false, "", "", ""},
      {"name without driver", "[windows]\ndevice=Lonely\n", "", false, "", "", ""},
      {"chosen printer unknown to [devices]", "[windows]\ndevice=HP,HPPCL,LPT1:\n", "NOWHERE", false, "NOWHERE", "", ""},
      {"no device at all: the built-in PDF printer", "", "", true, "ZELPA PDF", "pdf", "FILE:"},
      {"the built-in printer chosen by name", "[windows]\ndevice=HP,HPPCL,LPT1:\n", "Zelpa PDF", true, "ZELPA PDF",
       "pdf", "FILE:"},
  };
  for (const Case& c : cases) {
    reset_printer_state();
    win_ini(c.ini);
    set_chosen_printer_name(c.chosen);
    const PrinterLookup found = find_printer_name();
    EXPECT_EQ(found.complete, c.complete) << c.name;
    // An incomplete lookup is judged by its flag alone; device, driver and port are compared only
    // when the lookup is complete.
    if (!c.complete) continue;
    EXPECT_EQ(found.device, c.device) << c.name;
    EXPECT_EQ(found.driver, c.driver) << c.name;
    EXPECT_EQ(found.port, c.port) << c.name;
  }
}

TEST_F(PrinterLookupTest, AChangedDefaultPrinterIsSeenAtTheNextLookup) {
  win_ini("[windows]\ndevice=First,DRV1,LPT1:\n");
  EXPECT_EQ(find_printer_name().device, "FIRST");
  EXPECT_EQ(default_printer_name(), "FIRST");
  // The lookup made no choice of its own: the default's name is not kept as the user's choice.
  EXPECT_EQ(chosen_printer_name(), "");
  // The printer state is deliberately not reset here, so SECOND can only come from reading WIN.INI
  // again.
  win_ini("[windows]\ndevice=Second,DRV2,LPT2:\n");
  EXPECT_EQ(find_printer_name().device, "SECOND");
  EXPECT_EQ(find_printer_name().driver, "DRV2");
}

TEST_F(PrinterLookupTest, ThePrinterContextHasThePrintersResolutionAndIsKept) {
  // With no device named, the built-in PDF printer answers, at 300 dots per inch both ways.
  win_ini("[ZELPA5]\npdffile=" + home_.file("out.pdf") + "\n");
  ASSERT_TRUE(open_printer_dc(true));
  const platform::DcHandle dc = printer_dc();
  EXPECT_NE(printer_ic(), 0);
  EXPECT_EQ(printer_ppi_x(), 300);
  EXPECT_EQ(printer_ppi_y(), 300);
  EXPECT_EQ(platform::get_device_caps(dc, platform::TECHNOLOGY), platform::DT_RASPRINTER);
  // Asking again while a context is open must give the same handle, not a second context.
  EXPECT_TRUE(get_printer_dc());
  EXPECT_EQ(printer_dc(), dc);
  delete_printer_dc();
  EXPECT_EQ(printer_dc(), 0);
  EXPECT_EQ(printer_ic(), 0);
}

using PrintMapTest = ProfileTest;

// The cast keeps the low eight bits of the code. A code without a replacement gives a visible
// marker, so that it differs from an empty string in a failure message.
std::string bytes_of(const PrintMap& map, int code) {
  const auto r = map.replacement(static_cast<std::uint8_t>(code));
  return r ? std::string(*r) : std::string("<none>");
}

TEST_F(PrintMapTest, ValuesAndKeysTable) {
  struct Case {
    std::string key, value;
    std::vector<std::pair<int, std::string>> expect;
  };
  // Bracketed elements go to the keys in order; a value without brackets goes whole to each key.
  // Numbers become bytes, taken modulo 256 (300 gives 44, a comma), and a slash makes the next
  // character literal. Code 0 gets no entry but still uses up its element, so 65 receives q. Text
  // around the brackets is kept: 66 takes the first element, 1, between < and >.
  const std::vector<Case> cases = {
      {"130,131", "[x,y]", {{130, "x"}, {131, "y"}}},
      {"130,131", "ab", {{130, "ab"}, {131, "ab"}}},
      {"44", "/,", {{44, ","}}},
      {"91", "27/[", {{91, std::string("\x1B[", 2)}}},
      {"200", "27,69 x", {{200, "\x1B" "Ex"}}},
      {"0 65", "[p,q]", {{65, "q"}, {0, "<none>"}}},
      {"66", "<[1,2]>", {{66, std::string("<\x01>", 3)}}},
      {"67", "300", {{67, std::string(1, static_cast<char>(300 % 256))}}},
  };
  for (const Case& c : cases) {
    reset_printer_state();
    win_ini("[Zelpa,MainPrintMap]\nDUMMY=1\n" + c.key + "=" + c.value + "\n");
    ASSERT_TRUE(load_print_map("")) << c.key << "=" << c.value;
    for (const auto& [code, bytes] : c.expect) EXPECT_EQ(bytes_of(*print_map(), code), bytes) << c.key << "=" << c.value;
  }
}

TEST_F(PrintMapTest, MapsThatGiveNothingOrCannotBeReadFail) {
  const std::vector<std::string> sections = {
      "[Zelpa,MainPrintMap]\nDUMMY=1\n",         // only the place holder
      "[Zelpa,MainPrintMap]\n130,131,132=[x,y]\n",  // 132 has no element
      "[Other]\n65=A\n",                          // no section at all
      "[Zelpa,MainPrintMap]\n65=\n",              // an empty value
  };
  for (const std::string& ini : sections) {
    reset_printer_state();
    win_ini(ini);
    // One key without an element refuses the whole section: 130 and 131 have theirs, yet no map is
    // left, not even a partial one.
    EXPECT_FALSE(load_print_map("")) << ini;
    EXPECT_EQ(print_map(), nullptr) << ini;
  }
}

TEST_F(PrintMapTest, HostileProfileValuesStayInsideTheTables) {
  // A code beyond 255 names no character: refused, the codes beside it kept. Values of 200,
  // 600 and 5,000 characters: the strings block grows until each fits, and each is cut at what
  // its count byte can say.
  const std::string long_value(5000, 'Z');
  win_ini("[Zelpa,MainPrintMap]\n300,65=[q,A]\n66=" + std::string(200, 'B') + "\n67=" + std::string(600, 'C') +
          "\n68=" + long_value + "\n99999999999=x\n");
  ASSERT_TRUE(load_print_map(""));
  const PrintMap& map = *print_map();
  EXPECT_EQ(bytes_of(map, 65), "A");
  // 300 modulo 256 is 44: a refused code must not wrap round and land on the comma's entry. It
  // still uses up q, which is why 65 gets A.
  EXPECT_EQ(bytes_of(map, 300 % 256), "<none>");
  EXPECT_EQ(bytes_of(map, 66), std::string(200, 'B'));
  EXPECT_EQ(bytes_of(map, 67), std::string(254, 'C'));
  EXPECT_EQ(bytes_of(map, 68), std::string(254, 'Z'));
  // The fill position may reach the end of the strings block but not pass it, and the recorded
  // capacity must be the block's real size.
  EXPECT_GE(map.capacity, map.free_at);
  EXPECT_EQ(map.strings.size(), map.capacity);
}

TEST_F(PrintMapTest, ALoadedSectionIsKeptAndAnotherNameLoadsItsOwn) {
  win_ini("[Zelpa,MainPrintMap]\n65=a\n[Zelpa,Epson]\n65=e\n");
  ASSERT_TRUE(load_print_map(""));
  const PrintMap* first = print_map();
  // The file changes under the loaded map. The empty name and MainPrintMap mean the same section,
  // so the second load must keep the map and its old text.
  win_ini("[Zelpa,MainPrintMap]\n65=changed\n[Zelpa,Epson]\n65=e\n");
  ASSERT_TRUE(load_print_map("MainPrintMap"));
  EXPECT_EQ(print_map(), first);
  EXPECT_EQ(bytes_of(*print_map(), 65), "a");
  ASSERT_TRUE(load_print_map("Epson"));
  EXPECT_EQ(bytes_of(*print_map(), 65), "e");
}

}  // namespace
}  // namespace z5::reports
