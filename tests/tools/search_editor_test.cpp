// The search-format editor as a user meets it in the running program: a search format made
// with New in the search-format chooser opens in its editor, its lines are set in the pane and
// saved, and a Find then finds the records those lines say; an existing format is modified,
// a change taken back with Undo, lines copied and pasted, inserted and deleted, and the format
// printed. A line whose text does not compile is never dropped without the user knowing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "core/support/dos_files.h"
#include "lang/calc/compiler.h"
#include "lang/calc/current_search.h"
#include "lang/calc/services.h"
#include "lang/proc/format_commands.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"
#include "platform/gfx/png.h"
#include "reports/report_records.h"
#include "shell/app/dispatcher.h"
#include "shell/app/menu_bar.h"
#include "shell/app/window_table.h"
#include "shell/controls/list_control.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/pdf_pages.h"
#include "tests/support/shop.h"
#include "tools/search_editor.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;
namespace ap = z5::appfile;
namespace shop = z5::testing::shop;
namespace sp = z5::support;

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kChooserList = 20;
constexpr std::uint16_t kLineList = 1;
constexpr std::uint16_t kFieldEdit = 30;
constexpr std::uint16_t kTextEdit = 31;
constexpr int kYes = 1;
constexpr int kNo = 2;

// The Modify menu's commands.
constexpr int kSave = 2602;
constexpr int kInsertLine = 2605;
constexpr int kDeleteLine = 2606;
constexpr int kListFormat = 2610;
constexpr int kNextLine = 2611;
constexpr int kCloseEditor = 2609;
// The Edit menu's.
constexpr int kCopy = 3;
constexpr int kPaste = 4;

struct Customer {
  const char* name;
  const char* city;
  const char* balance;
};
constexpr Customer kShop[] = {{"ANNA", "ROME", "150"}, {"BERT", "PARIS", "0"}, {"CARL", "ROME", "300"},
                              {"DORA", "OSLO", "50"},  {"EMIL", "ROME", "0"},  {"FRED", "ROME", "500"}};

pf::WindowHandle window_of(WindowNumber n) {
  const OpenWindowTable& t = window_table();
  for (int s = 1; s <= kWindowSlots; ++s)
    if (t.slots[static_cast<std::size_t>(s)].open && t.slots[static_cast<std::size_t>(s)].number == n)
      return t.slots[static_cast<std::size_t>(s)].window;
  return 0;
}
pf::WindowHandle editor() { return window_of(tools::kSearchEditor); }
pf::WindowHandle pane() { return window_of(tools::kSearchLinePane); }

std::vector<std::string> lines_of(pf::WindowHandle window, std::uint16_t id) {
  std::vector<std::string> out;
  const pf::WindowHandle list = pf::get_dlg_item(window, id);
  const int n = list == 0 ? 0 : static_cast<int>(pf::send_message(list, controls::kListGetCount, 0, 0));
  for (int i = 0; i < n; ++i) out.push_back(controls::list_line_text(list, i));
  return out;
}

void click(pf::WindowHandle window, std::uint16_t id) {
  const pf::WindowHandle c = pf::get_dlg_item(window, id);
  ASSERT_NE(c, 0) << id;
  const pf::Rect r = pf::get_client_rect(c);
  pf::click(c, {r.right / 2, r.bottom / 2});
}

// A click on line `line` (1-based) of a list, brought into view first as the keyboard would.
void click_line(pf::WindowHandle window, std::uint16_t id, int line) {
  const pf::WindowHandle l = pf::get_dlg_item(window, id);
  ASSERT_NE(l, 0);
  pf::send_message(l, controls::kListSetCurrent, static_cast<pf::WParam>(line - 1), 0);
  const controls::ListControlData* d = controls::list_data(l);
  const int row = line - 1 - d->top_line;
  pf::click(l, {10, row * d->line_height + d->line_height / 2});
}

void menu(int command) { dispatcher_hooks().route_menu_command(command, 0, false); }

