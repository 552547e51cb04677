// Message boxes drawn as modal dialogs, the default button marked; Enter, Esc, the buttons'
// mnemonics and clicks answer them. The numbered message dialogs have a box of their own.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/gfx/gdi.h"

namespace z5::platform {
namespace {

// Buttons get ids of their own, so that IDCANCEL (Esc, closing) is never mistaken for a
// button that happens to share its number.
constexpr std::uint16_t kFirstButtonId = 100;
constexpr std::uint16_t kTextId = 0xFFFF;
constexpr std::uint16_t kIconId = 0xFFFE;
// The text of a numbered message dialog.
constexpr std::uint16_t kNumberedTextId = 900;
// Posted to the box once it is up: replays the answers tests queued for headless boxes.
constexpr std::uint16_t kReplayAnswers = WM_USER + 0x100;

int icon_of(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::question: return IDI_QUESTION;
    case MessageIcon::exclamation: return IDI_EXCLAMATION;
    case MessageIcon::stop: return IDI_HAND;
    case MessageIcon::information: return IDI_ASTERISK;
    default: return 0;
  }
}

int ceil_div(int a, int b) { return (a + b - 1) / b; }

// What a box is made of: its template, its controls and the control id of each button.
struct BoxLayout {
  DialogTemplate t;
  std::vector<DialogItemTemplate> items;
  std::vector<std::string> names;  // the icons' names the items point into
  std::vector<std::uint16_t> button_ids;
};

struct Measures {
  Size base;
  int du_x(int px) const { return ceil_div(px * 4, base.cx); }
  int du_y(int px) const { return ceil_div(px * 8, base.cy); }
  int px_x(int du) const { return du * base.cx / 4; }
};

std::uint32_t box_style(const MessageBoxRequest& request) {
  return WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_ABSALIGN | (request.escape_id ? WS_SYSMENU : 0) |
         (request.system_modal ? DS_SYSMODAL : 0);
}

std::size_t default_index(const MessageBoxRequest& request) {
  return request.default_button < request.buttons.size() ? request.default_button : 0;
}

std::uint32_t button_style(const MessageBoxRequest& request, std::size_t i) {
  std::uint32_t style = WS_VISIBLE | WS_TABSTOP | (i == default_index(request) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
  if (i == 0) style |= WS_GROUP;
  return style;
}

// The icon at the left, the text beside it, the buttons in a centred row below; the box is
// as large as its text and centred on the screen.
BoxLayout standard_layout(const MessageBoxRequest& request, const Measures& m) {
  // Measure in the System font, which the controls draw with.
  DcHandle dc = create_screen_info_dc();
  select_object(dc, get_stock_object(SYSTEM_FONT));
  const int max_text_px = get_system_metrics(SM_CXSCREEN) * 5 / 8;
  Rect text_px = draw_control_text(dc, request.text, {0, 0, max_text_px, 10000},
                                   TEXT_CALCRECT | TEXT_WORDBREAK | TEXT_NOPREFIX);
  std::vector<int> label_px;
  for (const auto& b : request.buttons)
    label_px.push_back(draw_control_text(dc, b.label, {0, 0, 10000, 100}, TEXT_CALCRECT).width());
  delete_dc(dc);

  const int icon = icon_of(request.icon);
  const int margin = 8;
  const int icon_w = icon ? m.du_x(get_system_metrics(SM_CXICON)) : 0;
  const int icon_h = icon ? m.du_y(get_system_metrics(SM_CYICON)) : 0;
  const int text_x = margin + (icon ? icon_w + 8 : 0);
  const int text_w = std::max(m.du_x(text_px.width()) + 2, 8);
  const int text_h = std::max(m.du_y(text_px.height()), 8);
  const int body_h = std::max(icon_h, text_h);

  const int button_h = 14, gap = 6;
  std::vector<int> widths;
  for (int px : label_px) widths.push_back(std::max(40, m.du_x(px) + 12));
  int row = 0;
  for (int w : widths) row += w;
  if (!widths.empty()) row += gap * static_cast<int>(widths.size() - 1);

  const int cx = std::max(text_x + text_w + margin, row + 2 * margin);
  const int buttons_y = margin + body_h + 10;
  const int cy = buttons_y + button_h + 7;

  BoxLayout b;
  b.names.reserve(1);
  if (icon) {
    b.names.push_back("#" + std::to_string(icon));
    b.items.push_back({"Static", b.names.back(), kIconId, WS_VISIBLE | SS_ICON, margin, margin, icon_w, icon_h});
  }
  const int text_y = margin + (body_h - text_h) / 2;
  b.items.push_back({"Static", request.text, kTextId, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, text_x, text_y, text_w, text_h});
  int x = (cx - row) / 2;
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    const auto id = static_cast<std::uint16_t>(kFirstButtonId + i);
    b.button_ids.push_back(id);
    b.items.push_back({"Button", request.buttons[i].label, id, button_style(request, i), x, buttons_y, widths[i], button_h});
    x += widths[i] + gap;
  }

  const int screen_cx = m.du_x(get_system_metrics(SM_CXSCREEN)), screen_cy = m.du_y(get_system_metrics(SM_CYSCREEN));
  b.t.style = box_style(request);
  b.t.x = (screen_cx - cx) / 2;
  b.t.y = (screen_cy - cy) / 2 - 8;
  b.t.cx = cx;
  b.t.cy = cy;
  return b;
}

// The numbered message dialogs' own box: 300 by 50 units (large) or 220 by 30 (small), the
// icon at the left of the large one, the text in control 900, the buttons at the right, in a
// row (large) or a column (small). A text longer than the box holds makes it taller rather
// than be cut off.
BoxLayout numbered_layout(const MessageBoxRequest& request, const Measures& m) {
  const bool small = request.layout != 0;
  const int cx = small ? 220 : 300;
  int cy = small ? 30 : 50;
  const int margin = small ? 4 : 6;
  const int button_w = 40, button_h = small ? 12 : 14, gap = small ? 2 : 6;
  const int n = static_cast<int>(request.buttons.size());

  const int icon = small ? 0 : icon_of(request.icon);
  const int icon_w = icon ? m.du_x(get_system_metrics(SM_CXICON)) : 0;
  const int icon_h = icon ? m.du_y(get_system_metrics(SM_CYICON)) : 0;
  const int buttons_w = small ? button_w : n * button_w + std::max(n - 1, 0) * gap;
  const int buttons_h = small ? n * button_h + std::max(n - 1, 0) * gap : button_h;
  const int text_x = margin + (icon ? icon_w + 6 : 0);
  const int buttons_x = cx - margin - buttons_w;
  const int text_w = buttons_x - 6 - text_x;

  DcHandle dc = create_screen_info_dc();
  select_object(dc, get_stock_object(SYSTEM_FONT));
  const Rect text_px = draw_control_text(dc, request.text, {0, 0, m.px_x(text_w), 10000},
                                         TEXT_CALCRECT | TEXT_WORDBREAK | TEXT_NOPREFIX);
  delete_dc(dc);
  cy = std::max({cy, m.du_y(text_px.height()) + 2 * margin, icon_h + 2 * margin, buttons_h + 4});

  BoxLayout b;
  b.names.reserve(1);
  if (icon) {
    b.names.push_back("#" + std::to_string(icon));
    b.items.push_back({"Static", b.names.back(), kIconId, WS_VISIBLE | SS_ICON, margin, (cy - icon_h) / 2, icon_w, icon_h});
  }
  b.items.push_back({"Static", request.text, kNumberedTextId, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, text_x, margin, text_w,
                     cy - 2 * margin});
  int x = buttons_x, y = (cy - buttons_h) / 2;
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    const auto id = static_cast<std::uint16_t>(request.buttons[i].id);
    b.button_ids.push_back(id);
    b.items.push_back({"Button", request.buttons[i].label, id, button_style(request, i), x, y, button_w, button_h});
    if (small) y += button_h + gap;
    else x += button_w + gap;
  }

