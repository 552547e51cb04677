/*
 * Keeps the program's clipboard as one ordered list of formats and handles, and trades plain text
 * with the desktop around it. Opening compares the desktop's text with the text last seen and, if
 * it changed, replaces the list with it; closing offers newly set CF_TEXT the other way. Setting
 * data needs the clipboard open, except while the owner answers a render request. Messages to the
 * owner can re-enter these functions and change the list, so entries are looked up again after a
 * send.
 */
#include "platform/ui/clipboard.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/os/codepage.h"
#include "platform/gfx/gdi.h"
#include "platform/gfx/metafile.h"
#include "platform/ui/window.h"

namespace z5::platform {

namespace {

struct Entry {
  ClipboardFormat format = 0;
  std::uint16_t data = 0;  // 0 while it waits to be rendered
};

struct ClipboardState {
  bool open = false;
  WindowHandle opener = 0;
  WindowHandle owner = 0;
  std::vector<Entry> entries;  // in the order they were set
  std::vector<std::string> registered;  // index i is format CF_REGISTEREDFIRST + i
  bool busy = false;
  bool text_set = false;  // CF_TEXT was set while open: the desktop hears of it at close
  std::optional<ClipboardFormat> rendering;  // WM_RENDERFORMAT of this format is running
  bool rendering_all = false;
  // The desktop's text as last seen (nullopt: never looked), to tell when it changed.
  std::optional<std::string> desktop_seen;
};

ClipboardState& cs() {
  static ClipboardState s;
  return s;
}

detail::DesktopClipboard& desktop() {
  static detail::DesktopClipboard d;
  return d;
}

std::string upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) out += static_cast<char>(ansi_upper(static_cast<std::uint8_t>(c)));
  return out;
}

bool is_gdi_format(ClipboardFormat f) {
  return f == CF_BITMAP || f == CF_DSPBITMAP || f == CF_PALETTE || (f >= CF_GDIOBJFIRST && f <= CF_GDIOBJLAST);
}
bool is_metafile_format(ClipboardFormat f) { return f == CF_METAFILEPICT || f == CF_DSPMETAFILEPICT; }
bool is_private_format(ClipboardFormat f) { return f >= CF_PRIVATEFIRST && f <= CF_PRIVATELAST; }

void free_data(ClipboardFormat format, std::uint16_t data) {
  if (data == 0 || is_private_format(format)) return;
  if (is_gdi_format(format)) {
    delete_object(data);
    return;
  }
  // The picture's metafile has to go before the block that holds its handle. The handle is stored
  // low byte first: bytes 0x34, 0x12 at offsets 6 and 7 give 0x1234. A block under 8 bytes has no
  // such field and is just freed.
  if (is_metafile_format(format)) {
    // The record: mapping mode, x extent, y extent, metafile handle (16 bits each).
    if (global_size(data) >= 8) {
      if (const std::uint8_t* p = global_lock(data)) {
        const auto mf = static_cast<MetafileHandle>(p[6] | (p[7] << 8));
        global_unlock(data);
        if (mf != 0) delete_metafile(mf);
      }
    }
  }
  global_free(data);
}

Entry* find_entry(ClipboardFormat f) {
  for (Entry& e : cs().entries)
    if (e.format == f) return &e;
  return nullptr;
}

// Frees every format and tells the owner it has lost the clipboard.
void drop_contents(WindowHandle new_owner) {
  auto& s = cs();
  const WindowHandle old = s.owner;
  if (old != 0 && is_window(old)) send_message(old, WM_DESTROYCLIPBOARD, 0, 0);
  // The owner's answer may have set or emptied things meanwhile: free what is there now.
  std::vector<Entry> gone;
  gone.swap(s.entries);
  for (const Entry& e : gone) free_data(e.format, e.data);
  // Set only after the message, so the old owner still counts as owner while it handles
  // WM_DESTROYCLIPBOARD.
  s.owner = new_owner;
}

// Only global memory blocks can be checked with global_valid; GDI handles and CF_OWNERDISPLAY are
// taken as given.
bool valid_data(ClipboardFormat format, std::uint16_t data) {
  if (data == 0) return true;  // rendered late
  if (is_gdi_format(format) || format == CF_OWNERDISPLAY) return true;
  return global_valid(data);
}

