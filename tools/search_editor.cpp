/*
 * Edits the lines of a search format through two windows: window 600 lists them and takes the menu
 * commands, and window 601, its side pane, holds the controls of the current line. An Editor
 * record for each window-600 slot ties the two together and names the cached format they work on.
 * exchange_search_line is the centre: it stores what the pane shows and, when the line changes,
 * loads the new line into the pane, so commands that read or change lines call it first. The
 * format stays open for editing meanwhile; store_search_format closes it, and reopen_after_store
 * must follow when editing goes on.
 */
#include "tools/search_editor.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>

#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/calc/current_search.h"
#include "lang/calc/field_names.h"
#include "lang/proc/procedure_stack.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"
#include "reports/printed_listing.h"
#include "resources/resources.h"
#include "resources/text_names.h"
#include "shell/app/data_entry.h"
#include "shell/app/fatal.h"
#include "shell/app/help.h"
#include "shell/app/menu_bar.h"
#include "shell/app/window_table.h"
#include "shell/controls/list_control.h"
#include "tools/search_editor_lines.h"

namespace z5::tools {

namespace p = platform;
namespace ap = z5::appfile;
namespace sp = z5::support;
namespace df = z5::datafile;

namespace {

// Window 600.
constexpr std::uint16_t kLineList = 1;
constexpr std::uint16_t kHeading = 901;
// Window 601.
constexpr std::uint16_t kComparisonMode = 10;
// The mode buttons run from 10 to 13 without a gap, with AND at 12. mode_group and
// exchange_search_line calculate with these ids, so the form must keep them in this order.
constexpr std::uint16_t kCalculationMode = 11;
constexpr std::uint16_t kOrMode = 13;
constexpr std::uint16_t kFirstComparison = 20;  // ">=", modes 1 to 6 from here
constexpr std::uint16_t kLastComparison = 25;
constexpr std::uint16_t kUndoButton = 16;
constexpr std::uint16_t kFieldPrompt = 930;
constexpr std::uint16_t kFieldEdit = 30;
constexpr std::uint16_t kComparisonGroup = 990;
constexpr std::uint16_t kTextPrompt = 931;
constexpr std::uint16_t kTextEdit = 31;

constexpr int kNamesWindow = 60;
constexpr int kSearchFormatList = 140;
constexpr std::size_t kMenuLineMax = 70;
constexpr int kMenuTailLines = 3;  // behind its "-" line

// What one editor window knows. It enters the map once its format has proved sound and is erased
// when the window closes.
struct Editor {
  int cache_slot = 0;
  // The format cache's generation when the format was loaded; once it differs, cache_slot must no
  // longer be used.
  std::uint32_t generation = 0;
  // Identifies the format: its name, a reload and the test for an editor already open go by it.
  std::uint16_t first_block = 0;
  int current = 0;  // 1 to 50; 0 none; kApplyingUndo while an Undo is shown
  bool calculation = false;
  bool copied = false;
  // The format may be used and stored. While false, most events are ignored and closing saves
  // nothing.
  bool open = false;
  bool drop_agreed = false;  // the user chose to close dropping a text that does not compile
  int pane = 0;  // the pane's window slot, 0 none
  std::array<std::string, 10> words;
  SearchLineColumns columns;
  // The line last cut or copied, kept in this editor and valid only while `copied` is set.
  SearchLineCopy copy;
  // The current line as it was when it was last loaded; storing the pane leaves it alone, so Undo
  // goes back past all changes since.
  SearchLineCopy undo;
};
// Below 0, so the tests for current > 0 keep the pane from being stored.
constexpr int kApplyingUndo = -2;

struct State {
  // References to a map's elements stay valid when others are added, so an Editor& lasts until its
  // own entry is erased.
  std::map<int, Editor> editors;  // by the editor's window slot
};

State& state() {
  static State s;
  return s;
}

// A slot outside the table gives 0 instead of a read past its ends.
p::WindowHandle window_of(int slot) {
  return slot >= 1 && slot <= shell::kWindowSlots ? shell::window_table()[slot].window : 0;
}

// Null when the slot has no editor. An editor whose format is gone is still returned, so callers
// must test `open` before touching the format.
Editor* editor_of(int slot) {
  const auto at = state().editors.find(slot);
  if (at == state().editors.end()) return nullptr;
  Editor& e = at->second;
  // An application closed under the editor takes its format with it.
  if (e.open && e.generation != ap::format_cache_generation()) e.open = false;
  return &e;
}

// The editor a pane belongs to: its owner.
int editor_slot_of_pane(int pane) {
  // The 0 for a slot out of range leads to no editor, since slots count from 1.
  if (pane < 1 || pane > shell::kWindowSlots) return 0;
  return shell::window_table()[pane].owner;
}

// The recorded slot counts only while it carries the pane's number. With 0 the callers work on the
// list and the format alone.
p::WindowHandle pane_of(const Editor& e) {
  if (e.pane == 0) return 0;
  // Not yet open while it is being made: it shows its first line then.
  const shell::OpenWindowSlot& s = shell::window_table()[e.pane];
  return s.number == kSearchLinePane ? s.window : 0;
}

// Looked up by block each time, so the title follows a new name when a refresh event sets it
// again.
std::string format_name(const Editor& e) { return ap::find_format_by_block(e.first_block).name; }

// A copy by value, with the compiled text beside the line, so it can be put back after the format
// has changed.
SearchLineCopy line_copy(const Editor& e, int line) {
  return {search_format_line(e.cache_slot, line), search_format_line_text(e.cache_slot, line)};
}

std::string layout_of(const Editor& e, int line) { return search_line_layout(line, line_copy(e, line), e.words, e.columns); }

// ---- The list ----

void fill_search_line_list(int slot, const Editor& e, int first, int last, int select) {
  const p::WindowHandle list = p::get_dlg_item(window_of(slot), kLineList);
  if (list == 0) return;
  for (int n = first; n <= last; ++n) {
    const std::string text = layout_of(e, n);
    const int count = static_cast<int>(p::send_message(list, controls::kListGetCount, 0, 0));
    // Line n stands at index n - 1. An index already there is replaced and one past the end is
    // appended, so the same loop fills an empty list (n 1, count 0: add) and refreshes a full one
    // (n 1, count 50: put).
    if (n - 1 < count)
      p::send_message(list, controls::kListPutLine, static_cast<p::WParam>(n - 1), p::pointer_lparam(text.c_str()));
    else
      p::send_message(list, controls::kListAdd, 0, p::pointer_lparam(text.c_str()));
  }
  if (select >= 1) p::send_message(list, controls::kListSetCurrent, static_cast<p::WParam>(select - 1), 0);
}

void set_search_window_title(int slot, const Editor& e) {
  // These calls work on one shared text buffer, so no other text may be fetched between them.
  sp::get_resource_text(texts::kTextSearchEditorCaption);
  sp::insert_at_dollar(format_name(e));
  p::set_window_text(window_of(slot), sp::resource_text_buffer());
}

// ---- The pane ----

// 1 Comparison, 2 Calculation, 3 AND, 4 OR (1 when none is checked).
int mode_group(p::WindowHandle pane) {
  for (std::uint16_t id = kComparisonMode; id <= kOrMode; ++id)
    if (p::is_dlg_button_checked(pane, id)) return id - kComparisonMode + 1;
  return 1;
}

// Shown without being activated, so that the pane's controls keep their tab order.
void show_control(p::WindowHandle pane, std::uint16_t id, bool shown) {
  if (const p::WindowHandle c = p::get_dlg_item(pane, id)) p::show_window(c, shown ? p::SW_SHOWNA : p::SW_HIDE);
}

// Comparison shows everything, Calculation only the text, AND and OR neither. It goes by the
// button checked, so that must be set first.
void show_search_line_mode(Editor& e, p::WindowHandle pane) {
  const int b = mode_group(pane);
  for (std::uint16_t id = kFirstComparison; id <= kLastComparison; ++id) show_control(pane, id, b == 1);
  for (std::uint16_t id : {kComparisonGroup, kFieldPrompt, kFieldEdit}) show_control(pane, id, b == 1);
  for (std::uint16_t id : {kTextPrompt, kTextEdit}) show_control(pane, id, b < 3);
  // A text typed for one kind does not hold for the other, so it is cleared when the kind changes.
  // AND and OR leave kind and text alone: going from Comparison to AND and back keeps what was
  // typed.
  if (b < 3 && e.calculation != (b == 2)) {
    e.calculation = b == 2;
    p::set_dlg_item_text(pane, kTextEdit, "");
  }
  p::set_dlg_item_text(pane, kTextPrompt,
                       sp::get_resource_text(e.calculation ? texts::kTextSearchCalculationPrompt : texts::kTextSearchComparisonPrompt));
}

// What the pane says the current line is.
struct PaneLine {
  SearchLine line;
  std::optional<std::string> text;  // compiled; nullopt: none
  int name_error = 0;               // the field's name does not resolve
  SearchTextCompile compiled;       // the text's compile, error included
};

// Builds the line from the controls without storing it or showing an error. The text is compiled
// as e.calculation says.
PaneLine read_pane(const Editor& e, p::WindowHandle pane) {
  PaneLine out;
  const int b = mode_group(pane);
  // The calculation, AND and OR modes follow each other: button group 2 gives kSearchCalculation,
  // 3 the next value, 4 the one after. Group 1 is settled below by the comparison button, and is
  // empty when none is checked.
  int mode = df::kSearchCalculation + b - 2;
  if (b == 1) {
    mode = df::kSearchEmpty;
    for (std::uint16_t id = kFirstComparison; id <= kLastComparison; ++id)
      if (p::is_dlg_button_checked(pane, id)) mode = id - kFirstComparison + 1;
  }
  out.line.mode = static_cast<std::uint8_t>(mode);
  if (mode < df::kSearchCalculation) {
    std::string name = p::get_dlg_item_text(pane, kFieldEdit);
    if (name.size() > calc::kMaxFieldName) name.resize(calc::kMaxFieldName);
    // toupper is undefined for negative values, so the character goes through unsigned char.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An empty name is no error: file and field keep their initial values, as they do when the
    // name does not resolve.
    if (!name.empty()) {
      const calc::NameResolution r = calc::resolve_field_name(name);
      if (r.error == 0) {
        out.line.file = static_cast<std::uint8_t>(r.file);
        out.line.field = static_cast<std::uint8_t>(r.field);
      } else {
        out.name_error = r.error;
      }
    }
  }
  // An empty line, AND and OR have no text, so whatever the hidden control still holds is not
  // compiled.
  if (mode >= df::kSearchAtLeast && mode <= df::kSearchCalculation) {
    std::string typed = p::get_dlg_item_text(pane, kTextEdit);
    if (typed.size() > kLongestSearchText) typed.resize(kLongestSearchText);
    out.compiled = compile_search_text(typed, e.calculation);
    // A text with an error gives none. Storing such a line would drop its old text, which is why
    // the ways out ask pane_line_faulty first.
    if (out.compiled.error == 0 && !out.compiled.compiled.empty()) out.text = out.compiled.compiled;
  }
  return out;
}

// Stores the pane into the current line, then shows `line` if it is another one. With the same
// line it only stores, and the controls keep what was typed.
void exchange_search_line(Editor& e, int line) {
  const p::WindowHandle pane = pane_of(e);
  if (e.current > 0 && pane != 0) {
    const PaneLine shown = read_pane(e, pane);
    // The text goes in first: the stored line must take the place the format then has for it,
    // which the pane does not know.
    place_search_line_text(e.cache_slot, e.current, shown.text);
    SearchLine stored = shown.line;
    stored.place = search_format_line(e.cache_slot, e.current).place;
    set_search_format_line(e.cache_slot, e.current, stored);
  }
  if (line == e.current) return;
  // Read before `current` is overwritten. In an Undo the pane is loaded from the kept copy while
  // the format still holds the changed line, so the caller has to store once more.
  const bool undoing = e.current == kApplyingUndo;
  e.current = line;
  const SearchLineCopy shown = undoing ? e.undo : line_copy(e, line);
  e.undo = shown;
  const int mode = shown.line.mode;
  // Set before the controls are filled: show_search_line_mode would otherwise see a change of kind
  // and clear the text just put in.
  e.calculation = mode == df::kSearchCalculation;
  if (pane == 0) return;
  // For example AND, one above calculation, gives button 11 + 1 = 12; an empty line shows as
  // Comparison.
  const std::uint16_t group = mode >= df::kSearchCalculation && mode <= df::kSearchOr
                                  ? static_cast<std::uint16_t>(kCalculationMode + mode - df::kSearchCalculation)
                                  : kComparisonMode;
  p::check_radio_button(pane, kComparisonMode, kOrMode, group);
  const bool comparison = mode >= df::kSearchAtLeast && mode <= df::kSearchBeginsWith;
  // Other modes check the first comparison, so one is ready if the user changes over to
  // Comparison.
  p::check_radio_button(pane, kFirstComparison, kLastComparison,
                        comparison ? static_cast<std::uint16_t>(kFirstComparison + mode - 1) : kFirstComparison);
  p::set_dlg_item_text(pane, kFieldEdit, comparison ? calc::field_name_of_reference(shown.line.file, shown.line.field) : "");
  p::set_dlg_item_text(pane, kTextEdit, shown.text.empty() ? std::string() : decompile_search_text(shown.text, e.calculation));
  show_search_line_mode(e, pane);
}

// Shows line `line` afresh, storing nothing from the pane.
void show_line_again(Editor& e, int line) {
  // With no current line, exchange_search_line neither stores the pane nor takes the line as
  // already shown. This is needed whenever the format changed beneath the pane. It also renews the
  // Undo copy.
  e.current = 0;
  exchange_search_line(e, line);
}

void rewrite_current_line(int slot, Editor& e) {
  if (e.current > 0) fill_search_line_list(slot, e, e.current, e.current, e.current);
}

// ---- Storing ----

void store_search_format(Editor& e, bool save) {
  // The pane's line goes in while the format is still open for editing. Without `save` the change
  // stays in the cache.
  exchange_search_line(e, e.current);
  close_search_format_after_editing(e.cache_slot);
  if (save) ap::save_cached_format(e.cache_slot);
}

void reopen_after_store(int slot, Editor& e) {
  open_search_format_for_editing(e.cache_slot);
  // With no current line the first one is shown.
  const int line = e.current > 0 ? e.current : 1;
  fill_search_line_list(slot, e, 1, kEditedSearchLines, line);
  // The pane must not be stored here; the line is loaded from the reopened format.
  show_line_again(e, line);
}

// The pane's line does not compile (or its field's name does not resolve): the message is
// shown, the fault selected in the pane; true then.
bool pane_line_faulty(const Editor& e, bool show) {
  const p::WindowHandle pane = pane_of(e);
  // Without a pane or a current line there is nothing typed that could be wrong.
  if (pane == 0 || e.current <= 0) return false;
  const PaneLine l = read_pane(e, pane);
  if (l.name_error == 0 && l.compiled.error == 0) return false;
  if (show) {
    // An error in the text goes ahead of one in the name, and it alone has a range to select:
    // first 3 and after 7 select characters 3 to 6, counted from 0.
    if (l.compiled.error != 0) {
      p::send_dlg_item_message(pane, kTextEdit, p::EM_SETSEL, 0,
                               p::make_lparam(static_cast<std::uint16_t>(l.compiled.first),
                                              static_cast<std::uint16_t>(l.compiled.after)));
      sp::show_error(l.compiled.error);
    } else {
      sp::show_error(l.name_error);
    }
  }
  return true;
}

// Asked before a way out the user chose: true when the editor may close.
bool may_close(Editor& e) {
  // A line without fault closes without a question.
  if (!pane_line_faulty(e, false)) return true;
  sp::get_resource_text(texts::kTextSearchLineDropQuestion);
  // The line number is put into the text in the shared buffer, and the question is then asked with
  // 0 in place of a text number.
  sp::insert_at_dollar(std::to_string(e.current));
  // Remembered for pane_closing, which then stores the line without its text instead of keeping
  // the old one.
  e.drop_agreed = sp::ask_yes_no(0, false);
  return e.drop_agreed;
}

// ---- The menu ----

void build_menu() {
  const int position = shell::build_standard_menu(texts::kTextSearchEditorMenu);
  const shell::MenuOptions& o = shell::menu_options();
  // With the design option on and a run base of 0 the menu goes without its tail.
  if (o.design_on && proc::run_base() == 0) return;
  // Menu positions count from 1 here, submenus from 0.
  const p::MenuHandle popup = p::get_sub_menu(shell::menu_bar(), position - 1);
  if (popup == 0) return;
  for (int i = 0; i <= kMenuTailLines; ++i)
    shell::add_menu_line(position, popup, kMenuLineMax, sp::get_resource_text(texts::kTextSearchEditorMenuTail + i));
}

void print_search_format(const Editor& e) {
  if (!reports::begin_printed_list(reports::kListingSearchFormat, texts::kTextSearchListingTitle)) return;
  for (int n = 1; n <= kEditedSearchLines; ++n) {
    const std::string text = layout_of(e, n);
    // A line with nothing beyond its first four characters is left out of the listing.
    if (text.size() > 4 && !reports::print_list_line(text)) return;
  }
  reports::end_printed_list();
}

void focus_search_line_mode(const Editor& e) {
  const p::WindowHandle pane = pane_of(e);
  if (pane == 0) return;
  // Turns the group back into its button: 4 gives 10 + 4 - 1 = 13, the OR button.
  const std::uint16_t mode = static_cast<std::uint16_t>(kComparisonMode + mode_group(pane) - 1);
  shell::activate_side_windows(mode);
}

void search_format_menu_command(int slot, Editor& e, int command) {
  switch (command) {
    case 0: build_menu(); return;
    case 1:
      if (!may_close(e)) return;
      shell::close_window(window_of(slot));
      proc::push_procedure_level(kSearchFormatList, 0);
      return;
    case 2:
      // A line that does not compile stops the save; the message is shown and the format stays as
      // it is.
      if (pane_line_faulty(e, true)) return;
      sp::set_cursor_kind(sp::kCursorWait);
      store_search_format(e, true);
      // Storing closed the format for editing, so it is opened again for the work that follows.
      reopen_after_store(slot, e);
      sp::set_cursor_kind(sp::kCursorIdle);
      return;
    case 3: {
      if (!sp::ask_yes_no(texts::kTextRevertToSavedQuestion, false)) return;
      // The use is ended before the cached copy is discarded, and taken again on the copy loaded
      // from disk. The load may return another slot, so cache_slot is set anew.
      ap::end_format_use(e.cache_slot);
      ap::discard_format(e.cache_slot);
      e.cache_slot = ap::load_format(e.first_block, e.cache_slot);
      ap::use_format(e.cache_slot);
      if (!search_format_sound(e.cache_slot)) {
        // Damaged on disk meanwhile: said, and nothing of it is saved.
        ap::end_format_use(e.cache_slot);
        // Cleared before the window closes, so editor_closing does not store the format or end its
        // use a second time.
        e.open = false;
        sp::show_error(texts::kTextBadInformationPointer);
        shell::close_window(window_of(slot));
        return;
      }
      e.current = 0;
      reopen_after_store(slot, e);
      return;
    }
    case 5:
    case 6: {
      if (e.current <= 0) {
        sp::beep();
        return;
      }
      // Stored first, so that what was typed moves or goes with its line.
      exchange_search_line(e, e.current);
      if (command == 5)
        insert_search_line(e.cache_slot, e.current);
      else
        delete_search_line(e.cache_slot, e.current);
      // Lines from here down have shifted, so they are written again to the end. The pane still
      // shows the line that stood here before, hence the fresh load after it.
      fill_search_line_list(slot, e, e.current, kEditedSearchLines, e.current);
      show_line_again(e, e.current);
      return;
    }
    case 7:
      exchange_search_line(e, e.current);
      clear_search_lines(e.cache_slot);
      fill_search_line_list(slot, e, 1, kEditedSearchLines, 1);
      show_line_again(e, 1);
      return;
    case 8: proc::push_procedure_level(kNamesWindow, 0); return;
    case 9:
      if (may_close(e)) shell::close_window(window_of(slot));
      return;
    case 10:
      // The listing is made from the format, so the pane's changes have to be in it first.
      exchange_search_line(e, e.current);
      print_search_format(e);
      return;
    case 11: {
      // The last line has no next one.
      if (e.current <= 0 || e.current >= kEditedSearchLines) {
        sp::beep();
        return;
      }
      const int next = e.current + 1;
      exchange_search_line(e, next);
      fill_search_line_list(slot, e, next - 1, next, next);
      focus_search_line_mode(e);
      return;
    }
    default: return;
  }
}

// Cut, Copy, Paste and Clear on the list act on whole lines.
void edit_search_lines(int slot, Editor& e, std::uint16_t message) {
  // Brings the typed changes into the format, so a copy includes them.
  exchange_search_line(e, e.current);
  if (e.current <= 0) return;
  const int line = e.current;
  if (message == p::WM_COPY || message == p::WM_CUT) {
    e.copy = line_copy(e, line);
    e.copied = true;
  }
  // Cut is a copy followed by a clear. The text is removed before the line is replaced by an empty
  // one.
  if (message == p::WM_CUT || message == p::WM_CLEAR) {
    place_search_line_text(e.cache_slot, line, std::nullopt);
    set_search_format_line(e.cache_slot, line, SearchLine{});
  }
  if (message == p::WM_PASTE) {
    // Nothing was cut or copied in this editor yet. After a paste the copy stays, so it can be
    // pasted again.
    if (!e.copied) return;
    paste_search_line(e.cache_slot, line, e.copy);
  }
  fill_search_line_list(slot, e, line, line, line);
  show_line_again(e, line);
  sp::set_cursor_kind(sp::kCursorIdle);
}

// ---- Window 600 ----

void list_search_lines(int slot, Editor& e) {
  // The words and columns must be read before the list is filled, as layout_of uses both, and the
  // format opened before its lines are read.
  set_search_window_title(slot, e);
  e.words = search_mode_words(sp::get_resource_text(texts::kTextSearchModeWords));
  p::set_dlg_item_text(window_of(slot), kHeading, sp::get_resource_text(texts::kTextSearchListingHeading));
  e.columns = search_line_columns(sp::get_resource_text(texts::kTextSearchLineColumns));
  e.copied = false;
  open_search_format_for_editing(e.cache_slot);
  fill_search_line_list(slot, e, 1, kEditedSearchLines, 1);
  e.current = 0;
  exchange_search_line(e, 1);
}

void size_search_line_list(int slot) {
  const p::WindowHandle window = window_of(slot);
  const p::WindowHandle list = p::get_dlg_item(window, kLineList);
  if (list == 0) return;
  const p::Rect client = p::get_client_rect(window);
  const p::Rect r = p::get_window_rect(list);
  const p::Point at = p::screen_to_client(window, {r.left, r.top});
  // The list keeps its top left corner and reaches to the window's edges: at (4, 24) in a client
  // area of 300 by 200 it becomes 296 by 176. A window too small for it gives 0, not a negative
  // size.
  p::move_window(list, at.x, at.y, std::max(0, client.right - at.x), std::max(0, client.bottom - at.y), true);
}

// A format has one editor at a time: if a window for this block is open, it is brought forward
// instead.
int open_editor(std::uint16_t first_block) {
  if (const int s = shell::find_window_slot(kSearchEditor, first_block); s != 0) {
    shell::activate_window_slot(s);
    return 0;
  }
  shell::set_next_window_params(kSearchEditor, first_block, 0);
  const p::DialogTemplate* form = resources::dialog(kSearchEditor);
  if (form == nullptr || p::create_dialog(*form, shell::main_window(), shell::format_dialog_proc) == 0)
    shell::report_out_of_memory();
  return 0;
}

int editor_created(int slot) {
  Editor e;
  // The block that open_editor gave with the window's parameters.
  e.first_block = shell::window_table()[slot].argument;
  e.generation = ap::format_cache_generation();
  e.cache_slot = ap::load_format(e.first_block);
  ap::use_format(e.cache_slot);
  if (!search_format_sound(e.cache_slot)) {
    // A damaged format is said, and neither changed nor saved.
    ap::end_format_use(e.cache_slot);
    sp::show_error(texts::kTextBadInformationPointer);
    shell::close_window(window_of(slot));
    return 3;
  }
  // Entered only now, so closing the window of a damaged format finds no editor and stores
  // nothing.
  Editor& kept = state().editors[slot] = e;
  list_search_lines(slot, kept);
  // Set after the list is filled; until then search_editor_event passes over the events that need
  // an open format.
  kept.open = true;
  shell::place_window_at_bottom(window_of(slot));
  shell::set_menu_owner(slot);
  shell::menu_options().rebuild_wanted = true;
  return 0;
}

void editor_closing(int slot) {
  Editor* e = editor_of(slot);
  if (e == nullptr) return;
  // A format that went with its application, or proved damaged at a revert, is neither stored nor
  // released.
  if (e->open) {
    store_search_format(*e, true);
    ap::end_format_use(e->cache_slot);
  }
  // The entry goes last; `e` points into it and is invalid afterwards.
  state().editors.erase(slot);
}

// Tab and Shift+Tab go between the list and the pane; the field-entry request is taken.
void take_navigation(shell::EventRecord& record) {
  shell::FieldEntryRequest& r = shell::field_entry_request();
  r.event_code = shell::kEventBefore;
  r.reason = shell::kReasonEnter;
  record.answer = 1;
}

void editor_field_event(int slot, Editor& e, shell::EventRecord& record) {
  shell::FieldEntryRequest& r = shell::field_entry_request();
  if (r.field != kLineList) return;
  if (r.event_code == shell::kEventAfter && (r.reason == shell::kReasonTab || r.reason == shell::kReasonShiftTab) &&
      pane_of(e) != 0) {
    take_navigation(record);
    focus_search_line_mode(e);
    return;
  }
  const p::WindowHandle list = p::get_dlg_item(window_of(slot), kLineList);
  if (r.event_code == shell::kEventClick) {
    // The list counts from 0 and gives -1 for no choice, so no choice becomes 0 and is ignored.
    const int chosen = static_cast<std::int16_t>(p::send_message(list, controls::kListGetCurrent, 0, 0)) + 1;
    // A click on the current line changes nothing, so the pane is not loaded again.
    if (chosen >= 1 && chosen != e.current) {
      exchange_search_line(e, chosen);
      fill_search_line_list(slot, e, chosen, chosen, chosen);
    }
  } else if (r.event_code == shell::kEventDoubleClick) {
    focus_search_line_mode(e);
  }
}

int search_editor_event(shell::EventKind kind, shell::EventRecord& record) {
  const int slot = record.slot;
  // Command, created and closing come before the test for an open editor, since at these times
  // there may be none.
  if (kind == shell::EventKind::command) return open_editor(record.wparam);
  if (kind == shell::EventKind::created) {
    record.answer = static_cast<std::uint16_t>(editor_created(slot));
    return 0;
  }
  if (kind == shell::EventKind::closing) {
    editor_closing(slot);
    return 0;
  }
  Editor* e = editor_of(slot);
  if (e == nullptr || !e->open) return 0;
  switch (kind) {
    case shell::EventKind::activation:
      if (record.wparam == 1) shell::set_menu_owner(slot);
      return 0;
    case shell::EventKind::menu:
      // Message 0 has the menu built. A chosen line comes as WM_COMMAND, and the last two digits
      // of its id are the command: 605 gives 5.
      if (record.message == 0)
        search_format_menu_command(slot, *e, 0);
      else if (record.message == p::WM_COMMAND)
        search_format_menu_command(slot, *e, record.wparam % 100);
      return 0;
    case shell::EventKind::message:
      if (record.message == shell::kMsgControlHelp) {
        shell::show_help_context(kSearchEditor, 0);
        return 0;
      }
      if (record.message == p::WM_SIZE) size_search_line_list(slot);
      if (record.message == p::WM_CUT || record.message == p::WM_COPY || record.message == p::WM_PASTE ||
          record.message == p::WM_CLEAR)
        edit_search_lines(slot, *e, record.message);
      return 0;
    case shell::EventKind::field_event: editor_field_event(slot, *e, record); return 0;
    case shell::EventKind::menu_owner:
      if (record.wparam == 1 || record.wparam == 2) {
        // The format is about to change: a find installs it afresh.
        calc::free_current_search();
        // The editor takes the menus before its window counts as open, so the pane comes
        // with the first question that follows.
        if (pane_of(*e) == 0) proc::push_procedure_level(kSearchLinePane, static_cast<std::uint16_t>(slot));
      } else if (record.wparam == 0) {
        // The pane's line goes into the cached format without being saved, and the format is
        // opened again because the editor stays up.
        store_search_format(*e, false);
        reopen_after_store(slot, *e);
      }
      return 0;
    case shell::EventKind::refresh: set_search_window_title(slot, *e); return 0;
    default: return 0;
  }
}

// ---- Window 601 ----

int open_pane(int editor_slot) {
  Editor* e = editor_of(editor_slot);
  // An editor has one pane at most, and none without an open format.
  if (e == nullptr || !e->open || pane_of(*e) != 0) return 0;
  // The editor's slot goes along as the owner, by which editor_slot_of_pane finds the editor
  // again.
  shell::set_next_window_params(kSearchLinePane, e->first_block, editor_slot);
  const p::DialogTemplate* form = resources::dialog(kSearchLinePane);
  if (form == nullptr || p::create_dialog(*form, shell::main_window(), shell::format_dialog_proc) == 0)
    shell::report_out_of_memory();
  shell::activate_side_windows(0);
  return 0;
}

// The pane closes before its editor does: its line is stored then, unless it does not
// compile, when the line keeps what it held and the user is told.
void pane_closing(int editor_slot, Editor& e) {
  if (e.open && e.current > 0) {
    // A faulty line is left as stored unless the user agreed to drop its text; then it takes the
    // other branch and is stored without one.
    if (!e.drop_agreed && pane_line_faulty(e, false)) {
      sp::get_resource_text(texts::kTextSearchLineKeptAsItWas);
      sp::insert_at_dollar(std::to_string(e.current));
      sp::show_error(0);
    } else {
      exchange_search_line(e, e.current);
      fill_search_line_list(editor_slot, e, e.current, e.current, e.current);
    }
  }
  // The editor's own closing stores once more; without a pane that leaves the current line as
  // settled here.
  e.pane = 0;
}

void pane_field_event(int editor_slot, Editor& e, shell::EventRecord& record) {
  shell::FieldEntryRequest& r = shell::field_entry_request();
  const p::WindowHandle pane = pane_of(e);
  if (pane == 0 || e.current <= 0) return;
  // Shift+Tab from the mode, or Tab from Undo, goes back to the editor's list.
  if (r.event_code == shell::kEventAfter &&
      ((r.reason == shell::kReasonShiftTab && r.field >= kComparisonMode && r.field <= kOrMode) ||
       (r.reason == shell::kReasonTab && r.field == kUndoButton))) {
    take_navigation(record);
    shell::activate_window_slot(editor_slot);
    // Posted, so the list gets the keyboard after the activation has been dealt with.
    p::post_message(window_of(editor_slot), shell::kMsgFocusField, kLineList, 0);
    return;
  }
  bool store = false;
  if (r.event_code == shell::kEventAfter && (r.field == kFieldEdit || r.field == kTextEdit)) {
    const PaneLine l = read_pane(e, pane);
    // Leaving a field is held up only by that field's own error.
    const int error = r.field == kFieldEdit ? l.name_error : l.compiled.error;
    if (error != 0) {
      pane_line_faulty(e, true);
      // Keeps the user in the field; nothing is stored.
      r.reason = shell::kReasonStay;
      return;
    }
    store = true;
  } else if (r.event_code == shell::kEventClick) {
    // The clicked button is checked here, in its own group, whatever the shell made of it.
    if (r.field >= kComparisonMode && r.field <= kOrMode) {
      p::check_radio_button(pane, kComparisonMode, kOrMode, r.field);
      // Comes before the storing below, so that e.calculation fits the new mode when the text is
      // compiled.
      show_search_line_mode(e, pane);
      store = true;
    } else if (r.field >= kFirstComparison && r.field <= kLastComparison) {
      p::check_radio_button(pane, kFirstComparison, kLastComparison, r.field);
      store = true;
    } else if (r.field == kUndoButton) {
      const int line = e.current;
      e.current = kApplyingUndo;
      exchange_search_line(e, line);
      store = true;
    }
  }
  if (!store) return;
  // Same line, so this only stores; the list then shows the line as the format now holds it.
  exchange_search_line(e, e.current);
  rewrite_current_line(editor_slot, e);
}

int search_line_pane_event(shell::EventKind kind, shell::EventRecord& record) {
  if (kind == shell::EventKind::command) return open_pane(record.wparam);
  const int pane = record.slot;
  const int editor_slot = editor_slot_of_pane(pane);
  Editor* e = editor_of(editor_slot);
  if (e == nullptr) {
    // A pane whose editor is gone is still allowed its usual closing answer.
    if (kind == shell::EventKind::closing) record.answer = 1;
    return 0;
  }
  switch (kind) {
    case shell::EventKind::created: {
      // Recorded before the line is shown, since the controls are reached through pane_of.
      e->pane = pane;
      shell::set_side_window(pane);
      // Loaded without storing, because the new controls do not hold the line yet.
      const int previous = e->current > 0 ? e->current : 1;
      show_line_again(*e, previous);
      record.answer = 2;
      return 0;
    }
    case shell::EventKind::closing:
      pane_closing(editor_slot, *e);
      record.answer = 1;
      return 0;
    case shell::EventKind::field_entry: {
      if (shell::current_entry_field() == kFieldEdit) {
        shell::FieldInput in = shell::field_input_of_window();
        in.upper_case = true;
        // The same limit at which read_pane cuts the name, so nothing the user can type is lost
        // there.
        in.max_length = calc::kMaxFieldName;
        shell::set_field_input_of_window(in);
        // An empty name brings up the names window when the user has that option on.
        if (p::get_dlg_item_text(window_of(pane), kFieldEdit).empty() && shell::menu_options().automatic_names_window)
          proc::push_procedure_level(kNamesWindow, 0);
      } else if (shell::current_entry_field() == kTextEdit) {
        shell::FieldInput in = shell::field_input_of_window();
        in.max_length = static_cast<int>(kLongestSearchText);
        shell::set_field_input_of_window(in);
      }
      return 0;
    }
    case shell::EventKind::field_event:
      if (e->open) pane_field_event(editor_slot, *e, record);
      return 0;
    case shell::EventKind::message:
      if (record.message == shell::kMsgControlHelp) shell::show_help_context(kSearchEditor, 0);
      return 0;
    default: return 0;
  }
}

int search_format_window_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  if (number == kSearchEditor) return search_editor_event(kind, record);
  if (number == kSearchLinePane) return search_line_pane_event(kind, record);
  return 0;
}

}  // namespace

void install_search_editor(shell::DispatcherHooks& hooks) { hooks.search_format_window_message = search_format_window_message; }

// Forgets the editors without storing their lines or ending the use of their formats.
void reset_search_editor_state() { state() = State{}; }

}  // namespace z5::tools