// The format's bytes as the application file holds them.
Bytes stored_format(const std::string& name) {
  const std::uint16_t block = ap::find_format_by_name(name).first_block;
  if (block == 0) return {};
  if (const int s = ap::find_cached_format(block); s != 0 && ap::format_slot(s).use_count == 0) ap::discard_format(s);
  ap::FormatUse use(block);
  const Bytes& im = use.image();
  const ap::FormatHeader h = ap::FormatHeader::read(im);
  return Bytes(im.begin(), im.begin() + static_cast<std::ptrdiff_t>(h.total()));
}

// A search format's stored lines and texts, as a test reads them: "file.field mode 'text'".
std::vector<std::string> stored_lines(const Bytes& f) {
  std::vector<std::string> out;
  if (f.size() < 26) return out;
  const ap::FormatHeader h = ap::FormatHeader::read(f);
  const std::size_t texts = h.part0_offset + h.part_size[0];
  const int count = f[24] | f[25] << 8;
  for (int n = 0; n < count; ++n) {
    const std::size_t at = h.part0_offset + 8u * static_cast<std::size_t>(n);
    const std::uint32_t place = f[at + 4] | f[at + 5] << 8 | f[at + 6] << 16 | static_cast<std::uint32_t>(f[at + 7]) << 24;
    std::string line = std::to_string(f[at]) + "." + std::to_string(f[at + 1]) + " " + std::to_string(f[at + 2]);
    if (place != 0) line += " '" + std::string(f.begin() + static_cast<std::ptrdiff_t>(texts + place + 1),
                                               f.begin() + static_cast<std::ptrdiff_t>(texts + place + 1 + f[texts + place])) + "'";
    out.push_back(line);
  }
  return out;
}

// Sets the pane to a comparison of `field` with `value` (the kind of comparison its button).
void set_comparison(std::uint16_t kind, const std::string& field, const std::string& value) {
  click(pane(), 10);
  pf::set_dlg_item_text(pane(), kFieldEdit, field);
  pf::set_dlg_item_text(pane(), kTextEdit, value);
  click(pane(), kind);
}

class SearchEditorTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    data_ = home.file("SHOP.ZD1");
    testing::write_empty_data_file(data_);
  }
  std::string shop(const std::string& more = {}) const {
    return std::string(shop::kCustomersFile) + more + "menu STARTUP \"Start\"\n  title \"&Start\"\n    Open data files \"" +
           data_ + "\"\n    Set main file CUSTOMERS\n" +
           "  line \"&Search\" key F6\n    Prompt for search format\n"
           "  line \"&Find\" key F5\n    Find first {2}\n";
  }
  static void seed() {
    for (const Customer& c : kShop) {
      ASSERT_EQ(df::fproc(df::kRecordClear, shop::kCustomers, 0), 0);
      shop::put_text(shop::kCustomers, shop::kName, c.name);
      shop::put_text(shop::kCustomers, shop::kCity, c.city);
      shop::put_text(shop::kCustomers, shop::kBalance, c.balance);
      df::file_entry(shop::kCustomers).changed = true;
      ASSERT_EQ(df::fproc(df::kRecordInsert, shop::kCustomers, 0), 0);
    }
  }
  // The names of the records the current search format passes, in name order.
  static std::vector<std::string> passing() {
    std::vector<std::string> out;
    calc::set_current_search();
    for (int r = df::fproc(df::kRecordFirst, shop::kCustomers, 2); r == 0; r = df::fproc(df::kRecordNext, shop::kCustomers, 2))
      if (calc::test_current_search()) out.push_back(shop::text_of(shop::kCustomers, shop::kName));
    calc::free_current_search();
    return out;
  }
  // The chooser's line of the format, then Modify.
  static void modify(const std::string& name) {
    const std::vector<std::string> l = lines_of(window_of(144), kChooserList);
    const auto at = std::find(l.begin(), l.end(), name);
    ASSERT_NE(at, l.end()) << name;
    click_line(window_of(144), kChooserList, static_cast<int>(at - l.begin()) + 1);
    click(window_of(144), 6);
  }
  std::string data_;
};