  // Where it goes is settled once it is up, in pixels (see place_above_owner_bottom).
  b.t.style = box_style(request);
  b.t.x = (m.du_x(get_system_metrics(SM_CXSCREEN)) - cx) / 2;
  b.t.y = 0;
  b.t.cx = cx;
  b.t.cy = cy;
  return b;
}

// The box's bottom 10 pixels above the bottom of the main window, centred across it, and
// never above the top of the screen.
void place_above_owner_bottom(WindowHandle box, WindowHandle owner) {
  const Rect frame = get_window_rect(box);
  const Rect over = owner != 0 ? get_window_rect(owner)
                               : Rect{0, 0, get_system_metrics(SM_CXSCREEN), get_system_metrics(SM_CYSCREEN)};
  const int x = over.left + (over.width() - frame.width()) / 2;
  const int y = std::max(over.bottom - 10 - frame.height(), 0);
  move_window(box, x, y, frame.width(), frame.height(), true);
}

}  // namespace

int run_message_box_dialog(const MessageBoxRequest& request) {
  const Measures measures{get_dialog_base_units()};
  BoxLayout b = request.numbered ? numbered_layout(request, measures) : standard_layout(request, measures);
  b.t.caption = request.caption;
  b.t.items = b.items;

  const MessageBoxRequest* req = &request;
  const std::vector<std::uint16_t>* ids = &b.button_ids;
  const std::uint16_t def_button_id = ids->empty() ? 0 : (*ids)[default_index(request)];
  const auto button_of = [ids](WParam w) -> int {
    for (std::size_t i = 0; i < ids->size(); ++i)
      if ((*ids)[i] == w) return static_cast<int>(i);
    return -1;
  };
  auto proc = [req, ids, def_button_id, button_of](WindowHandle h, std::uint16_t m, WParam w, LParam) -> LResult {
    if (m == WM_INITDIALOG) {
      if (req->numbered) place_above_owner_bottom(h, req->owner);
      if (WindowHandle b = get_dlg_item(h, def_button_id)) set_dialog_focus(h, b);
      if (queued_message_box_answers() > 0) post_message(h, kReplayAnswers, 0, 0);
      return 0;
    }
    if (m == kReplayAnswers) {
      // The queued answer presses its button, as a click would; with none the box waits.
      if (const std::optional<int> id = take_message_box_answer(*req)) {
        for (std::size_t i = 0; i < req->buttons.size(); ++i) {
          if (req->buttons[i].id != *id) continue;
          const std::uint16_t button_id = (*ids)[i];
          send_message(h, WM_COMMAND, button_id, make_lparam(get_dlg_item(h, button_id), BN_CLICKED));
          return 1;
        }
        // An answer that is no button (Esc's answer where Esc has no button of its own).
        end_dialog(h, *id);
      }
      return 1;
    }
    if (m == WM_COMMAND) {
      // A numbered dialog's No button has the id of Cancel: Esc presses it.
      if (const int i = button_of(w); i >= 0) {
        end_dialog(h, req->buttons[static_cast<std::size_t>(i)].id);
        return 1;
      }
      if (w == IDCANCEL && req->escape_id) {
        end_dialog(h, *req->escape_id);
        return 1;
      }
      return 1;  // Esc or closing without a way out: the box stays
    }
    return 0;
  };
  const int result = dialog_box(b.t, get_active_window(), proc);
  // A box that could not be made was never seen: it refuses rather than agree to anything.
  if (result == -1) return refusing_answer(request);
  return result;
}

void use_drawn_message_boxes(bool on) {
  if (on) set_message_box_presenter(run_message_box_dialog);
  else set_message_box_presenter({});
}

}  // namespace z5::platform
