// A small program of the test suite: one window with a known picture, on the SDL display
// (or headless), writing every key and mouse message it gets to a record file.
//
//   sdl_demo [--headless] [--record FILE] [--screen FILE] [--shown FILE] [--mark X Y]...
//
// A left button press puts a black mark where it went down (--mark puts one there from the
// start, so a headless run can paint what a clicked one shows). Headless it paints, saves the screen to --screen and ends. On the SDL display it writes
// "ready X Y" (the client area's top-left corner on the screen) to the record once the window
// shows its picture, then one line per message; Esc saves the screen (--screen) and what the
// SDL window shows (--shown) and ends the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "platform/ui/display.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/gfx/surface.h"
#include "platform/ui/window.h"

using namespace z5::platform;

namespace {

struct Options {
  bool headless = false;
  std::string record, screen, shown;
};

// Where the left button went down: each gets a black mark, so the picture follows the input.
std::vector<Point> marks;
constexpr int mark_size = 6;

Options opts;
std::FILE* record = nullptr;

void note(const std::string& line) {
  if (record == nullptr) return;
  std::fputs(line.c_str(), record);
  std::fputc('\n', record);
  std::fflush(record);
}

const char* input_name(std::uint16_t m) {
  switch (m) {
    case WM_KEYDOWN: return "KEYDOWN";
    case WM_KEYUP: return "KEYUP";
    case WM_CHAR: return "CHAR";
    case WM_SYSKEYDOWN: return "SYSKEYDOWN";
    case WM_SYSKEYUP: return "SYSKEYUP";
    case WM_SYSCHAR: return "SYSCHAR";
    case WM_MOUSEMOVE: return "MOUSEMOVE";
    case WM_LBUTTONDOWN: return "LBUTTONDOWN";
    case WM_LBUTTONUP: return "LBUTTONUP";
    case WM_LBUTTONDBLCLK: return "LBUTTONDBLCLK";
    case WM_RBUTTONDOWN: return "RBUTTONDOWN";
    case WM_RBUTTONUP: return "RBUTTONUP";
    case WM_MBUTTONDOWN: return "MBUTTONDOWN";
    case WM_MBUTTONUP: return "MBUTTONUP";
    default: return nullptr;
  }
}

void paint(WindowHandle hwnd) {
  Painter p(hwnd);
  const Rect client = get_client_rect(hwnd);
  struct Band {
    Rect r;
    ColorRef color;
  };
  const Band bands[] = {{{0, 0, client.right, 30}, rgb(200, 30, 30)},
                        {{0, 30, client.right / 2, 90}, rgb(30, 160, 40)},
                        {{client.right / 2, 30, client.right, 90}, rgb(20, 40, 200)},
                        {{10, 100, 60, 150}, rgb(250, 220, 0)}};
  for (const auto& b : bands) {
    auto brush = create_solid_brush(b.color);
    fill_rect(p.dc(), b.r, brush);
    delete_object(brush);
  }
  auto black = get_stock_object(BLACK_BRUSH);
  for (Point m : marks) fill_rect(p.dc(), Rect::from_size(m.x - mark_size / 2, m.y - mark_size / 2, mark_size, mark_size), black);
  set_bk_mode(p.dc(), 1);  // transparent
  text_out(p.dc(), 70, 110, "Zelpa 5 \xE9t\xE9 \x80");
  move_to(p.dc(), 0, client.bottom - 1);
  line_to(p.dc(), client.right, 95);
}

bool save(const std::string& path, bool shown) {
  if (path.empty()) return true;
  return shown ? save_display_png(path) : save_screen_png(path);
}

LResult proc(WindowHandle hwnd, std::uint16_t m, WParam w, LParam l) {
  if (const char* name = input_name(m)) {
    char line[80];
    if (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) {
      const Point pt = lparam_to_point(l);
      std::snprintf(line, sizeof line, "%s %d %d", name, pt.x, pt.y);
    } else {
      std::snprintf(line, sizeof line, "%s %02X", name, w);
    }
    note(line);
  }
  switch (m) {
    case WM_PAINT:
      paint(hwnd);
      return 0;
    case WM_LBUTTONDOWN: {
      const Point pt = lparam_to_point(l);
      marks.push_back(pt);
      const Rect r = Rect::from_size(pt.x - mark_size / 2, pt.y - mark_size / 2, mark_size, mark_size);
      invalidate_rect(hwnd, &r, false);
      return 0;
    }
    case WM_KEYDOWN:
      if (w == VK_ESCAPE) {
        present_display();
        const bool ok = save(opts.screen, false) && save(opts.shown, true);
        note(ok ? "saved" : "save failed");
        destroy_window(hwnd);
      }
      return 0;
    case WM_DESTROY:
      post_quit_message(0);
      return 0;
    default:
      return def_window_proc(hwnd, m, w, l);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 < argc) out = argv[++i];
    };
    if (a == "--headless") opts.headless = true;
    else if (a == "--record") value(opts.record);
    else if (a == "--screen") value(opts.screen);
    else if (a == "--shown") value(opts.shown);
    else if (a == "--mark" && i + 2 < argc) {
      marks.push_back({std::atoi(argv[i + 1]), std::atoi(argv[i + 2])});
      i += 2;
    }
    else {
      std::fprintf(stderr, "sdl_demo: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (!opts.record.empty() && (record = std::fopen(opts.record.c_str(), "w")) == nullptr) {
    std::perror(opts.record.c_str());
    return 2;
  }

  set_screen_size(400, 300);
  // A loaded test machine can stretch the driver's 60 ms between the two clicks of a double
  // click well past the usual half second.
  set_double_click_time(5000);
  WindowClass c;
  c.name = "SdlDemo";
  c.style = CS_DBLCLKS;
  c.background_color = COLOR_WINDOW;
  c.cursor = load_system_cursor(IDC_ARROW);
  c.proc = proc;
  register_class(c);
  const WindowHandle hwnd =
      create_window("SdlDemo", "Demo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 30, 20, 320, 240, 0, 0);
  if (hwnd == 0) return 2;

  if (opts.headless) {
    update_window(hwnd);
    return save(opts.screen, false) ? 0 : 1;
  }

  DisplayOptions d;
  d.request = DisplayRequest::sdl;
  d.title = "Zelpa demo";
  if (open_display(d) != DisplayKind::sdl) {
    std::fprintf(stderr, "sdl_demo: the SDL display did not open\n");
    return 3;
  }
  bool ready = false;
  Message msg;
  while (get_message(msg)) {
    translate_message(msg);
    dispatch_message(msg);
    if (!ready && !queue_has_messages()) {
      present_display();
      const Point origin = client_to_screen(hwnd, {0, 0});
      note("ready " + std::to_string(origin.x) + " " + std::to_string(origin.y));
      ready = true;
    }
  }
  close_display();
  if (record) std::fclose(record);
  return 0;
}