// New in the chooser names a format and opens it in its editor with 50 empty lines; the two
// lines set in the pane are saved normalised (each group ordered by field), and the format
// finds the customers in Rome with a balance of at least 100: Find first stops on the first.
TEST_F(SearchEditorTest, AFormatMadeInTheEditorFindsTheRecordsItsLinesSay) {
  std::string caption;
  std::vector<std::string> first_lines, heading_and_lines, found;
  std::string found_first;
  Bytes stored;
  run_steps({[&] {
               seed();
               pf::press_key(pf::VK_F6);
             },
             [&] { click(window_of(144), 2); },
             [&] {
               pf::set_dlg_item_text(window_of(141), 3, "RICH");
               click(window_of(141), 254);
             },
             [&] {
               ASSERT_NE(editor(), 0);
               ASSERT_NE(pane(), 0) << "the pane opens with the editor";
               caption = pf::get_window_text(editor());
               first_lines = lines_of(editor(), kLineList);
               set_comparison(20, "balance", "100");
             },
             [] { menu(kNextLine); },
             [] { set_comparison(23, "CITY", "ROME"); },
             [&] {
               menu(kSave);
               heading_and_lines = {pf::get_dlg_item_text(editor(), 901)};
               for (const std::string& l : lines_of(editor(), kLineList)) heading_and_lines.push_back(l);
             },
             [] { menu(kCloseEditor); },
             [] { pf::press_key(pf::VK_F5); },
             [&] {
               found_first = shop::text_of(shop::kCustomers, shop::kName);
               found = passing();
               stored = stored_format("RICH");
             }},
            shop());
  EXPECT_EQ(caption, "Search RICH");
  ASSERT_EQ(first_lines.size(), 50u);
  EXPECT_EQ(first_lines[0], "1");
  EXPECT_EQ(first_lines[49], "50");
  ASSERT_GE(heading_and_lines.size(), 4u);
  EXPECT_EQ(heading_and_lines[0], "   FIELD          MODE  VALUE/CALCULATION");
  EXPECT_EQ(heading_and_lines[1], "1  CITY           =     ROME");
  EXPECT_EQ(heading_and_lines[2], "2  BALANCE        >=    100");
  EXPECT_EQ(heading_and_lines[3], "3");
  EXPECT_EQ(found, (std::vector<std::string>{"ANNA", "CARL", "FRED"}));
  EXPECT_EQ(found_first, "ANNA");
  EXPECT_TRUE(shown().empty()) << shown().front();
  // Version 3, kind 4, the 26-byte header with its count; 2 lines; the texts behind the
  // first byte of part 1 in the order they were typed; part 3 keeps the byte a new format has.
  ASSERT_EQ(stored.size(), 26u + 16u + 10u + 1u);
  EXPECT_EQ(stored[ap::kHdrLevel], 3);
  EXPECT_EQ(stored[ap::kHdrKind], ap::kKindSearch);
  const ap::FormatHeader h = ap::FormatHeader::read(stored);
  EXPECT_EQ(h.part0_offset, 26);
  EXPECT_EQ(h.part_size, (std::array<std::uint32_t, 4>{16, 10, 0, 1}));
  EXPECT_EQ(stored_lines(stored), (std::vector<std::string>{"1.2 4 'ROME'", "1.3 1 '100'"}));
  EXPECT_EQ(Bytes(stored.begin() + 42, stored.end() - 1), (Bytes{0, 3, '1', '0', '0', 4, 'R', 'O', 'M', 'E'}));
}


// The texts of a stored search format's part 1 behind its first byte.
Bytes stored_texts(const Bytes& f) {
  const ap::FormatHeader h = ap::FormatHeader::read(f);
  const std::size_t at = h.part0_offset + h.part_size[0];
  return Bytes(f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at + h.part_size[1]));
}