// The desktop took the clipboard when its text is not what it was last time: its text (if any)
// becomes the content.
void import_desktop_text() {
  auto& d = desktop();
  if (!d.get_text) return;
  auto& s = cs();
  const std::string now = d.get_text();
  // Unchanged desktop text leaves the program's own content alone, with its other formats.
  if (s.desktop_seen && *s.desktop_seen == now) return;
  const bool first_look = !s.desktop_seen;
  s.desktop_seen = now;
  // An empty desktop on the first look says nothing new, so the content stays. On a later look,
  // empty text means the desktop's text went away, and the content is dropped with nothing put in
  // its place.
  if (now.empty() && first_look) return;
  drop_contents(0);
  if (now.empty()) return;
  const std::string bytes = detail::desktop_text_to_clipboard(now);
  // The size already counts the NUL that desktop_text_to_clipboard appends.
  GlobalHandle h = global_alloc(GMEM_MOVEABLE | GMEM_SHARE, static_cast<std::uint32_t>(bytes.size()));
  if (h == 0) return;
  if (std::uint8_t* p = global_lock(h)) {
    std::memcpy(p, bytes.data(), bytes.size());
    global_unlock(h);
  }
  s.entries.push_back({CF_TEXT, h});
}

void offer_desktop_text() {
  auto& d = desktop();
  auto& s = cs();
  if (!d.set_text || !s.text_set) return;
  s.text_set = false;
  Entry* e = find_entry(CF_TEXT);
  if (e == nullptr) return;
  std::uint16_t h = e->data;
  if (h == 0) {
    // SDL cannot ask back later: the late text is made now.
    h = get_clipboard_data(CF_TEXT);
    if (h == 0) return;
  }
  const std::uint32_t size = global_size(h);
  const std::uint8_t* p = global_lock(h);
  if (p == nullptr) return;
  const auto* c = reinterpret_cast<const char*>(p);
  // Stops at the first NUL, or at the end of the block when there is none, so the unused rest of a
  // larger block is not sent.
  const std::string ansi(c, std::find(c, c + size, '\0'));
  global_unlock(h);
  const std::string utf8 = detail::clipboard_text_to_desktop(ansi);
  // Remembering our own text keeps the next open from taking it for another program's copy and
  // dropping the content. If the desktop refused it, the old memory stands.
  if (d.set_text(utf8)) s.desktop_seen = utf8;
}

}  // namespace

bool open_clipboard(WindowHandle owner) {
  auto& s = cs();
  if (s.busy) return false;
  if (owner != 0 && !is_window(owner)) return false;
  // Opening again for the same owner succeeds, but skips the desktop import and keeps text_set, so
  // text set before the second call is still offered at close.
  if (s.open) return s.opener == owner;
  s.open = true;
  s.opener = owner;
  s.text_set = false;
  import_desktop_text();
  return true;
}

bool close_clipboard() {
  auto& s = cs();
  if (!s.open) return false;
  // Rendering late text for the desktop needs the clipboard readable: offer before closing.
  offer_desktop_text();
  s.open = false;
  s.opener = 0;
  return true;
}

bool empty_clipboard() {
  auto& s = cs();
  if (!s.open) return false;
  drop_contents(s.opener);
  return true;
}

std::uint16_t set_clipboard_data(ClipboardFormat format, std::uint16_t data) {
  auto& s = cs();
  if (format == 0) return 0;
  // An answer to WM_RENDERFORMAT may set just the format asked for; during WM_RENDERALLFORMATS
  // each format is accepted.
  const bool rendering = (s.rendering && *s.rendering == format) || s.rendering_all;
  if (!s.open && !rendering) return 0;
  if (!valid_data(format, data)) return 0;
  if (Entry* e = find_entry(format)) {
    // Setting the same handle again must not free it, since the entry goes on using it.
    if (e->data != data) free_data(format, e->data);
    e->data = data;
  } else {
    s.entries.push_back({format, data});
  }
  if (format == CF_TEXT && s.open) s.text_set = true;
  return data;
}

std::uint16_t get_clipboard_data(ClipboardFormat format) {
  auto& s = cs();
  if (!s.open) return 0;
  Entry* e = find_entry(format);
  if (e == nullptr) return 0;
  // While one WM_RENDERFORMAT is running, a nested request for late data sends no second one and
  // gets 0.
  if (e->data == 0 && s.owner != 0 && is_window(s.owner) && !s.rendering) {
    s.rendering = format;
    send_message(s.owner, WM_RENDERFORMAT, format, 0);
    s.rendering.reset();
    // The owner's answer may have added entries and moved the vector's storage, so the old pointer
    // can no longer be used.
    e = find_entry(format);
  }
  return e ? e->data : 0;
}

bool is_clipboard_format_available(ClipboardFormat format) { return format != 0 && find_entry(format) != nullptr; }

int count_clipboard_formats() { return static_cast<int>(cs().entries.size()); }

