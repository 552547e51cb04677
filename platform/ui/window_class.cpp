// The window class registry: registering and unregistering classes, their information and
// their words. The built-in classes (the scroll bar) are registered the first time anything
// asks for a class.
#include <algorithm>

#include "platform/ui/cursor.h"
#include "platform/ui/window.h"
#include "platform/ui/window_internal.h"

namespace z5::platform {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Classes

namespace detail {

// The asked name is folded with upper() and compared with the key stored at registration, so case
// makes no difference. The built-in classes are not registered from here; a caller that must see
// them calls register_builtin_classes first.
std::shared_ptr<ClassRec> class_by_name(std::string_view name) {
  std::string key = upper(name);
  for (auto& c : wstate().classes)
    if (c->key == key) return c;
  return nullptr;
}

void register_builtin_classes() {
  auto& s = wstate();
  // register_class below calls back into this function before the scroll bar is in the list.
  // Without the flag the two would call each other without end.
  if (s.registering_builtin_classes) return;
  for (auto& c : s.classes)
    if (c->key == "SCROLLBAR") return;
  s.registering_builtin_classes = true;
  WindowClass sb;
  sb.name = "Scrollbar";
  sb.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  sb.proc = scrollbar_control_proc;
  sb.cursor = load_system_cursor(IDC_ARROW);
  register_class(sb);
  s.registering_builtin_classes = false;
}

}  // namespace detail

bool register_class(const WindowClass& cls) {
  register_builtin_classes();
  if (cls.name.empty() || !cls.proc || class_by_name(cls.name)) return false;
  // Both sizes must lie in 0 to 0x7FFF. The negative test has to come before the cast to
  // std::size_t below, which would turn -1 into a huge byte count.
  if (cls.class_extra < 0 || cls.window_extra < 0 || cls.class_extra > 0x7FFF || cls.window_extra > 0x7FFF)
    return false;
  auto rec = std::make_shared<ClassRec>();
  rec->info = cls;
  rec->key = upper(cls.name);
  rec->class_extra.assign(static_cast<std::size_t>(cls.class_extra), 0);
  wstate().classes.push_back(std::move(rec));
  return true;
}

bool unregister_class(std::string_view name) {
  auto rec = class_by_name(name);
  // A class still in use by windows stays registered, and the caller gets false, as for an unknown
  // name.
  if (!rec || rec->windows > 0) return false;
  auto& v = wstate().classes;
  v.erase(std::remove(v.begin(), v.end(), rec), v.end());
  return true;
}

std::optional<WindowClass> get_class_info(std::string_view name) {
  register_builtin_classes();
  auto rec = class_by_name(name);
  if (!rec) return std::nullopt;
  return rec->info;
}

std::string get_class_name(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  // A live window without a class record answers "#32769" if it has no parent; otherwise, and for
  // a dead handle, the name is empty.
  if (w == nullptr || !w->cls) return w && w->parent == 0 ? "#32769" : "";
  return w->cls->info.name;
}

std::uint16_t get_class_word(WindowHandle hwnd, int offset) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || !w->cls) return 0;
  auto& c = *w->cls;
  switch (offset) {
    case GCW_HBRBACKGROUND: return c.info.background;
    case GCW_HCURSOR: return c.info.cursor;
    case GCW_HICON: return c.info.icon;
    case GCW_CBWNDEXTRA: return static_cast<std::uint16_t>(c.info.window_extra);
    case GCW_CBCLSEXTRA: return static_cast<std::uint16_t>(c.info.class_extra);
    case GCW_STYLE: return c.info.style;
    default:
      // Class extra bytes are read as a little-endian word that must fit whole: with 4 bytes,
      // offsets 0 to 2 work and 3 gives 0. Bytes 0x34, 0x12 read as 0x1234.
      if (offset >= 0 && static_cast<std::size_t>(offset) + 2 <= c.class_extra.size())
        return static_cast<std::uint16_t>(c.class_extra[offset] | (c.class_extra[offset + 1] << 8));
      return 0;
  }
}

std::uint16_t set_class_word(WindowHandle hwnd, int offset, std::uint16_t value) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || !w->cls) return 0;
  auto& c = *w->cls;
  // The old value is taken before the switch overwrites it. The write goes into the class record,
  // so other windows sharing that record see the change too.
  std::uint16_t old = get_class_word(hwnd, offset);
  switch (offset) {
    case GCW_HBRBACKGROUND: c.info.background = value; break;
    case GCW_HCURSOR: c.info.cursor = value; break;
    case GCW_HICON: c.info.icon = value; break;
    case GCW_STYLE: c.info.style = value; break;
    default:
      if (offset >= 0 && static_cast<std::size_t>(offset) + 2 <= c.class_extra.size()) {
        c.class_extra[offset] = static_cast<std::uint8_t>(value);
        c.class_extra[offset + 1] = static_cast<std::uint8_t>(value >> 8);
      } else {
        return 0;
      }
  }
  return old;
}

}  // namespace z5::platform