// The builder's ROME: "CITY = ROME" and "BALANCE >= 100", texts at 1 and 6.
constexpr const char* kRome = "search ROME \"In Rome\"\n  CITY = ROME\n  BALANCE >= 100\n";

class SearchEditorEditTest : public SearchEditorTest {
 protected:
  void fresh_program() {
    pf::stop_test_driver();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
};

// Each change made in the editor, saved, in the bytes of the stored format: the lines (file,
// field, mode and text) after normalising, and part 1, whose texts move when one before them
// changes its size or leaves.
TEST_F(SearchEditorEditTest, EachChangeIsStoredWithItsTextsInPlace) {
  struct Case {
    const char* name;
    std::vector<std::function<void()>> steps;  // with the editor open on line 1
    std::vector<std::string> lines;
    Bytes texts;
  };
  const Bytes r = {'R', 'O', 'M', 'E'};
  const auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  const Bytes rome = cat({{4}, r});
  const Bytes hundred = {3, '1', '0', '0'};
  std::string always;
  ASSERT_EQ(calc::compile_calculation("1=1", always).error, 0);
  const Case cases[] = {
      {"nothing changed", {}, {"1.2 4 'ROME'", "1.3 1 '100'"}, cat({{0}, rome, hundred})},
      {"a longer value moves the text behind it",
       {[] { set_comparison(23, "CITY", "ROMEROME"); }},
       {"1.2 4 'ROMEROME'", "1.3 1 '100'"},
       cat({{0, 8}, r, r, hundred})},
      {"a shorter value", {[] { set_comparison(23, "CITY", "RO"); }}, {"1.2 4 'RO'", "1.3 1 '100'"}, cat({{0, 2, 'R', 'O'}, hundred})},
      {"Undo takes back what was clicked and typed",
       {[] { set_comparison(25, "NAME", "PARIS"); }, [] { click(pane(), 16); }},
       {"1.2 4 'ROME'", "1.3 1 '100'"},
       cat({{0}, rome, hundred})},
      {"Delete drops the line and its text", {[] { menu(kDeleteLine); }}, {"1.3 1 '100'"}, cat({{0}, hundred})},
      {"Insert makes room; the group is ordered again",
       {[] { menu(kInsertLine); }, [] { set_comparison(24, "NAME", "AR"); }},
       {"1.1 5 'AR'", "1.2 4 'ROME'", "1.3 1 '100'"},
       cat({{0}, rome, hundred, {2, 'A', 'R'}})},
      {"a line pasted twice has two texts of its own",
       {[] { click_line(editor(), kLineList, 1); }, [] { menu(kCopy); }, [] { click_line(editor(), kLineList, 3); },
        [] { menu(kPaste); }, [] { click_line(editor(), kLineList, 4); }, [] { menu(kPaste); }},
       {"1.2 4 'ROME'", "1.2 4 'ROME'", "1.2 4 'ROME'", "1.3 1 '100'"},
       cat({{0}, rome, hundred, rome, rome})},
      {"Clear Search", {[] { menu(2607); }}, {}, {0}},
      {"AND and a calculation",
       {[] { menu(kNextLine); }, [] { menu(kNextLine); }, [] { click(pane(), 12); }, [] { menu(kNextLine); },
        [] { click(pane(), 11); }, [] { pf::set_dlg_item_text(pane(), kTextEdit, "1=1"); }},
       {"1.2 4 'ROME'", "1.3 1 '100'", "0.0 9", "0.0 8 '" + always + "'"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_program();
    Bytes stored;
    std::vector<std::function<void()>> steps = {[] { pf::press_key(pf::VK_F6); }, [] { modify("ROME"); },
                                                [] { ASSERT_NE(pane(), 0); }};
    for (const auto& s : c.steps) steps.push_back(s);
    steps.push_back([] { menu(kSave); });
    steps.push_back([] { menu(kCloseEditor); });
    steps.push_back([&] {
      EXPECT_EQ(editor(), 0);
      stored = stored_format("ROME");
    });
    run_steps(std::move(steps), shop(kRome));
    EXPECT_EQ(stored_lines(stored), c.lines);
    if (!c.texts.empty()) {
      EXPECT_EQ(stored_texts(stored), c.texts);
    }
    EXPECT_TRUE(shown().empty()) << shown().front();
  }
}

// What the list shows while a line changes and after Undo, and the printed listing: the
// title, the heading and the lines that are not empty.
TEST_F(SearchEditorEditTest, TheListFollowsThePaneAndTheListingPrintsTheLines) {
  const std::string listing = home.file("SEARCH.PRN");
  std::string changed, undone;
  run_steps({[] { pf::press_key(pf::VK_F6); }, [] { modify("ROME"); },
             [] { set_comparison(25, "NAME", "PARIS"); },
             [&] {
               changed = lines_of(editor(), kLineList).at(0);
               EXPECT_TRUE(pf::save_screen(testing::keep_image(home, "search-format-editor.png")));
               click(pane(), 16);
             },
             [&] {
               undone = lines_of(editor(), kLineList).at(0);
               ASSERT_TRUE(sp::open_file_slot(sp::kOutputSlot, listing, sp::SlotOpen::kCreate, sp::DosAccess::kReadWrite));
               reports::report_globals().file_page_size = reports::TextPageSize::make(66, false, 80);
               calc::report_services().set_report_destination(calc::kDestinationFile);
               menu(kListFormat);
             },
             [] { sp::close_file_slot(sp::kOutputSlot); }},
            shop(kRome));
  EXPECT_EQ(changed, "1  NAME           BEG   PARIS");
  EXPECT_EQ(undone, "1  CITY           =     ROME");
  std::vector<std::string> out;
  std::ifstream in(listing, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  std::vector<std::string> printed;
  for (const std::string& l : out)
    if (!l.empty()) printed.push_back(l);
  // Between rules: the title with the date and the page, and the heading; then the lines.
  ASSERT_GE(printed.size(), 6u);
  const std::string rule(78, '-');
  EXPECT_EQ(printed[0], rule);
  EXPECT_EQ(printed[1].rfind("SEARCH FORMAT ROME AS AT ", 0), 0u) << printed[1];
  EXPECT_EQ(printed[2], "   FIELD          MODE  VALUE/CALCULATION");
  EXPECT_EQ(printed[3], rule);
  EXPECT_EQ(std::vector<std::string>(printed.begin() + 4, printed.end()),
            (std::vector<std::string>{"1  CITY           =     ROME", "2  BALANCE        >=    100"}));
}

// The listing to the printer: the PDF printer's one page holds, in bands of ink from the top,
// the rules and the title and heading between them, then the format's two lines.
TEST_F(SearchEditorEditTest, TheListingPrintsToThePdfPrinter) {
  const std::string pdf = home.file("listing.pdf");
  std::ofstream(home.file("WIN.INI"), std::ios::binary) << "[ZELPA5]\npdffile=" << pdf << "\n";
  run_steps({[] { pf::press_key(pf::VK_F6); }, [] { modify("ROME"); },
             [] {
               calc::report_services().set_report_destination(calc::kDestinationPrinter);
               menu(kListFormat);
             }},
            shop(kRome));
  ASSERT_TRUE(std::filesystem::exists(pdf));
  EXPECT_EQ(testing::pdf_pages(pdf), 1);
  const std::string prefix = testing::keep_image(home, "search-format-listing");
  testing::run_command("pdftoppm -r 100 -png '" + pdf + "' '" + prefix + "'");
  const auto page = pf::read_png(prefix + "-1.png");
  ASSERT_TRUE(page);
  int bands = 0;
  bool in_band = false;
  for (int y = 0; y < page->height(); ++y) {
    bool ink = false;
    for (int x = 0; x < page->width() && !ink; ++x) {
      const pf::Rgb p = page->pixel(x, y);
      ink = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 128;
    }
    if (ink && !in_band) ++bands;
    in_band = ink;
  }
  EXPECT_EQ(bands, 6) << "rule, title, heading, rule and two lines";
  EXPECT_EQ(shown(), std::vector<std::string>{});
}

// A value that does not compile is never dropped unseen: Close asks first (No keeps the
// editor open with the line as typed, Yes closes and the line keeps no text); a way out that
// cannot be refused keeps the line as it was and says so.
TEST_F(SearchEditorEditTest, ALineThatDoesNotCompileIsNotDroppedUnseen) {
  struct Case {
    const char* name;
    int answer;       // to the question; 0 none asked
    bool close_all;   // Close All Windows instead of the menu's Close
    bool open_after;
    std::vector<std::string> messages;
    std::vector<std::string> lines;
  };
  const std::string question = "The text of search line 1 does not compile and would be dropped. Close anyway?";
  const Case cases[] = {
      {"No", kNo, false, true, {question}, {"1.2 6 'PARIS'", "1.3 1 '100'"}},
      {"Yes", kYes, false, false, {question}, {"1.2 4", "1.3 1 '100'"}},
      {"Close All Windows", 0, true, false,
       {"The text of search line 1 does not compile: the line is kept as it was"},
       {"1.2 4 'ROME'", "1.3 1 '100'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_program();
    bool open_after = false;
    Bytes stored;
    run_steps({[] { pf::press_key(pf::VK_F6); }, [] { modify("ROME"); },
               [&] {
                 pf::set_dlg_item_text(pane(), kTextEdit, "[1 +]");
                 if (c.answer != 0) pf::queue_message_box_answer(pf::MessageBoxAnswer::press(c.answer));
                 menu(c.close_all ? 48 : kCloseEditor);
               },
               [&] {
                 open_after = editor() != 0;
                 if (open_after) {
                   // Put right, it closes without a question.
                   pf::set_dlg_item_text(pane(), kTextEdit, "PARIS");
                   click(pane(), 25);
                 }
               },
               [&] {
                 if (open_after) menu(kCloseEditor);
               },
               [&] { stored = stored_format("ROME"); }},
              shop(kRome));
    EXPECT_EQ(open_after, c.open_after);
    EXPECT_EQ(shown(), c.messages);
    EXPECT_EQ(stored_lines(stored), c.lines);
  }
}


// Tab from the list goes to the pane's mode, Shift+Tab from the mode back to the list, the
// line chosen in the list staying the pane's.
TEST_F(SearchEditorEditTest, TabGoesBetweenTheListAndThePane) {
  std::string after_tab, after_back;
  std::string shown_field;
  run_steps({[] { pf::press_key(pf::VK_F6); }, [] { modify("ROME"); }, [] { click_line(editor(), kLineList, 2); },
             [] { pf::press_key(pf::VK_TAB); },
             [&] {
               const pf::WindowHandle f = pf::get_focus();
               after_tab = f == 0 ? "none" : std::to_string(pf::get_dlg_ctrl_id(f)) + (pf::get_parent(f) == pane() ? " pane" : "");
               shown_field = pf::get_dlg_item_text(pane(), kFieldEdit);
               pf::press_key(pf::VK_TAB, pf::kShift);
             },
             [&] {
               const pf::WindowHandle f = pf::get_focus();
               after_back = f == 0 ? "none" : std::to_string(pf::get_dlg_ctrl_id(f)) + (pf::get_parent(f) == editor() ? " list" : "");
             }},
            shop(kRome));
  EXPECT_EQ(shown_field, "BALANCE");
  EXPECT_EQ(after_tab, "10 pane");
  EXPECT_EQ(after_back, "1 list");
}


// Insert on a format of 50 lines: line 50 leaves with its text, and the empty line made in
// its place is dropped when the format is stored.
TEST_F(SearchEditorEditTest, InsertOnAFullFormatDropsTheLastLineAndItsText) {
  std::string full = "search FULL \"Fifty\"\n";
  std::vector<std::string> expected;
  for (int n = 1; n <= 50; ++n) {
    char value[8];
    std::snprintf(value, sizeof value, "N%02d", n);
    full += std::string("  NAME = ") + value + "\n";
    if (n < 50) expected.push_back(std::string("1.1 4 '") + value + "'");
  }
  Bytes stored;
  run_steps({[] { pf::press_key(pf::VK_F6); }, [] { modify("FULL"); }, [] { menu(kInsertLine); }, [] { menu(kSave); },
             [] { menu(kCloseEditor); }, [&] { stored = stored_format("FULL"); }},
            shop(full));
  EXPECT_EQ(stored_lines(stored), expected);
  const Bytes texts = stored_texts(stored);
  EXPECT_EQ(texts.size(), 1u + 49u * 4u) << "the last line's text left with it";
}

// A search format whose lines name a text outside the format is not opened: the editor says
// so and writes nothing.
TEST_F(SearchEditorEditTest, ADamagedFormatIsSaidAndNotWritten) {
  bool opened = true;
  Bytes before, after;
  run_steps({[&] {
               // The format as read from a damaged file: line 2's text lies past part 1.
               const std::uint16_t block = ap::find_format_by_name("ROME").first_block;
               const int slot = ap::load_format(block);
               std::vector<std::uint8_t>& im = ap::format_image(slot);
               const ap::FormatHeader h = ap::FormatHeader::read(im);
               im.at(h.part0_offset + 8 + 4) = 200;
               before = file_bytes("TEST.DAP");
               pf::press_key(pf::VK_F6);
             },
             [] { modify("ROME"); },
             [&] {
               opened = editor() != 0;
               after = file_bytes("TEST.DAP");
             }},
            shop(kRome));
  EXPECT_FALSE(opened);
  EXPECT_EQ(shown(), std::vector<std::string>{"Application format damaged (bad information pointer)"});
  EXPECT_EQ(after, before);
}


// With "Automatic names window" on, entering the comparison field of an empty line opens the
// field and function names window; a double click on a field's name puts it into the pane.
TEST_F(SearchEditorEditTest, TheAutomaticNamesWindowPastesIntoThePane) {
  bool names_opened = false;
  std::string field;
  const auto line_in = [](std::uint16_t list, const std::string& text) {
    const std::vector<std::string> l = lines_of(window_of(60), list);
    return static_cast<int>(std::find(l.begin(), l.end(), text) - l.begin()) + 1;
  };
  run_steps({[] { pf::press_key(pf::VK_F6); }, [] { modify("ROME"); },
             [] {
               menu_options().automatic_names_window = true;
               click_line(editor(), kLineList, 3);
             },
             // Tab to the pane's mode, Tab again to the comparison field.
             [] { pf::press_key(pf::VK_TAB); }, [] { pf::press_key(pf::VK_TAB); },
             [&] {
               names_opened = window_of(60) != 0;
               ASSERT_TRUE(names_opened);
               click_line(window_of(60), 1, line_in(1, "CUSTOMERS"));
             },
             [&] {
               const int line = line_in(2, "CITY");
               const pf::WindowHandle l = pf::get_dlg_item(window_of(60), 2);
               ASSERT_NE(l, 0);
               const controls::ListControlData* d = controls::list_data(l);
               const int row = line - 1 - d->top_line;
               pf::double_click(l, {10, row * d->line_height + d->line_height / 2});
             },
             [&] { field = pf::get_dlg_item_text(pane(), kFieldEdit); }},
            shop(kRome));
  EXPECT_TRUE(names_opened);
  EXPECT_EQ(field, "CITY");
}

}  // namespace
}  // namespace z5::shell::test
