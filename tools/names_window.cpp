/*
 * Runs a window of two lists side by side: the left one chooses a category, the right one shows
 * its names, and a double click posts the chosen text to the window that owns this one.
 * names_window_event takes the events: a command creates the window, its created event adds and
 * fills both lists, and field events refill the name list or paste and close. One static state
 * keeps the chosen category line from one opening to the next and holds the pasted text after the
 * window is gone. install_names_window has to put the handler into the hooks before any of this
 * can run.
 */
#include "tools/names_window.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/datafile/control_block.h"
#include "core/support/texts.h"
#include "lang/calc/field_names.h"
#include "lang/calc/field_ref.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "shell/app/data_entry.h"
#include "shell/app/fatal.h"
#include "shell/app/help.h"
#include "shell/app/main_loop.h"
#include "shell/app/message_filter.h"
#include "shell/app/window_table.h"
#include "shell/controls/fonts.h"
#include "shell/controls/list_control.h"

namespace z5::tools {

namespace p = platform;

namespace {

constexpr std::uint16_t kCategoryList = 1;
constexpr std::uint16_t kNameList = 2;
constexpr int kTextCaption = 600;
constexpr int kTextFunctions = 601;
constexpr int kTextKeywords = 8704;
constexpr std::uint32_t kListNotifies = 0x0001;
constexpr std::uint16_t kMsgInsertText = p::WM_USER + 18;  // 1042: insert at the selection
// Characters of a name that are handed on; the paste buffer has one more for the closing zero.
constexpr std::size_t kLongestPaste = 15;

// Categories of the chosen line of the category list.
constexpr int kNoCategory = -3;
// File numbers start at 1, so the fixed categories take 0 and below, and a category above 0 is the
// number of a file.
constexpr int kVariables = 0;
constexpr int kFunctions = -1;
constexpr int kKeywords = -2;

// The functions in the order the list shows them: the text that holds each word and its place
// among the "+"-separated words of that text.
struct FunctionWord {
  int text;
  int position;
};
// Positions count from 0: {705, 8} is the ninth word of text 705.
constexpr std::array<FunctionWord, 49> kFunctionWords{{
    {705, 0},  {705, 1},  {705, 8},  {706, 4},  {706, 5},  {705, 7},  {705, 2},  {705, 3},  {705, 6},  {705, 9},
    {705, 11}, {715, 14}, {715, 18}, {706, 10}, {706, 11}, {705, 5},  {705, 12}, {705, 13}, {705, 14}, {715, 15},
    {706, 3},  {706, 1},  {706, 2},  {705, 16}, {705, 15}, {705, 17}, {715, 0},  {715, 1},  {715, 2},  {715, 3},
    {715, 4},  {715, 5},  {715, 6},  {715, 7},  {715, 8},  {715, 9},  {715, 10}, {715, 16}, {715, 19}, {715, 20},
    {715, 12}, {715, 13}, {715, 11}, {706, 0},  {715, 17}, {706, 7},  {706, 8},  {715, 21}, {706, 9},
}};
// With the "(" put behind it a word has at most 15 characters, just kLongestPaste, so the bracket
// is not cut off when the name is pasted.
constexpr std::size_t kLongestFunctionWord = 14;

// The channel keywords in the order the list shows them.
constexpr std::array<int, 34> kKeywordTexts{{
    2799, 2771, 2781, 2782, 2783, 2780, 2788, 2790, 2767, 2768, 2769, 2770, 2772, 2773, 2791, 2792, 2763,
    2764, 2765, 2760, 2761, 2762, 2797, 2798, 2796, 2794, 2766, 2795, 2789, 2793, 2784, 2785, 2786, 2787,
}};

struct NamesState {
  // Line of the category list, counted from 0. selected_category stores it and
  // fill_name_categories chooses it again at the next opening.
  int remembered_line = 0;
  // Handed on by its address: the receiving field reads it after the window has gone.
  std::array<char, kLongestPaste + 1> paste{};
};

// The one instance, made at first use. Its address does not change, which the pointer posted by
// paste_selected_name relies on.
NamesState& state() {
  static NamesState s;
  return s;
}

// Skips `position` plus signs and takes what stands up to the next one. In "AB+CD+EF" position 1
// moves `at` to 3, finds the next plus at 5 and gives "CD"; the last word has no plus behind it
// and runs to the end. A position past the last word gives an empty string.
std::string word_of(const std::string& text, int position) {
  std::size_t at = 0;
  for (int i = 0; i < position; ++i) {
    const std::size_t plus = text.find('+', at);
    if (plus == std::string::npos) return {};
    at = plus + 1;
  }
  const std::size_t end = text.find('+', at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

p::WindowHandle list_of(p::WindowHandle window, std::uint16_t id) { return p::get_dlg_item(window, id); }

int line_count(p::WindowHandle list) {
  return static_cast<int>(p::send_message(list, controls::kListGetCount, 0, 0));
}

// The answer is read as a signed 16-bit number, so 0xFFFF becomes -1; the callers take a negative
// line as no choice.
int chosen_line(p::WindowHandle list) {
  return static_cast<int>(static_cast<std::int16_t>(p::send_message(list, controls::kListGetCurrent, 0, 0)));
}

// A negative answer means the line was not taken and is treated as lack of memory.
void add_line(p::WindowHandle list, const std::string& text) {
  if (static_cast<std::int16_t>(p::send_message(list, controls::kListAdd, 0, reinterpret_cast<p::LParam>(text.c_str()))) < 0)
    shell::report_out_of_memory();
}

// A line put at `index` whatever the list's order.
void insert_line(p::WindowHandle list, int index, const std::string& text) {
  if (static_cast<std::int16_t>(p::send_message(list, controls::kListInsert, static_cast<p::WParam>(index),
                                                reinterpret_cast<p::LParam>(text.c_str()))) < 0)
    shell::report_out_of_memory();
}

// The open files' numbers whose entries have a file format.
std::vector<int> files_with_formats() {
  // Made afresh at each call, so it follows the files as they open and close. Numbers come in
  // rising order, and the highest one is included.
  std::vector<int> files;
  for (int f = 1; f <= datafile::highest_file_number(); ++f)
    if (datafile::file_entry(f).format_block != 0) files.push_back(f);
  return files;
}

int selected_category(p::WindowHandle window) {
  const p::WindowHandle categories = list_of(window, kCategoryList);
  const int line = chosen_line(categories);
  if (line < 0) return kNoCategory;
  state().remembered_line = line;
  const int n = line_count(categories);
  if (line == n - 3) return kVariables;
  if (line == n - 2) return kFunctions;
  if (line == n - 1) return kKeywords;
  // The list is sorted, so a line's place says nothing about its file number; the text is compared
  // with the files' names instead. Of two files with the same name the lower number is taken.
  const std::string text = controls::list_line_text(categories, line);
  for (const int f : files_with_formats()) {
    std::string name = datafile::file_entry(f).name;
    if (name.size() > calc::kMaxFieldName) name.resize(calc::kMaxFieldName);
    if (name == text) return f;
  }
  // No file answers to the line's text: the functions are shown rather than an empty list.
  return kFunctions;
}

// Replaces the whole name list by the names of the category now chosen. With no category chosen
// the list stays as it is.
void fill_name_list(p::WindowHandle window) {
  const int category = selected_category(window);
  if (category == kNoCategory) return;
  const p::WindowHandle names = list_of(window, kNameList);
  // Drawing is off while lines are deleted and added one by one, which would flicker otherwise.
  p::send_message(names, p::WM_SETREDRAW, 0, 0);
  while (line_count(names) > 0) p::send_message(names, controls::kListDelete, 0, 0);
  std::vector<std::string> lines;
  switch (category) {
    case kVariables: lines = special_variable_names(); break;
    case kFunctions: lines = function_names(); break;
    case kKeywords: lines = keyword_names(); break;
    default: lines = calc::named_fields_of_file(category); break;
  }
  for (const std::string& line : lines) add_line(names, line);
  if (category != kKeywords) p::send_message(names, controls::kListSetCurrent, 0, 0);
  // Nothing was drawn while drawing was off, so the list has to be invalidated after it is turned
  // on again.
  p::send_message(names, p::WM_SETREDRAW, 1, 0);
  p::invalidate_rect(names, nullptr, true);
}

// Expects the category list to be empty, as it is just after create_name_lists: lines are added
// and none removed.
void fill_name_categories(p::WindowHandle window) {
  const p::WindowHandle categories = list_of(window, kCategoryList);
  p::send_message(categories, p::WM_SETREDRAW, 0, 0);
  for (const int f : files_with_formats()) add_line(categories, datafile::file_entry(f).name);
  // The fixed lines go in after the sort, so that no file name can sort past them.
  for (const int text : {-1, kTextFunctions, kTextKeywords})
    insert_line(categories, line_count(categories), text < 0 ? std::string("#") : support::get_resource_text(text));
  p::send_message(categories, controls::kListSetCurrent, static_cast<p::WParam>(state().remembered_line), 0);
  fill_name_list(window);
  p::send_message(categories, p::WM_SETREDRAW, 1, 0);
  p::invalidate_rect(categories, nullptr, true);
}

void create_name_lists(p::WindowHandle window) {
  const int cw = controls::display_cell().width;
  const p::Rect client = p::get_client_rect(window);
  // With cells 8 wide each list is 140 wide; the second starts at 142, two pixels behind the
  // first, and ends at 282.
  const int width = 17 * cw + 4;
  const std::uint32_t style = p::WS_CHILD | p::WS_VISIBLE | p::WS_BORDER | p::WS_VSCROLL | kListNotifies;
  const p::WindowHandle categories = p::create_window(controls::kListClassName, "", style | controls::kListSorted, 0, 0,
                                                      width, client.height(), window, kCategoryList);
  // Unlike the categories, the names are not sorted: they stay in the order in which their
  // functions return them.
  const p::WindowHandle names =
      p::create_window(controls::kListClassName, "", style, 17 * cw + 6, 0, width, client.height(), window, kNameList);
  if (categories == 0 || names == 0) shell::report_out_of_memory();
}

// Puts the window at the top right of the main window's client area, two pixels from the edge.
void create_name_list_window() {
  const p::WindowHandle main = shell::main_window();
  const p::Rect area = p::get_client_rect(main);
  const int cw = controls::display_cell().width;
  // At least 1, because the height is divided by it below.
  const int ch = std::max(1, controls::display_cell().height);
  const int border = p::get_system_metrics(p::SM_CXBORDER);
  const int b = p::get_system_metrics(p::SM_CYCAPTION) + border;
  const int width = 34 * cw + 2 * border + 11;
  // Rounded down to whole text rows under the caption: with an area 500 high, b 20 and rows of 16,
  // 478 / 16 gives 29 rows, so 464 + 20 = 484.
  const int height = b + ((area.height() - b - 2) / ch) * ch;
  shell::set_next_window_params(kNamesWindow, 0, 0);
  const p::WindowHandle window =
      p::create_window(shell::kFormatWindowClass, support::get_resource_text(kTextCaption),
                       p::WS_CHILD | p::WS_CAPTION | p::WS_SYSMENU | p::WS_CLIPSIBLINGS, area.width() - width - 2, 0,
                       width, height, main, kNamesWindow);
  if (window == 0) shell::report_out_of_memory();
}

// Copies the chosen line into the static buffer and posts its address to the owner of window slot
// `slot`. Without a chosen line nothing changes; without a receiver the buffer is filled but
// nothing is posted.
void paste_selected_name(p::WindowHandle window, std::uint16_t list_id, int slot) {
  const p::WindowHandle list = list_of(window, list_id);
  const int line = list != 0 ? chosen_line(list) : -1;
  if (line < 0) return;
  std::string text = controls::list_line_text(list, line);
  if (text.size() > kLongestPaste) text.resize(kLongestPaste);
  auto& buffer = state().paste;
  // Cleared first, so the text ends with a zero whatever its length and nothing of a longer
  // earlier name is left behind it.
  buffer.fill(0);
  std::memcpy(buffer.data(), text.data(), text.size());
  const shell::OpenWindowTable& table = shell::window_table();
  if (slot < 1 || slot > shell::kWindowSlots) return;
  int owner = table.slots[static_cast<std::size_t>(slot)].owner;
  if (owner == 0 || owner == slot) return;
  // A window that is edited in a side window of its own (the search-format editor's line
  // pane) takes the name there.
  if (const int side = table.first_side; side != 0 && table.slots[static_cast<std::size_t>(side)].owner == owner &&
                                         table.slots[static_cast<std::size_t>(side)].window != 0)
    owner = side;
  const shell::OpenWindowSlot& to = table.slots[static_cast<std::size_t>(owner)];
  if (to.window == 0) return;
  // The control the receiver had saved as its current field gets the text; when there is none, the
  // window itself does.
  const p::WindowHandle field = to.saved_field != 0 ? p::get_dlg_item(to.window, to.saved_field) : 0;
  // Posted, not sent: it is handled after the caller has closed this window, so the pointer must
  // lead to storage that outlives it. A further paste writes over the same buffer.
  p::post_message(field != 0 ? field : to.window, kMsgInsertText, 0, reinterpret_cast<p::LParam>(buffer.data()));
}

void show_names_help(p::WindowHandle window) {
  const int category = selected_category(window);
  shell::show_help_context(kNamesWindow, category == kVariables ? 768 : category == kFunctions ? 512 : 0);
}

// The list an event of field entry is about: the field it names, else the list that has the
// keyboard.
std::uint16_t event_list(p::WindowHandle window, std::uint16_t field) {
  if (field == kCategoryList || field == kNameList) return field;
  const p::WindowHandle focus = p::get_focus();
  if (focus != 0 && p::get_parent(focus) == window) return static_cast<std::uint16_t>(p::get_dlg_ctrl_id(focus));
  return 0;
}

// Clicks reach the lists directly; here they lead to a refill or a paste. Cancel and OK both close
// without pasting.
void field_event(p::WindowHandle window, int slot) {
  shell::FieldEntryRequest& r = shell::field_entry_request();
  if (r.reason == shell::kReasonNone) {
    // The window keeps no current control: the lists take the clicks themselves.
    r.reason = shell::kReasonGoToField;
    return;
  }
  if (r.reason == shell::kReasonCancel || r.reason == shell::kReasonOk) {
    shell::close_window(window);
    return;
  }
  const std::uint16_t list = event_list(window, r.field);
  if (r.event_code == shell::kEventClick && list == kCategoryList) {
    fill_name_list(window);
  } else if (r.event_code == shell::kEventDoubleClick && list != 0) {
    // The paste comes before the closing, since it reads the list's chosen line and the owner in
    // the window's slot. A double click in the category list pastes that line's text as well.
    paste_selected_name(window, list, slot);
    r.reason = shell::kReasonOk;
    shell::close_window(window);
  }
}

int names_window_event(shell::WindowNumber, shell::EventKind kind, shell::EventRecord& record) {
  const auto window = static_cast<p::WindowHandle>(record.window);
  // Before the window is in the table, a command creates it and its own created event goes on to
  // the switch; other events are ignored. A command while it is already open falls to the default
  // and does nothing.
  if (shell::find_window_slot(kNamesWindow, 0) == 0) {
    if (kind == shell::EventKind::command) create_name_list_window();
    if (kind != shell::EventKind::created) return 0;
  }
  switch (kind) {
    case shell::EventKind::created:
      create_name_lists(window);
      fill_name_categories(window);
      return 0;
    case shell::EventKind::message:
      if (record.message == shell::kMsgControlHelp) {
        show_names_help(window);
        return 1;
      }
      // A key that reaches the window itself, with neither list focused, moves the keyboard to the
      // category list.
      if (record.message == p::WM_KEYDOWN && p::get_focus() == window) {
        shell::focus_field(window, -kCategoryList);
        return 1;
      }
      return 0;
    case shell::EventKind::field_event:
      field_event(window, record.slot);
      return 0;
    default:
      return 0;
  }
}

// The handler of the group 60-69 but 65: window 60 here, the others to whoever has them.
struct NamesGroup {
  shell::EventHandler others;
  int operator()(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) const {
    if (number == kNamesWindow) return names_window_event(number, kind, record);
    // With no handler behind this one, a command is reported to the user and other events get 0.
    if (others) return others(number, kind, record);
    if (kind == shell::EventKind::command) shell::report_window_command_not_available(number);
    return 0;
  }
};

}  // namespace

// Asks for the names of fields 61 to 120 and then 1 to 60 of the special file; an empty name or
// one with a "?" is left out.
std::vector<std::string> special_variable_names() {
  std::vector<std::string> names;
  const auto add = [&](int field) {
    std::string name = calc::field_name_of_reference(calc::kSpecialFile, field);
    if (!name.empty() && name.find('?') == std::string::npos) names.push_back(std::move(name));
  };
  for (int field = 61; field <= 120; ++field) add(field);
  for (int field = 1; field <= 60; ++field) add(field);
  return names;
}

// A word missing from its text is listed as a bare "(", so the list keeps one line for each entry
// of the table.
std::vector<std::string> function_names() {
  std::vector<std::string> names;
  for (const FunctionWord& w : kFunctionWords) {
    std::string word = word_of(support::get_resource_text(w.text), w.position);
    if (word.size() > kLongestFunctionWord) word.resize(kLongestFunctionWord);
    for (char& c : word) c = static_cast<char>(support::char_lower(static_cast<std::uint8_t>(c)));
    names.push_back(word + "(");
  }
  return names;
}

std::vector<std::string> keyword_names() {
  std::vector<std::string> names;
  for (const int text : kKeywordTexts) names.push_back(support::get_resource_text(text));
  return names;
}

// An empty string until the first paste and after a reset; the text stays until the next paste
// replaces it.
const char* names_paste_buffer() { return state().paste.data(); }

void reset_names_window_state() { state() = NamesState{}; }

void install_names_window(shell::DispatcherHooks& hooks) {
  // Installed again (the program runs again), it keeps the handler it found the first time.
  shell::EventHandler others = hooks.name_list_window_message;
  // Taking the inner handler out keeps the chain one deep; wrapping it again would add a
  // NamesGroup at each start.
  if (const NamesGroup* mine = others.target<NamesGroup>()) others = mine->others;
  hooks.name_list_window_message = NamesGroup{std::move(others)};
}

}  // namespace z5::tools
