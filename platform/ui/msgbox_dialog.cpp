// Message boxes drawn as modal dialogs: the icon at the left, the text beside it, the buttons
// in a centred row below, the default button marked; Enter, Esc, the buttons' mnemonics and
// clicks answer it.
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

}  // namespace

int run_message_box_dialog(const MessageBoxRequest& request) {
  const Size base = get_dialog_base_units();
  const auto du_x = [&](int px) { return ceil_div(px * 4, base.cx); };
  const auto du_y = [&](int px) { return ceil_div(px * 8, base.cy); };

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
  const int icon_w = icon ? du_x(get_system_metrics(SM_CXICON)) : 0;
  const int icon_h = icon ? du_y(get_system_metrics(SM_CYICON)) : 0;
  const int text_x = margin + (icon ? icon_w + 8 : 0);
  const int text_w = std::max(du_x(text_px.width()) + 2, 8);
  const int text_h = std::max(du_y(text_px.height()), 8);
  const int body_h = std::max(icon_h, text_h);

  const int button_h = 14, gap = 6;
  std::vector<int> widths;
  for (int px : label_px) widths.push_back(std::max(40, du_x(px) + 12));
  int row = 0;
  for (int w : widths) row += w;
  if (!widths.empty()) row += gap * static_cast<int>(widths.size() - 1);

  const int cx = std::max(text_x + text_w + margin, row + 2 * margin);
  const int buttons_y = margin + body_h + 10;
  const int cy = buttons_y + button_h + 7;

  std::vector<DialogItemTemplate> items;
  std::vector<std::string> icon_name;
  if (icon) {
    icon_name.push_back("#" + std::to_string(icon));
    items.push_back({"Static", icon_name.back(), kIconId, WS_VISIBLE | SS_ICON, margin, margin, icon_w, icon_h});
  }
  const int text_y = margin + (body_h - text_h) / 2;
  items.push_back({"Static", request.text, kTextId, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, text_x, text_y, text_w, text_h});
  const std::size_t def = request.default_button < request.buttons.size() ? request.default_button : 0;
  int x = (cx - row) / 2;
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    std::uint32_t style = WS_VISIBLE | WS_TABSTOP | (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    if (i == 0) style |= WS_GROUP;
    items.push_back({"Button", request.buttons[i].label, static_cast<std::uint16_t>(kFirstButtonId + i), style, x,
                     buttons_y, widths[i], button_h});
    x += widths[i] + gap;
  }

  // Centred on the screen.
  const int screen_cx = du_x(get_system_metrics(SM_CXSCREEN)), screen_cy = du_y(get_system_metrics(SM_CYSCREEN));
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_ABSALIGN | (request.escape_id ? WS_SYSMENU : 0) |
            (request.system_modal ? DS_SYSMODAL : 0);
  t.x = (screen_cx - cx) / 2;
  t.y = (screen_cy - cy) / 2 - 8;
  t.cx = cx;
  t.cy = cy;
  t.caption = request.caption;
  t.items = items;

  const MessageBoxRequest* req = &request;
  const auto def_button_id = static_cast<std::uint16_t>(kFirstButtonId + def);
  auto proc = [req, def_button_id](WindowHandle h, std::uint16_t m, WParam w, LParam) -> LResult {
    if (m == WM_INITDIALOG) {
      if (WindowHandle b = get_dlg_item(h, def_button_id)) set_dialog_focus(h, b);
      if (queued_message_box_answers() > 0) post_message(h, kReplayAnswers, 0, 0);
      return 0;
    }
    if (m == kReplayAnswers) {
      // The queued answer presses its button, as a click would; with none the box waits.
      if (const std::optional<int> id = take_message_box_answer(*req)) {
        for (std::size_t i = 0; i < req->buttons.size(); ++i) {
          if (req->buttons[i].id != *id) continue;
          const auto button_id = static_cast<std::uint16_t>(kFirstButtonId + i);
          send_message(h, WM_COMMAND, button_id, make_lparam(get_dlg_item(h, button_id), BN_CLICKED));
          return 1;
        }
        // An answer that is no button (Esc's answer where Esc has no button of its own).
        end_dialog(h, *id);
      }
      return 1;
    }
    if (m == WM_COMMAND) {
      if (w >= kFirstButtonId && w < kFirstButtonId + req->buttons.size()) {
        end_dialog(h, req->buttons[w - kFirstButtonId].id);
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
  const int result = dialog_box(t, get_active_window(), proc);
  // A box that could not be made was never seen: it refuses rather than agree to anything.
  if (result == -1) return refusing_answer(request);
  return result;
}

void use_drawn_message_boxes(bool on) {
  if (on) set_message_box_presenter(run_message_box_dialog);
  else set_message_box_presenter({});
}

}  // namespace z5::platform
