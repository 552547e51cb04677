/*
 * Keeps one process-wide record of the cursors loaded, the current one, the display count and the
 * mouse flags. Loading adds an entry to a list that only grows until reset, and a handle is the
 * entry's position plus one, so handles stay valid and 0 can mean none. System cursors are found
 * again by number, program cursors by name, after a check that the program has that name. Setting
 * a cursor and counting shows and hides are independent: neither changes the other.
 */
#include "platform/ui/cursor.h"

#include <map>

#include "platform/os/codepage.h"

namespace z5::platform {
namespace {

struct CursorEntry {
  CursorShape shape;
  std::string name;
};

struct CursorState {
  // Handle = index + 1.
  std::vector<CursorEntry> loaded;
  std::map<int, CursorHandle> system_handles;
  std::vector<std::string> program_names{"LOCK"};
  ProgramCursorLookup lookup;
  CursorHandle current = 0;
  int display_count = 0;
  bool mouse = true;
  bool over_program = true;
  // Loads the arrow into *this rather than through state(): this constructor runs while state() is
  // still initialising its static, and calling it again from here would re-enter that
  // initialisation.
  CursorState() { current = load_system_cursor_into(*this, IDC_ARROW); }

  static CursorHandle load_system_cursor_into(CursorState& s, int idc);
};

CursorState& state() {
  static CursorState s;
  return s;
}

bool shape_for(int idc, CursorShape& shape) {
  switch (idc) {
    case IDC_ARROW: shape = CursorShape::arrow; return true;
    case IDC_IBEAM: shape = CursorShape::ibeam; return true;
    case IDC_WAIT: shape = CursorShape::hourglass; return true;
    case IDC_CROSS: shape = CursorShape::cross; return true;
    case IDC_UPARROW: shape = CursorShape::up_arrow; return true;
    case IDC_SIZE: shape = CursorShape::size; return true;
    case IDC_ICON: shape = CursorShape::icon; return true;
    case IDC_SIZENWSE: shape = CursorShape::size_nwse; return true;
    case IDC_SIZENESW: shape = CursorShape::size_nesw; return true;
    case IDC_SIZEWE: shape = CursorShape::size_we; return true;
    case IDC_SIZENS: shape = CursorShape::size_ns; return true;
    default: return false;
  }
}

CursorHandle add(CursorState& s, CursorEntry e) {
  s.loaded.push_back(std::move(e));
  return static_cast<CursorHandle>(s.loaded.size());
}

// The one place handles are checked: 0 and numbers past the end give nullptr. The pointer is into
// a vector, so a later add() may invalidate it.
const CursorEntry* entry(CursorHandle h) {
  auto& s = state();
  if (h == 0 || h > s.loaded.size()) return nullptr;
  return &s.loaded[h - 1];
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ansi_upper(static_cast<std::uint8_t>(a[i])) != ansi_upper(static_cast<std::uint8_t>(b[i]))) return false;
  return true;
}

}  // namespace

CursorHandle CursorState::load_system_cursor_into(CursorState& s, int idc) {
  // Reusing the recorded handle is what keeps one handle for each number; an unknown number adds
  // nothing and gives 0.
  if (auto it = s.system_handles.find(idc); it != s.system_handles.end()) return it->second;
  CursorShape shape;
  if (!shape_for(idc, shape)) return 0;
  CursorHandle h = add(s, {shape, {}});
  s.system_handles.emplace(idc, h);
  return h;
}

CursorHandle load_system_cursor(int idc) { return CursorState::load_system_cursor_into(state(), idc); }

CursorHandle load_program_cursor(std::string_view name) {
  auto& s = state();
  if (name.empty()) return 0;
  bool known = false;
  for (const auto& n : s.program_names)
    if (same_name(n, name)) known = true;
  // Existence is tested before the list of loaded cursors, so a name that has since been withdrawn
  // gives 0 here although its earlier handle still resolves.
  if (!known && !(s.lookup && s.lookup(name))) return 0;
  for (std::size_t i = 0; i < s.loaded.size(); ++i)
    if (s.loaded[i].shape == CursorShape::program && same_name(s.loaded[i].name, name))
      return static_cast<CursorHandle>(i + 1);
  // The handle has 16 bits: entry 65535 is the last one it can number, and one more would wrap to
  // 0, "none".
  if (s.loaded.size() >= 0xFFFF) return 0;
  // Resource names are kept upper case, as the resource compiler stores them.
  std::string stored;
  for (char c : name) stored += static_cast<char>(ansi_upper(static_cast<std::uint8_t>(c)));
  return add(s, {CursorShape::program, std::move(stored)});
}

void set_program_cursor_names(std::vector<std::string> names) {
  auto& s = state();
  s.program_names = std::move(names);
  s.lookup = nullptr;
}

void add_program_cursor_name(std::string_view name) {
  auto& s = state();
  for (const auto& n : s.program_names)
    if (same_name(n, name)) return;
  s.program_names.emplace_back(name);
}

void set_program_cursor_lookup(ProgramCursorLookup lookup) { state().lookup = std::move(lookup); }

CursorHandle set_cursor(CursorHandle cursor) {
  auto& s = state();
  CursorHandle old = s.current;
  // A handle that was never given out is stored as 0, so current_cursor() does not return an
  // unknown one.
  s.current = entry(cursor) ? cursor : 0;
  return old;
}

CursorHandle current_cursor() { return state().current; }

CursorShape cursor_shape(CursorHandle cursor) {
  const CursorEntry* e = entry(cursor);
  return e ? e->shape : CursorShape::arrow;
}

std::string cursor_name(CursorHandle cursor) {
  const CursorEntry* e = entry(cursor);
  return e ? e->name : std::string();
}

int show_cursor(bool show) {
  auto& s = state();
  // The count nests: after two hides from 0 it is -2, and two shows are needed before the cursor
  // is visible again.
  s.display_count += show ? 1 : -1;
  return s.display_count;
}

int cursor_display_count() { return state().display_count; }
bool cursor_visible() { return state().display_count >= 0; }

bool mouse_present() { return state().mouse; }

void set_mouse_present(bool present) {
  auto& s = state();
  s.mouse = present;
  s.display_count = present ? 0 : -1;
}

bool pointer_over_program() { return state().over_program; }
void set_pointer_over_program(bool over) { state().over_program = over; }

// The fresh state holds just the arrow, as handle 1; handles from before the reset must not be
// used afterwards.
void reset_cursor_state() { state() = CursorState{}; }

}  // namespace z5::platform