ClipboardFormat enum_clipboard_formats(ClipboardFormat format) {
  auto& s = cs();
  if (!s.open || s.entries.empty()) return 0;
  if (format == 0) return s.entries.front().format;
  // Stops before the last entry, so the last format and one that is not in the list both end the
  // walk with 0.
  for (std::size_t i = 0; i + 1 < s.entries.size(); ++i)
    if (s.entries[i].format == format) return s.entries[i + 1].format;
  return 0;
}

ClipboardFormat register_clipboard_format(std::string_view name) {
  auto& s = cs();
  if (name.empty() || name.size() > 255) return 0;
  const std::string key = upper(name);
  for (std::size_t i = 0; i < s.registered.size(); ++i)
    if (upper(s.registered[i]) == key) return static_cast<ClipboardFormat>(CF_REGISTEREDFIRST + i);
  // The numbers run up to 0xFFFF, which leaves room for 0x10000 - 0xC000 = 16384 names.
  if (s.registered.size() >= 0x10000u - CF_REGISTEREDFIRST) return 0;
  s.registered.emplace_back(name);
  return static_cast<ClipboardFormat>(CF_REGISTEREDFIRST + s.registered.size() - 1);
}

std::string get_clipboard_format_name(ClipboardFormat format) {
  const auto& r = cs().registered;
  if (format < CF_REGISTEREDFIRST || format - CF_REGISTEREDFIRST >= static_cast<int>(r.size())) return {};
  return r[format - CF_REGISTEREDFIRST];
}

WindowHandle get_clipboard_owner() {
  const WindowHandle o = cs().owner;
  return (o != 0 && is_window(o)) ? o : 0;
}

WindowHandle get_open_clipboard_window() { return cs().open ? cs().opener : 0; }

void set_clipboard_busy(bool busy) { cs().busy = busy; }

// Unlike drop_contents this sends the owner no message.
void reset_clipboard_state() {
  auto& s = cs();
  for (const Entry& e : s.entries) free_data(e.format, e.data);
  s = ClipboardState{};
}

namespace detail {

void set_desktop_clipboard(DesktopClipboard d) {
  desktop() = std::move(d);
  // With nothing seen yet, the next open treats the new desktop's text as a first look.
  cs().desktop_seen.reset();
}

std::string clipboard_text_to_desktop(std::string_view ansi) {
  std::string lf;
  lf.reserve(ansi.size());
  for (std::size_t i = 0; i < ansi.size(); ++i) {
    if (ansi[i] == '\0') break;
    // Only a CR right before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
    if (ansi[i] == '\r' && i + 1 < ansi.size() && ansi[i + 1] == '\n') continue;
    lf += ansi[i];
  }
  return ansi_to_utf8(lf);
}

std::string desktop_text_to_clipboard(std::string_view utf8) {
  const std::string ansi = utf8_to_ansi(utf8);
  std::string out;
  out.reserve(ansi.size() + ansi.size() / 16 + 1);
  for (std::size_t i = 0; i < ansi.size(); ++i) {
    // Unsigned, so that bytes from 128 up pass the test against 32 below; as negative chars they
    // would be dropped as control characters.
    const auto c = static_cast<unsigned char>(ansi[i]);
    if (c == '\r' || c == '\n') {
      // CR LF, LF and a lone CR are each one line end.
      if (c == '\r' && i + 1 < ansi.size() && ansi[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c >= 32 || c == '\t') {
      out += static_cast<char>(c);
    }
  }
  out += '\0';
  return out;
}

// Runs in two steps, as owner and then as opener. The late formats are rendered first, so text
// made there can still be offered to the desktop when the window also has the clipboard open.
void clipboard_window_destroying(WindowHandle hwnd) {
  auto& s = cs();
  if (hwnd != 0 && s.owner == hwnd) {
    const bool late = std::any_of(s.entries.begin(), s.entries.end(), [](const Entry& e) { return e.data == 0; });
    if (late && !s.rendering_all) {
      // Lets set_clipboard_data accept the answers with the clipboard closed, and keeps a nested
      // call from sending the message twice.
      s.rendering_all = true;
      send_message(hwnd, WM_RENDERALLFORMATS, 0, 0);
      s.rendering_all = false;
    }
    // Nobody is left to render what is still missing.
    std::erase_if(s.entries, [](const Entry& e) { return e.data == 0; });
    s.owner = 0;
  }
  if (s.open && s.opener == hwnd && hwnd != 0) {
    offer_desktop_text();
    s.open = false;
    s.opener = 0;
  }
}

}  // namespace detail

}  // namespace z5::platform
