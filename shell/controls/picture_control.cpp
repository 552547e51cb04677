/*
 * Shows one picture, held as bytes, in a child window with scrolling, a caret, clipboard commands
 * and one step of undo. PICTQ7 receives the messages and finds the window's data block, which
 * picture_create attaches at creation. Bytes arrive through set_picture or a paste; both reset the
 * scrolling before the picture is replaced and work out new ranges after it. Painting and
 * scrolling then share the stored positions. Gaining the focus creates the caret and an undo copy,
 * and losing it drops both.
 */
#include "shell/controls/picture_control.h"

#include <algorithm>
#include <span>

#include "core/support/messages.h"
#include "platform/ui/cursor.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "shell/controls/clipboard_stream.h"
#include "shell/controls/control_host.h"
#include "shell/controls/entry_mode.h"
#include "shell/controls/drawing.h"
#include "shell/controls/list_control.h"
#include "shell/controls/pictures.h"

namespace z5::controls {

namespace p = platform;

namespace {

// In pixels, for either side; a smaller picture rectangle makes the caret smaller still.
constexpr int kLargestCaret = 10;

struct PictureControls {
  ControlBlocks<PictureControlData, kPictureStateWord> blocks;
};

// One set of blocks serves all picture controls. It is built at first use and replaced as a whole
// by reset_picture_control_state.
PictureControls& state() {
  static PictureControls s;
  return s;
}

// Null for a window without a block. A pointer from here must be fetched again after a message to
// the parent, which may have destroyed the control.
PictureControlData* data_of(p::WindowHandle hwnd) { return state().blocks.of(hwnd); }

// The window style's alignment bits and the drawing's alignment are each other with 1 and 2
// exchanged.
std::uint16_t exchange_alignment(std::uint32_t bits) {
  bits &= 3;
  // The exchange undoes itself, so the same function turns style bits into an alignment at
  // creation and an alignment back into style bits later.
  return static_cast<std::uint16_t>(bits == 1 ? 2 : bits == 2 ? 1 : bits);
}

// A missing picture and an empty one both give an empty span, so painting and measuring need no
// separate case.
std::span<const std::uint8_t> bytes_of(const PictureControlData& d) {
  if (!d.picture) return {};
  return {d.picture->data(), d.picture->size()};
}

// Without a picture the copy is empty too, and kPictureCanUndo then answers 0.
void take_undo_copy(PictureControlData& d) { d.undo_copy = d.picture; }

// The parent handles the message before this returns and may destroy the control meanwhile, so
// callers leave the control's data alone afterwards.
void notify_parent(p::WindowHandle hwnd, std::uint16_t code) {
  const p::WindowHandle parent = p::get_parent(hwnd);
  if (!parent) return;
  p::send_message(parent, p::WM_COMMAND, p::get_dlg_ctrl_id(hwnd), p::make_lparam(hwnd, code));
}

// Any earlier caret is destroyed first, so switching on twice does not leave two. caret_hidden
// records whether the entry mode kept the new caret from being shown.
void set_caret(p::WindowHandle hwnd, PictureControlData& d, bool on) {
  if (d.caret) p::destroy_caret();
  d.caret = on;
  d.caret_hidden = false;
  if (!on) return;
  p::create_caret(hwnd, 0, std::min(d.picture_rect.width(), kLargestCaret),
                  std::min(d.picture_rect.height(), kLargestCaret));
  p::set_caret_pos(0, 0);
  if (picture_shows_caret(entry_mode_source().current_entry_mode())) {
    p::show_caret(hwnd);
  } else {
    // A new caret starts hidden; it stays so.
    d.caret_hidden = true;
  }
}

void set_bar(p::WindowHandle hwnd, bool present, int bar, int range) {
  if (!present) return;
  // The range is set without drawing and the position then draws the bar, so it is painted once
  // with both values.
  p::set_scroll_range(hwnd, bar, 0, range, false);
  p::set_scroll_pos(hwnd, bar, 0, true);
}

// Moves the pixels back to the unscrolled place before the positions are cleared. It must run
// while the old positions still stand, hence before a new picture is stored.
void reset_scrolling(p::WindowHandle hwnd, PictureControlData& d) {
  if (d.horizontal_position != 0 || d.vertical_position != 0)
    p::scroll_window(hwnd, d.horizontal_position, d.vertical_position, nullptr, nullptr);
  d.horizontal_position = d.vertical_position = 0;
  d.horizontal_range = d.vertical_range = 0;
  set_bar(hwnd, d.horizontal_bar, p::SB_HORZ, 0);
  set_bar(hwnd, d.vertical_bar, p::SB_VERT, 0);
}

// The scroll ranges are how far the picture's natural size overhangs the picture rectangle.
// The rectangle is the client area, which leaves the scroll bars out already, so a bar's size
// is not taken off it again: the picture scrolls exactly to its edge.
void picture_set_scaling(p::WindowHandle hwnd, PictureControlData& d) {
  if (!d.horizontal_bar && !d.vertical_bar) return;
  int width = 0, height = 0;
  // A picture whose size cannot be told counts as 0 by 0, which leaves nothing to scroll.
  if (const auto size = picture_size(bytes_of(d))) {
    width = size->cx;
    height = size->cy;
  }
  // A picture 300 pixels wide in a rectangle of 200 gets a range of 100; one that fits gets 0, as
  // does a direction without a bar.
  d.horizontal_range = d.horizontal_bar ? std::max(0, width - d.picture_rect.width()) : 0;
  d.vertical_range = d.vertical_bar ? std::max(0, height - d.picture_rect.height()) : 0;
  d.horizontal_position = d.vertical_position = 0;
  set_bar(hwnd, d.horizontal_bar, p::SB_HORZ, d.horizontal_range);
  set_bar(hwnd, d.vertical_bar, p::SB_VERT, d.vertical_range);
}

void set_picture(p::WindowHandle hwnd, PictureControlData& d, std::span<const std::uint8_t> bytes) {
  // The same bytes again change nothing, so the scroll position and the undo copy survive a
  // repeated set. Empty bytes count as a change if a picture with content is held.
  const bool changed = (!d.picture && !bytes.empty()) ||
                       (d.picture && !std::equal(d.picture->begin(), d.picture->end(), bytes.begin(), bytes.end()));
  if (!changed) return;
  reset_scrolling(hwnd, d);
  if (bytes.empty())
    d.picture.reset();
  else
    d.picture.emplace(bytes.begin(), bytes.end());
  picture_set_scaling(hwnd, d);
  p::invalidate_rect(hwnd, nullptr, true);
  // While the control has the focus, the undo copy becomes the new picture, so undo does not bring
  // back the one replaced here.
  if (d.caret) take_undo_copy(d);
}

// begin_paint and end_paint run even with redraw off, because they clear the update region;
// without them the paint message would keep coming back.
void picture_paint(p::WindowHandle hwnd, const PictureControlData& d) {
  p::PaintStruct ps;
  const p::DcHandle dc = p::begin_paint(hwnd, ps);
  if (dc && d.redraw) {
    // The background is filled here because WM_ERASEBKGND does nothing.
    const p::GdiHandle brush = p::create_solid_brush(application_colour(d.colour_word));
    p::fill_rect(dc, d.picture_rect, brush);
    p::delete_object(brush);
    const auto bytes = bytes_of(d);
    if (!bytes.empty())
      draw_picture(dc, p::get_client_rect(hwnd), bytes, d.colour_word, d.frame_style, d.horizontal_position,
                   d.vertical_position, d.scaling_mode);
  }
  p::end_paint(hwnd, ps);
}

// One routine serves both directions: position refers to the field of the chosen one, and page and
// maximum belong to the same direction.
void scroll(p::WindowHandle hwnd, PictureControlData& d, bool vertical, p::WParam code, p::LParam lparam) {
  int& position = vertical ? d.vertical_position : d.horizontal_position;
  const int page = vertical ? d.picture_rect.height() : d.picture_rect.width();
  const int maximum = vertical ? d.vertical_range : d.horizontal_range;
  int next = position;
  switch (code) {
    case p::SB_LINEUP: next -= kPictureLineStep; break;
    case p::SB_LINEDOWN: next += kPictureLineStep; break;
    case p::SB_PAGEUP: next -= page; break;
    case p::SB_PAGEDOWN: next += page; break;
    case p::SB_THUMBPOSITION: next = static_cast<std::int16_t>(lparam & 0xFFFF); break;
    case p::SB_TOP: next = 0; break;
    case p::SB_BOTTOM: next = maximum; break;
    default: return;
  }
  // A step past the end is shortened to it: at 80 of 100, a page of 50 gives 100, and the pixels
  // move by 20.
  next = std::clamp(next, 0, std::max(0, maximum));
  if (next == position) return;
  // Negative when the position grows, because the picture moves up or left as the view goes down
  // or right.
  const int moved = position - next;
  position = next;
  p::set_scroll_pos(hwnd, vertical ? p::SB_VERT : p::SB_HORZ, next, true);
  p::scroll_window(hwnd, vertical ? 0 : moved, vertical ? moved : 0, nullptr, nullptr);
}

// The keys scroll as the bars do, for a user who reached the picture with Tab: Up and Down a
// line, Page Up and Page Down a page, Home and End to the top and the bottom; Left and Right
// a line sideways, with Ctrl a page. False for any other key.
bool scroll_by_key(p::WindowHandle hwnd, PictureControlData& d, p::WParam vk) {
  const bool ctrl = p::get_key_state(p::VK_CONTROL) < 0;
  bool vertical = true;
  p::WParam code = 0;
  switch (vk) {
    case p::VK_UP: code = p::SB_LINEUP; break;
    case p::VK_DOWN: code = p::SB_LINEDOWN; break;
    case p::VK_PRIOR: code = p::SB_PAGEUP; break;
    case p::VK_NEXT: code = p::SB_PAGEDOWN; break;
    case p::VK_HOME: code = p::SB_TOP; break;
    case p::VK_END: code = p::SB_BOTTOM; break;
    case p::VK_LEFT:
    case p::VK_RIGHT:
      vertical = false;
      code = vk == p::VK_LEFT ? (ctrl ? p::SB_PAGEUP : p::SB_LINEUP) : (ctrl ? p::SB_PAGEDOWN : p::SB_LINEDOWN);
      break;
    default: return false;
  }
  // A scrolling key counts as used even when the picture is already at its edge or has no range.
  scroll(hwnd, d, vertical, code, 0);
  return true;
}

// Cut is a copy followed by a clear, and clear is a replacement by no bytes; so cut, clear and
// paste share the last steps, with pasted left empty for the first two.
void picture_clipboard(p::WindowHandle hwnd, PictureControlData& d, std::uint16_t message) {
  ClipboardStream& stream = clipboard_stream();
  // Makes sure there is a vector to read and to move into the undo copy, even if no picture was
  // ever set.
  if (!d.picture) d.picture.emplace();
  if (message == p::WM_CUT || message == p::WM_COPY) {
    if (!d.picture->empty()) {
      stream.write_clipboard_stream(kStreamBegin, {});
      stream.write_clipboard_stream(kPictureItemTag, *d.picture);
      stream.write_clipboard_stream(kStreamEnd, {});
    }
    if (message == p::WM_COPY) return;
  }
  std::vector<std::uint8_t> pasted;
  if (message == p::WM_PASTE) {
    std::span<const std::uint8_t> item;
    // Once the stream is open, each way out closes it, including a clipboard without a picture and
    // a picture that is too long.
    stream.read_clipboard_stream(kStreamOpen, item);
    if (stream.read_clipboard_stream(kPictureItemTag, item) != kPictureItemTag) {
      stream.read_clipboard_stream(kStreamClose, item);
      return;
    }
    // A picture too long to hold would leave the field empty: it is refused and the control
    // keeps what it has.
    if (item.size() > kLongestPastedPicture) {
      stream.read_clipboard_stream(kStreamClose, item);
      support::beep();
      return;
    }
    // The bytes are copied before the stream is closed, because the span does not own them.
    pasted.assign(item.begin(), item.end());
    stream.read_clipboard_stream(kStreamClose, item);
  }
  reset_scrolling(hwnd, d);
  // The old picture is moved, not copied; the emplace that follows puts the new bytes in its
  // place.
  d.undo_copy = std::move(d.picture);
  d.picture.emplace(std::move(pasted));
  // After a cut or clear the ranges stay at the 0 that reset_scrolling gave them.
  if (message == p::WM_PASTE) picture_set_scaling(hwnd, d);
  p::invalidate_rect(hwnd, &d.picture_rect, false);
}

// Holds on until the button goes up and reports where the pointer was at the last look. The
// position is read at least once, so a very short click also gets an answer.
void track_until_release(p::WindowHandle hwnd, bool& inside) {
  do {
    inside = p::get_client_rect(hwnd).contains(p::screen_to_client(hwnd, p::get_cursor_pos()));
  } while (!support::left_button_released());
}

// Fills in the block completely before attaching it to the window, so data_of does not find a
// half-made one.
p::LResult picture_create(p::WindowHandle hwnd) {
  PictureControls& s = state();
  const std::uint16_t block = s.blocks.make();
  PictureControlData& d = s.blocks.at(block);
  const std::uint32_t style = p::get_style(hwnd);
  d.horizontal_bar = (style & p::WS_HSCROLL) != 0;
  d.vertical_bar = (style & p::WS_VSCROLL) != 0;
  if (d.horizontal_bar) p::set_scroll_range(hwnd, p::SB_HORZ, 0, 0, false);
  if (d.vertical_bar) p::set_scroll_range(hwnd, p::SB_VERT, 0, 0, false);
  d.frame_style = exchange_alignment(style);
  d.picture_rect = p::get_client_rect(hwnd);
  s.blocks.attach(hwnd, block);
  return 0;
}

}  // namespace

bool register_picture_class() {
  return register_control_class(kPictureClassName, PICTQ7, kPictureExtraBytes, p::IDC_IBEAM);
}

// Creation comes before the lookup because there is no block yet. Messages that arrive while the
// window has none go to the default procedure.
p::LResult PICTQ7(p::WindowHandle hwnd, std::uint16_t message, p::WParam wparam, p::LParam lparam) {
  if (message == p::WM_CREATE) return create_control(hwnd, message, wparam, lparam, picture_create);
  PictureControlData* d = data_of(hwnd);
  if (!d) return p::def_window_proc(hwnd, message, wparam, lparam);
  switch (message) {
    case p::WM_DESTROY:
      // The caret goes first, since the record of whether there is one disappears with the block.
      if (d->caret) p::destroy_caret();
      state().blocks.drop(hwnd);
      return p::def_window_proc(hwnd, message, wparam, lparam);
    case p::WM_SIZE:
      d->picture_rect.right = d->picture_rect.left + static_cast<std::int16_t>(lparam & 0xFFFF);
      d->picture_rect.bottom = d->picture_rect.top + static_cast<std::int16_t>((lparam >> 16) & 0xFFFF);
      return 0;
    case p::WM_SETFOCUS: {
      // The parent receives a pointer to a copy, valid for the length of the call, and changes to
      // it do not reach the control.
      p::Rect rect = d->picture_rect;
      if (const p::WindowHandle parent = p::get_parent(hwnd))
        p::send_message(parent, kPictureFocusNotice, hwnd, reinterpret_cast<p::LParam>(&rect));
      d = data_of(hwnd);
      // A repeated focus message finds the caret in place and leaves the undo copy as it is.
      if (d && !d->caret) {
        forget_last_list();
        set_caret(hwnd, *d, true);
        take_undo_copy(*d);
      }
      return 0;
    }
    case p::WM_KILLFOCUS:
      if (d->caret) {
        // Undo lasts only as long as the focus.
        d->undo_copy.reset();
        set_caret(hwnd, *d, false);
      }
      return 0;
    case p::WM_SETREDRAW: d->redraw = wparam != 0; return 0;
    case p::WM_SETTEXT: {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(lparam);
      // wparam is the number of bytes, so the picture may contain zeros. A null pointer removes
      // the picture, whatever the count.
      set_picture(hwnd, *d, bytes ? std::span<const std::uint8_t>(bytes, wparam) : std::span<const std::uint8_t>());
      return 0;
    }
    case p::WM_PAINT: picture_paint(hwnd, *d); return 0;
    case p::WM_ERASEBKGND: return 0;
    case p::WM_HSCROLL:
    case p::WM_VSCROLL: scroll(hwnd, *d, message == p::WM_VSCROLL, wparam, lparam); return 0;
    case p::WM_KEYDOWN:
      if (scroll_by_key(hwnd, *d, wparam)) return 0;
      return p::def_window_proc(hwnd, message, wparam, lparam);
    case p::WM_LBUTTONDOWN: {
      bool inside = false;
      track_until_release(hwnd, inside);
      // Letting go outside the control cancels the click.
      if (inside) notify_parent(hwnd, kPictureClicked);
      return 0;
    }
    case p::WM_LBUTTONUP: notify_parent(hwnd, kPictureClicked); return 0;
    case p::WM_LBUTTONDBLCLK: {
      bool inside = false;
      track_until_release(hwnd, inside);
      forget_last_list();
      notify_parent(hwnd, kPictureDoubleClicked);
      return 0;
    }
    case p::WM_CUT:
    case p::WM_COPY:
    case p::WM_PASTE:
    case p::WM_CLEAR: picture_clipboard(hwnd, *d, message); return 0;
    case kPictureSetFontAndColours:
      // The low word carries the alignment and the high word the colours. The window style is then
      // updated so that it agrees with frame_style.
      d->frame_style = static_cast<std::uint16_t>(lparam & 3);
      d->colour_word = static_cast<std::uint16_t>((lparam >> 16) & 0xFFFF);
      p::set_style(hwnd, (p::get_style(hwnd) & ~std::uint32_t{3}) | exchange_alignment(d->frame_style));
      return 0;
    case kPictureCanUndo: return d->undo_copy ? 1 : 0;
    case kPictureUndo:
      if (d->undo_copy) {
        // The two pictures change places, so a second undo brings back what the first one removed.
        std::swap(d->undo_copy, d->picture);
        p::invalidate_rect(hwnd, &d->picture_rect, false);
      }
      return 0;
    case kPictureSetScaling:
      // Without a request for both, each bar contributes its own bit: a vertical bar alone gives
      // 2, both bars give 3, and no bar gives 0.
      d->scaling_mode = wparam != 0 ? 3 : (d->horizontal_bar ? 1 : 0) + (d->vertical_bar ? 2 : 0);
      return 0;
    default: return p::def_window_proc(hwnd, message, wparam, lparam);
  }
}

const PictureControlData* picture_control_data(p::WindowHandle hwnd) { return data_of(hwnd); }

// Tells a window that is no picture control, which gives nullopt, from a control without a
// picture, which gives an empty vector.
std::optional<std::vector<std::uint8_t>> picture_control_bytes(p::WindowHandle hwnd) {
  const PictureControlData* d = data_of(hwnd);
  if (!d) return std::nullopt;
  return d->picture.value_or(std::vector<std::uint8_t>{});
}

void set_picture_control_bytes(p::WindowHandle hwnd, std::span<const std::uint8_t> picture) {
  // Going through the message gives the same check for unchanged bytes as any other sender gets.
  // The bytes need to live only until the call returns.
  p::send_message(hwnd, p::WM_SETTEXT, static_cast<p::WParam>(picture.size()),
                  reinterpret_cast<p::LParam>(picture.data()));
}

// Replaces the blocks of all picture controls at once; no window is told.
void reset_picture_control_state() { state() = PictureControls{}; }

}  // namespace z5::controls
