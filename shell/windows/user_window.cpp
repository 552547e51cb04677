/*
 * Builds a user window from its stored format and keeps the data of the open ones in a table by
 * slot. init_user_window registers the data, places the frame, creates the controls, fills in
 * their values and sets the scroll ranges; the order matters because the ranges need the client
 * size and the extent that the earlier steps leave in WindowData. The place asked for the next
 * window is shared state as well: set_window_open_place stores it and place_user_window uses up
 * its coordinates.
 */
#include "shell/windows/user_window.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/appfile/format_cache.h"
#include "core/support/handles.h"
#include "core/support/messages.h"
#include "core/support/upcalls.h"
#include "lang/calc/bracket_text.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/working_value.h"
#include "lang/proc/lists.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "platform/ui/window.h"
#include "shell/controls/button.h"
#include "shell/controls/edit_control.h"
#include "shell/controls/fonts.h"
#include "shell/controls/list_control.h"
#include "shell/controls/picture_control.h"
#include "shell/windows/window_values.h"

namespace z5::windows {

namespace pf = z5::platform;

namespace {

constexpr int kDamagedFormat = 56;          // fatal 1056: the format does not hold together
constexpr int kDamagedFormatText = 1056;
constexpr int kOutOfMemory = -1;
constexpr int kWindowPainterScratch = 41;  // scratch buffer 2's owner while the window painter holds it
constexpr int kScratchBufferTwo = 2;
// Clears the frame and scroll bar bits the window was created with, so that place_user_window can
// add just those the format's settings ask for.
constexpr std::uint32_t kFrameStyleMask = 0xFF02FFFF;
constexpr int kButtonOwnWord = 4;

// A null entry is a free slot. Index 0 stays empty because slot 0 means "not a user window".
struct State {
  std::array<std::unique_ptr<WindowData>, kUserWindowSlots + 1> windows;  // [0] unused
  WindowPlace place;
};

State& state() {
  static State s;
  return s;
}

bool valid_slot(int slot) { return slot >= 1 && slot <= kUserWindowSlots; }

// The code tests `left` for the corner and `right` for the far corner; top and bottom are taken to
// be given along with them.
bool place_given(int v) { return v != kNotGiven; }

// A text whose square-bracket parts are evaluated; a text without any is taken as it is.
std::string expanded(std::string_view text) {
  if (text.find('[') == std::string_view::npos) return std::string(text);
  return calc::expanded_bracket_text(text);
}

// The view borrows the vector's bytes, so it must not outlive them or a change to the vector.
std::string_view text_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Has no size and no controls: place_user_window gives the window its rectangle and frame,
// create_field_controls its children.
const pf::DialogTemplate kUserWindowTemplate{
    pf::WS_CHILD | pf::WS_CAPTION | pf::WS_SYSMENU | pf::WS_MINIMIZEBOX | pf::WS_CLIPCHILDREN,
    0, 0, 0, 0, "", "", {}, 0, "", 0};

// ---- Field controls ----

struct FieldControl {
  const char* class_name = nullptr;
  std::uint32_t style = 0;
  int maximum_length = 0;  // 0: none sent
};

std::uint32_t entry_justification(int stored) {
  switch (stored) {
    case 1: return kEditRight;
    case 2: return kEditCentred;
    default: return 0;
  }
}

// The picture control's alignment kept in its style has 1 and 2 exchanged.
std::uint32_t exchanged_alignment(int mode) {
  switch (mode) {
    case 1: return 2;
    case 2: return 1;
    default: return static_cast<std::uint32_t>(mode);
  }
}

// The length comes from the field's descriptor in the shared working value, which this call
// overwrites. Types other than character and national have no length of their own to use and get
// the default.
int data_field_length(const WindowObject& o) {
  calc::field_value(calc::kDescribeOnly, o.file, o.field);
  const calc::ValueDescriptor& d = calc::working_value().descriptor;
  return d.type == calc::kCharacter || d.type == calc::kNational ? d.length : kDefaultFieldLength;
}

}  // namespace

// ---- WindowData ----

WindowData::WindowData() = default;
WindowData::~WindowData() = default;

// Null for a slot out of range as well as for a free one, so the 0 that user_window_slot returns
// for an unknown handle can be passed straight in.
WindowData* user_window_data(int slot) {
  return valid_slot(slot) ? state().windows[static_cast<std::size_t>(slot)].get() : nullptr;
}

void free_user_window_data(int slot) {
  if (valid_slot(slot)) state().windows[static_cast<std::size_t>(slot)].reset();
}

int user_window_slot(pf::WindowHandle window) {
  if (window == 0) return 0;
  for (int s = 1; s <= kUserWindowSlots; ++s)
    if (const WindowData* d = user_window_data(s); d != nullptr && d->window == window) return s;
  return 0;
}

bool window_has_procedure(const WindowData& data, int n) {
  return data.format != nullptr && n >= 0 && static_cast<std::size_t>(n) < data.format->procedures.size() &&
         data.format->procedures[static_cast<std::size_t>(n)];
}

// ---- Where the next window goes ----

const WindowPlace& window_place() { return state().place; }

// Replaces the whole request, flags included; it waits until the next place_user_window reads it.
void set_window_open_place(int left, int top, int right, int bottom, bool stack, bool centre) {
  state().place = WindowPlace{left, top, right, bottom, stack, centre};
}

StackingMetrics stacking_metrics(pf::WindowHandle parent) {
  StackingMetrics m;
  m.step_x = pf::get_system_metrics(pf::SM_CXHSCROLL);
  m.step_y = pf::get_system_metrics(pf::SM_CYCAPTION);
  const pf::Rect client = pf::get_client_rect(parent);
  m.parent_client = {client.right - client.left, client.bottom - client.top};
  return m;
}

// Moves `rect` to a cascading place, keeping its size, and returns the place's number from 1. With
// no corners given, a parent of 800 by 600 and steps of 16 and 20, the area runs from (2, 2) to
// (400, 200), which makes 24 columns and 9 rows. If place 3 is the highest in use, place 4 follows
// with k = 3, and the corner is (2 + 48, 2 + 60) = (50, 62).
int default_window_place(pf::Rect& rect, int left, int top, int right, int bottom, const StackingMetrics& m,
                         const std::function<bool(int place)>& in_use) {
  if (!place_given(left)) left = top = 2;
  if (!place_given(right)) {
    right = m.parent_client.x / 2;
    bottom = m.parent_client.y / 3;
  }
  // Steps of at least 1 keep the divisions below defined, and an area of at least three steps each
  // way keeps `columns` and `rows` at 3 or more, even when the far corner lies before the near
  // one.
  const int dx = std::max(1, m.step_x);
  const int dy = std::max(1, m.step_y);
  const int w = std::max(right - left, 3 * dx);
  const int h = std::max(bottom - top, 3 * dy);
  int columns = w / dx;
  const int rows = h / dy;
  const int q = columns / rows;
  // Rounds the columns up to a multiple of the rows (24 and 9 give 27), so that when x returns to
  // the left edge y is back at the top as well.
  if (q * rows < columns) columns = (q + 1) * rows;

  int highest = 0;
  // The search runs downwards because a new window follows the highest place in use, not the first
  // gap. With places 1 and 3 taken it gets 4, and a gap is filled once the last place is taken.
  for (int p = kCascadePlaces; p >= 1; --p)
    if (in_use(p)) {
      highest = p;
      break;
    }
  int place = highest + 1;
  if (highest == kCascadePlaces) {
    // Stands when no place is free: one past the last, a number that place_user_window does not
    // report as a cascade place.
    place = kCascadePlaces + 1;
    for (int p = 1; p <= kCascadePlaces; ++p)
      if (!in_use(p)) {
        place = p;
        break;
      }
  }
  const int k = place - 1;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  int x = left + (k % columns) * dx;
  int y = top + (k % rows) * dy;
  // Every second pass over the columns is shifted by half a step, so its windows do not cover
  // those of the pass before exactly. In the example k = 27 lands at (10, 12) instead of (2, 2).
  if ((k / columns) % 2 == 1) {
    x += dx / 2;
    y += dy / 2;
  }
  rect = {x, y, x + width, y + height};
  return k + 1;
}

// ---- Opening ----

const pf::DialogTemplate& user_window_template() { return kUserWindowTemplate; }

namespace {

WindowFormatReading read_cached_window_format(std::uint16_t first_block) {
  // Kept for the whole function because `image` refers to what it holds.
  const appfile::FormatUse use(first_block);
  const std::vector<std::uint8_t>& image = use.image();
  WindowFormatReading reading = read_window_format(image);
  // A format that reads well but carries another kind byte is refused too; the size test guards
  // the index.
  if (reading.format && image.size() > appfile::kHdrKind && image[appfile::kHdrKind] != kWindowFormatKind) {
    reading.format.reset();
    reading.damage = FormatDamage::not_window_format;
  }
  return reading;
}

}  // namespace

std::shared_ptr<const WindowFormat> load_window_format(std::uint16_t first_block) {
  WindowFormatReading reading = read_cached_window_format(first_block);
  // Relies on fatal_error not returning, as the next line dereferences the format.
  // init_user_window takes the milder way and reports the damage to its caller.
  if (!reading.format) support::fatal_error(kDamagedFormat);
  return std::make_shared<const WindowFormat>(std::move(*reading.format));
}

// Needs data.window and data.format to be set. The style comes before the sizes because the frame
// decides how much of the window is client area.
void place_user_window(WindowData& data, const UserWindowSetup& setup, UserWindowBuilt& built) {
  const WindowSettings& ws = data.format->settings;
  const pf::WindowHandle window = data.window;

  // 1. The frame.
  std::uint32_t style = pf::get_style(window) & kFrameStyleMask;
  const int frame = ws.frame_kind();
  switch (frame) {
    case kFrameCaption: style |= pf::WS_CAPTION; break;
    case kFrameCaptionAndMenu: style |= pf::WS_CAPTION | pf::WS_SYSMENU; break;
    case kFrameDialog: style |= pf::WS_DLGFRAME; break;
    case kFrameNone: break;
    // An unlisted frame kind gets a thin border.
    default: style |= pf::WS_BORDER; break;
  }
  // The sizing frame, maximise box and scroll bars count for captioned frames alone; on other
  // kinds these flags have no effect.
  if (frame == kFrameCaption || frame == kFrameCaptionAndMenu) {
    if (ws.flags & kWindowSizingFrame) style |= pf::WS_THICKFRAME;
    if (ws.flags & kWindowMaximiseBox) style |= pf::WS_MAXIMIZEBOX;
    if (ws.flags & kWindowHorizontalScroll) style |= pf::WS_HSCROLL;
    if (ws.flags & kWindowVerticalScroll) style |= pf::WS_VSCROLL;
  }
  pf::set_style(window, style);
  // Taken from the finished style, so set_scroll_ranges touches just the bars the window really
  // has.
  data.horizontal_bar = (style & pf::WS_HSCROLL) != 0;
  data.vertical_bar = (style & pf::WS_VSCROLL) != 0;

  // 2. The stored rectangle in pixels; the client area is what it gives.
  int x = controls::scale_horizontal(ws.left);
  int y = controls::scale_vertical(ws.top);
  int w = controls::scale_horizontal(ws.right - ws.left);
  int h = controls::scale_vertical(ws.bottom - ws.top);
  // One empty or reversed side is enough to replace the whole rectangle, position included.
  if (w <= 0 || h <= 0) {
    x = kFallbackPlace.left;
    y = kFallbackPlace.top;
    w = kFallbackPlace.right - kFallbackPlace.left;
    h = kFallbackPlace.bottom - kFallbackPlace.top;
  }
  if (frame != kFrameCaptionAndMenu) {
    x += pf::get_system_metrics(pf::SM_CXFRAME) - pf::get_system_metrics(pf::SM_CXBORDER);
    y += pf::get_system_metrics(pf::SM_CYFRAME) - pf::get_system_metrics(pf::SM_CYBORDER);
  }

  // 3. Sized so that the client area has the stored size.
  pf::move_window(window, x, y, w, h, false);
  pf::Rect client = pf::get_client_rect(window);
  const int cw = client.right - client.left;
  const int ch = client.bottom - client.top;
  // The shortfall is added to the outer size: if 300 was asked and the client came out at 292, the
  // second move asks for 308. The client is then read again, as the window may not follow exactly.
  if (cw != w || ch != h) {
    pf::move_window(window, x, y, w + (w - cw), h + (h - ch), false);
    client = pf::get_client_rect(window);
  }
  data.client = {client.right - client.left, client.bottom - client.top};

  // 4. The window's rectangle among its parent's children.
  const pf::Rect outer = pf::get_window_rect(window);
  // move_window takes a child's position in its parent's client coordinates, while get_window_rect
  // gives screen ones, hence the conversion of the corner.
  const pf::WindowHandle parent = setup.parent != 0 ? setup.parent : pf::get_parent(window);
  pf::Point corner{outer.left, outer.top};
  if (parent != 0) corner = pf::screen_to_client(parent, corner);
  pf::Rect r{corner.x, corner.y, corner.x + (outer.right - outer.left), corner.y + (outer.bottom - outer.top)};

  // 5. The place asked for.
  WindowPlace& asked = state().place;
  int stacked_place = 0;
  if (place_given(asked.left) || asked.stack || asked.centre) {
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    if (asked.centre) {
      int cx = width, cy = height;
      if (place_given(asked.left) && place_given(asked.right)) {
        // A far corner that is not beyond the near one is read as a size: left 10 and right 200
        // give a width of 190, left 100 and right 80 a width of 80.
        cx = asked.right > asked.left ? asked.right - asked.left : asked.right;
        cy = asked.bottom > asked.top ? asked.bottom - asked.top : asked.bottom;
      }
      pf::Point area;
      if (parent != 0) {
        const pf::Rect pc = pf::get_client_rect(parent);
        area = {pc.right - pc.left, pc.bottom - pc.top};
      }
      // In an area 800 wide a window of 300 starts at 400 - 150 = 250. One wider than the area
      // starts at a negative position, so it sticks out on both sides.
      const int left = area.x / 2 - cx / 2;
      const int top = area.y / 2 - cy / 2;
      r = {left, top, left + cx, top + cy};
    } else if (asked.stack) {
      // Without a table to ask, each place counts as free and the window goes to place 1.
      const auto in_use = setup.cascade_place_in_use ? setup.cascade_place_in_use : [](int) { return false; };
      stacked_place =
          default_window_place(r, asked.left, asked.top, asked.right, asked.bottom, stacking_metrics(parent), in_use);
    } else if (!place_given(asked.right)) {
      // A corner alone moves the window and keeps the size from the format. A rectangle that is
      // empty or reversed matches neither branch and leaves `r` as it was.
      r = {asked.left, asked.top, asked.left + width, asked.top + height};
    } else if (asked.right > asked.left && asked.bottom > asked.top) {
      r = {asked.left, asked.top, asked.right, asked.bottom};
    }
    // The coordinates serve one window. `stack` and `centre` are not reset here and hold until the
    // request is next replaced.
    asked.left = asked.top = asked.right = asked.bottom = kNotGiven;
  }

  // 6. There, with repainting; the stacking place is the table's to mark.
  pf::move_window(window, r.left, r.top, r.right - r.left, r.bottom - r.top, true);
  if (stacked_place >= 1 && stacked_place <= kCascadePlaces) built.cascade_place = stacked_place;
  // Read again because the place asked for may have changed the size.
  client = pf::get_client_rect(window);
  data.client = {client.right - client.left, client.bottom - client.top};
}

void create_field_controls(WindowData& data) {
  const WindowFormat& f = *data.format;
  data.mode = kModeForced;
  int previous_radio = -1;  // (file << 8) | field of the radio button before
  for (int n = 1; n <= data.field_count; ++n) {
    const WindowObject& o = f.object(n);
    controls::WindowObjectPlace where{o.left, o.top, o.width, o.height, o.kind, o.style, o.flags};
    pf::Rect own, rect;
    controls::field_rectangle(where, own, rect);
    std::uint8_t st = 0;
    if (o.kind <= kRadioButton && (o.flags & kListLineField)) st |= kStateListLine;
    if (o.kind == kEntryField && (o.flags & kEntryCalculated)) st |= kStateDisabled;

    std::string text;
    if (o.is_button()) text = expanded(text_of(o.value));

    FieldControl c;
    switch (o.kind) {
      case kEntryField: {
        c.class_name = controls::kEditClassName;
        c.style = entry_justification(o.justification());
        // Mode 2 means different things: a multi-line field gets a border and a scroll bar of its
        // own, while a one-line field scrolls sideways and then counts as mode 1, so it is marked
        // as framed.
        int m = o.entry_frame_mode();
        if (std::abs(o.height) > 1) {
          c.style |= kEditMultiLine;
          if (m == 2) {
            c.style |= pf::WS_BORDER | pf::WS_VSCROLL;
          } else {
            c.style |= kEditAutoVScroll;
            if (m == 1) rect = own;
          }
        } else if (m > 0) {
          rect = own;
          if (m == 2) {
            c.style |= kEditAutoHScroll;
            m = 1;
          }
        }
        if (m == 1) st |= kStateFramed;
        // Calculated fields and those not bound to a data field keep 0, and no limit is sent for
        // them.
        if (o.field > 0 && !(o.flags & kEntryCalculated)) c.maximum_length = data_field_length(o);
        break;
      }
      case kCheckBox:
        c.class_name = controls::kButtonClassName;
        c.style = 2;
        break;
      case kRadioButton: {
        c.class_name = controls::kButtonClassName;
        c.style = 4;
        // Adjacent radio buttons on the same data field form one group: file 1, field 5 gives 261
        // for each, and a different number starts a new group. Fields of other kinds in between do
        // not end it, as they leave `previous_radio` alone.
        const int ref = (o.file << 8) | o.field;
        if (ref != previous_radio) {
          c.style |= pf::WS_GROUP;
          st |= kStateFirstOfGroup;
        }
        previous_radio = ref;
        break;
      }
      case kPushButton:
        c.class_name = controls::kButtonClassName;
        // A push button's file byte holds its default or cancel mark instead of a file number, and
        // 1 marks the default button.
        c.style = o.file == 1 ? 1 : 0;
        break;
      case kUserButton:
        c.class_name = controls::kButtonClassName;
        c.style = 8;
        break;
      case kListField:
        c.class_name = controls::kListClassName;
        c.style = 1 | pf::WS_VSCROLL | pf::WS_BORDER;
        if (o.flags & kListHorizontalScroll) c.style |= pf::WS_HSCROLL;
        rect.top += 1;
        rect.bottom -= 1;
        rect.right -= 1;
        // The list control binds to the current list as it is created.
        proc::set_current_list(o.list_number());
        break;
      case kPictureField:
        c.class_name = controls::kPictureClassName;
        c.style = exchanged_alignment(o.justification());
        if (o.flags & kPictureHorizontalScroll) c.style |= pf::WS_BORDER | pf::WS_HSCROLL;
        if (o.flags & kPictureVerticalScroll) c.style |= pf::WS_BORDER | pf::WS_VSCROLL;
        break;
      // An unknown kind gets its state recorded but no control.
      default:
        data.state(n) = st;
        continue;
    }

    // Push and user buttons are created without the visible bit even when not hidden; whether they
    // appear is for the entry mode to decide through apply_field_mode.
    if (o.flags & kObjectHidden)
      st |= kStateHidden;
    else if (o.kind != kPushButton && o.kind != kUserButton)
      c.style |= pf::WS_VISIBLE;
    // Choices start disabled, as entry fields start not editable below, until an entry mode lets
    // them take input.
    if (o.kind == kCheckBox || o.kind == kRadioButton) c.style |= pf::WS_DISABLED;
    c.style |= pf::WS_CHILD;

    const pf::WindowHandle control =
        pf::create_window(c.class_name, text, c.style, rect.left, rect.top, rect.right - rect.left,
                          rect.bottom - rect.top, data.window, static_cast<std::uint16_t>(n));
    if (control == 0) support::fatal_error(kOutOfMemory);
    // A new child goes on top of its siblings; the tab order (and a radio group, which starts
    // at its first button) follows the fields' numbers, so each control goes below the ones
    // before it.
    pf::set_window_pos(control, pf::HWND_BOTTOM, 0, 0, 0, 0,
                       pf::SWP_NOMOVE | pf::SWP_NOSIZE | pf::SWP_NOACTIVATE | pf::SWP_NOREDRAW);
    data.extent.x = std::max(data.extent.x, rect.right);
    data.extent.y = std::max(data.extent.y, rect.bottom);

    if (o.is_button()) pf::set_window_word(control, kButtonOwnWord, (o.flags & kButtonHideWhenUnavailable) ? 1 : 0);
    // A picture control gets its justification in the low word, where the others get their
    // emphasis.
    if (o.kind == kPictureField) {
      pf::send_message(control, kSetFontAndColours, o.style,
                       pf::make_lparam(static_cast<std::uint16_t>(o.justification()), o.colours));
      pf::send_message(control, kSetPictureOption, (o.flags & kPictureOption) ? 1 : 0, 0);
    } else {
      pf::send_message(control, kSetFontAndColours, o.style,
                       pf::make_lparam(static_cast<std::uint16_t>(o.emphasis()), o.colours));
    }
    if (o.kind == kEntryField) {
      pf::send_message(control, kSetEditable, 0, 0);
      if (c.maximum_length > 0)
        pf::send_message(control, kSetMaximumLength, static_cast<pf::WParam>(c.maximum_length), 0);
    }
    data.state(n) = st;
  }
}

// Runs after create_field_controls, which has counted the controls into data.extent; the objects
// after the fields have no control and are added here. With an extent of 500 and a client width of
// 400 the range is 0 to 102, and 0 to 0 when everything fits. The margin of 2 is added on each
// call, so call it once per window.
void set_scroll_ranges(WindowData& data) {
  const WindowFormat& f = *data.format;
  if (data.horizontal_bar || data.vertical_bar) {
    for (int n = data.field_count + 1; n <= static_cast<int>(f.objects.size()); ++n) {
      const WindowObject& o = f.object(n);
      pf::Rect own, control;
      controls::field_rectangle({o.left, o.top, o.width, o.height, o.kind, o.style, o.flags}, own, control);
      data.extent.x = std::max(data.extent.x, own.right);
      data.extent.y = std::max(data.extent.y, own.bottom);
    }
  }
  data.extent.x += 2;
  data.extent.y += 2;
  if (data.horizontal_bar)
    pf::set_scroll_range(data.window, pf::SB_HORZ, 0, std::max(0, data.extent.x - data.client.x), false);
  if (data.vertical_bar)
    pf::set_scroll_range(data.window, pf::SB_VERT, 0, std::max(0, data.extent.y - data.client.y), false);
}

// Returns with `ok` false when the slot, the window or the format is no good.
UserWindowBuilt init_user_window(const UserWindowSetup& setup) {
  UserWindowBuilt built;
  if (!valid_slot(setup.slot) || setup.window == 0) return built;
  // Creating list fields moves the current list; the procedures keep theirs.
  const int saved_list = proc::current_list();
  // The buffer is given back before building unless the window painter is the one holding it.
  if (support::scratch_buffer_owner(kScratchBufferTwo) != kWindowPainterScratch)
    support::release_scratch_buffer(kScratchBufferTwo, false);

  WindowFormatReading reading = read_cached_window_format(setup.first_block);
  // Leaves before the slot or the current list is touched, so there is nothing to undo.
  if (!reading.format) {
    support::show_error(kDamagedFormatText);
    return built;
  }
  auto owned = std::make_unique<WindowData>();
  // Stays valid after `owned` is moved into the table, since the move hands over the pointer and
  // not the object.
  WindowData& data = *owned;
  data.window = setup.window;
  data.slot = setup.slot;
  data.format_block = setup.first_block;
  data.format = std::make_shared<const WindowFormat>(std::move(*reading.format));
  const WindowSettings& ws = data.format->settings;
  data.field_count = ws.field_count;
  // One more than the count, so that the field number itself can be the index.
  data.field_states.assign(static_cast<std::size_t>(ws.field_count) + 1, 0);
  // Registered before building because lookups by slot or window handle, such as a list control
  // asking for a line's text, must already find the data. Data still in the slot is destroyed
  // here.
  state().windows[static_cast<std::size_t>(setup.slot)] = std::move(owned);

  // Building.
  if ((ws.commands_menu & 1) && !setup.commands_menu_shown) {
    data.commands_menu = true;
    built.commands_menu_switched_on = true;
  }
  data.option7 = ws.option7;
  data.option18 = ws.option18;
  place_user_window(data, setup, built);
  data.caption = expanded(data.format->title);
  pf::set_window_text(setup.window, data.caption);
  // Procedure 0 gets its level before the controls and values are made, so it is on the stack
  // while they are. The level is still there when this function returns.
  if (window_has_procedure(data, 0)) {
    proc::push_procedure_level(proc::kFirstProcedureLevel, setup.first_block);
    proc::top_procedure_level().window_slot = static_cast<std::uint16_t>(setup.slot);
  }
  create_field_controls(data);
  show_field_values(data, 1, data.field_count, true);
  set_scroll_ranges(data);

  proc::set_current_list(saved_list);
  built.ok = true;
  return built;
}

// Destroys the data and forgets the place asked for; the windows themselves are not closed here.
void reset_user_window_state() {
  State& s = state();
  for (auto& w : s.windows) w.reset();
  s.place = WindowPlace{};
}

}  // namespace z5::windows
