/*
 * Checks how a program's display is chosen, compared, read back and closed, first in this process
 * and then end to end. The in-process tests swap environment variables and call the display
 * functions directly, so each has to put the shared environment and display state back. The last
 * test starts a private X server, runs the demo program on it as a child, sends input with xdotool
 * and compares the message record and pictures the demo leaves with a headless run. Child, run and
 * Xvfb carry that test: they bound waits with deadlines and end their processes when they go out
 * of scope.
 */
#include "platform/ui/display.h"

#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/env.h"
#include "platform/gfx/png.h"
#include "tests/platform/ui/window_fixture.h"
#include "tests/support/temp_dir.h"

// POSIX leaves it to the program to declare this; Child copies the list from here for the
// processes it starts.
extern char** environ;

namespace z5::platform {
namespace {

// ---- Which display a program gets ----

TEST(DisplayChoice, SdlOnlyWithADesktopAndNothingAgainstIt) {
  // A null pointer stands for a variable that is not set, which is a different case from the empty
  // string in the second row.
  struct Case {
    const char* what;
    DisplayRequest request;
    const char* display;
    const char* wayland;
    const char* ci;
    const char* forced;  // ZELPA_DISPLAY
    bool driver;
    bool sdl;
  };
  using R = DisplayRequest;
  // The rows fix an order of precedence. An explicit request beats ZELPA_DISPLAY, and
  // ZELPA_DISPLAY beats CI, but nothing beats the lack of a desktop: the last row asks for SDL
  // twice over and still gets false.
  const Case cases[] = {
      {"no desktop", R::automatic, nullptr, nullptr, nullptr, nullptr, false, false},
      {"empty DISPLAY", R::automatic, "", nullptr, nullptr, nullptr, false, false},
      {"X desktop", R::automatic, ":0", nullptr, nullptr, nullptr, false, true},
      {"Wayland desktop", R::automatic, nullptr, "wayland-0", nullptr, nullptr, false, true},
      {"under CI", R::automatic, ":0", nullptr, "true", nullptr, false, false},
      {"under the test driver", R::automatic, ":0", nullptr, nullptr, nullptr, true, false},
      {"setting says headless", R::automatic, ":0", nullptr, nullptr, "headless", false, false},
      {"setting says sdl under CI", R::automatic, ":0", nullptr, "true", "sdl", false, true},
      {"asked for headless", R::headless, ":0", nullptr, nullptr, "sdl", false, false},
      {"asked for sdl under CI and the driver", R::sdl, ":0", nullptr, "true", "headless", true, true},
      {"asked for sdl without a desktop", R::sdl, nullptr, nullptr, nullptr, "sdl", false, false},
  };
  // Keeps null and "" apart: null becomes nullopt, while "" stays a present but empty value.
  auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  for (const auto& c : cases) {
    // Each row starts clean and then sets all four variables, so neither the row before it nor the
    // machine running the tests can decide the outcome.
    reset_env_state();
    set_env_override("DISPLAY", opt(c.display));
    set_env_override("WAYLAND_DISPLAY", opt(c.wayland));
    set_env_override("CI", opt(c.ci));
    set_env_override("ZELPA_DISPLAY", opt(c.forced));
    if (c.driver) start_test_driver();
    // EXPECT rather than ASSERT, so a failing row still reaches the stop_test_driver call below
    // and the later rows still run.
    EXPECT_EQ(detail::sdl_wanted(c.request), c.sdl) << c.what;
    if (c.driver) stop_test_driver();
  }
  reset_env_state();
  reset_clock_state();
}

TEST(DisplayChoice, OpeningWithoutADesktopStaysHeadless) {
  set_env_override("DISPLAY", std::nullopt);
  set_env_override("WAYLAND_DISPLAY", std::nullopt);
  // SDL is asked for outright, yet the missing desktop leads to a headless display and not to an
  // error. The return value and display_kind() must agree on that.
  EXPECT_EQ(open_display({DisplayRequest::sdl, "t"}), DisplayKind::headless);
  EXPECT_EQ(display_kind(), DisplayKind::headless);
  reset_display_state();
  reset_env_state();
}

// Whether a library whose file name holds `part` is loaded in this process.
bool library_loaded(const char* part) {
  // dl_iterate_phdr takes a plain C callback, so the lambda cannot capture; the name to look for
  // and the result travel through its void pointer instead.
  struct Search {
    const char* part;
    bool found;
  } search{part, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, s->part) != nullptr) s->found = true;
        // Zero tells dl_iterate_phdr to go on to the next library; any other value would end the
        // walk.
        return 0;
      },
      &search);
  return search.found;
}

// The desktop's library and the many it needs are loaded only for a desktop window: a headless
// start, even one that asked for SDL, has none of them.
TEST(DisplayChoice, AHeadlessStartLoadsNoDesktopLibrary) {
  set_env_override("DISPLAY", std::nullopt);
  set_env_override("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_EQ(open_display({DisplayRequest::sdl, "t"}), DisplayKind::headless);
  // This looks at the whole process, so it also relies on no earlier test having loaded SDL here.
  // The SDL test further down runs the demo as a child process, which keeps the library out of
  // this one.
  EXPECT_FALSE(library_loaded("libSDL2"));
  reset_display_state();
  reset_env_state();
}

// ---- What changed on the screen ----

TEST(ChangedRect, BoundsEveryChangedPixelAndIgnoresAlpha) {
  struct Case {
    const char* what;
    std::vector<Point> changed;
    Rect expected;
  };
  // Right and bottom are exclusive: the single pixel (5,7) gives 5,7,6,8. For (30,2) and (3,20), x
  // runs from 3 to 30 and y from 2 to 20, which gives 3,2,31,21.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"one pixel", {{5, 7}}, {5, 7, 6, 8}},
      {"corners", {{0, 0}, {39, 29}}, {0, 0, 40, 30}},
      {"two apart", {{30, 2}, {3, 20}}, {3, 2, 31, 21}},
      {"last column of a row", {{39, 10}}, {39, 10, 40, 11}},
  };
  for (const auto& c : cases) {
    Surface a(40, 30, 0x336699), b(40, 30, 0x336699);
    // One step in the lowest colour bit, the smallest change there is, must already count.
    for (Point p : c.changed) b.set_pixel(p.x, p.y, 0x336698);
    EXPECT_EQ(detail::changed_rect(a, b), c.expected) << c.what;
    EXPECT_EQ(detail::changed_rect(b, a), c.expected) << c.what << " (swapped)";
  }
  Surface a(4, 4, 0), b(4, 4, 0);
  // The mask clears the top byte of the pixel and leaves its three colour bytes alone.
  b.row(1)[2] &= 0x00FFFFFFu;  // alpha only
  EXPECT_TRUE(detail::changed_rect(a, b).empty());
  Surface c(5, 4, 0);
  // With different sizes the result is the full area of the first argument, here the 5 by 4
  // surface.
  EXPECT_EQ(detail::changed_rect(c, a), c.bounds()) << "a size change redraws everything";
}

// ---- Headless display and closing ----

class HeadlessDisplay : public testing::WindowFixture {
 protected:
  // The display is reset first, while what the base fixture set up is still in place.
  void TearDown() override {
    reset_display_state();
    WindowFixture::TearDown();
  }
};

TEST_F(HeadlessDisplay, ShowsTheScreenAsItIs) {
  // No request is passed, so the choice is automatic, and the running test driver makes it
  // headless even on a machine with a desktop.
  EXPECT_EQ(open_display(), DisplayKind::headless) << "the test driver is running";
  screen_surface().fill({10, 10, 20, 15}, 0xFF0000);
  auto shown = read_display_pixels();
  ASSERT_TRUE(shown);
  screen_surface().fill({0, 0, 5, 5}, 0x00FF00);  // later painting is not in the copy
  EXPECT_EQ(shown->pixel(12, 12), 0xFF0000u);
  EXPECT_NE(shown->pixel(1, 1), 0x00FF00u);

  z5::testing::TempDir dir;
  // The file is compared with the screen as it is now, green corner included, so saving has to
  // take the present screen and not the copy read earlier.
  ASSERT_TRUE(save_display_png(dir.file("shown.png")));
  auto png = read_png(dir.file("shown.png"));
  ASSERT_TRUE(png);
  EXPECT_TRUE(detail::changed_rect(*png, screen_surface()).empty());
}

// Three rounds share the same two windows: B refuses, B agrees, and then a close handler takes the
// place of the question to the windows.
TEST_F(HeadlessDisplay, ClosingEndsTheSessionOnlyWhenEveryWindowAgrees) {
  const WindowHandle a = top();
  const WindowHandle b = top(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, {50, 50, 200, 200}, "B");
  // The handler captures this by reference, so changing it later changes B's answer without
  // installing a new handler.
  bool b_refuses = true;
  handler = [&](WindowHandle h, std::uint16_t m, WParam, LParam) -> std::optional<LResult> {
    if (m == WM_QUERYENDSESSION && h == b) return b_refuses ? 0 : 1;
    return std::nullopt;
  };
  Message msg;

  request_display_close();
  // Using WM_QUIT as both ends of the range looks for that message alone and leaves others queued.
  EXPECT_FALSE(peek_message(msg, 0, WM_QUIT, WM_QUIT, PM_REMOVE)) << "a refusal keeps the program running";
  // An ASSERT, because back() on an empty list is undefined.
  ASSERT_FALSE(entries(WM_ENDSESSION).empty());
  // A wparam of 0 tells a window that the session is not ending after all; the second round
  // expects 1.
  EXPECT_EQ(entries(WM_ENDSESSION).back().wparam, 0);
  EXPECT_TRUE(is_window(a));

  b_refuses = false;
  // Without this, messages from the refused round would be counted below, where 2 means one
  // message for each window.
  log.clear();
  request_display_close();
  EXPECT_EQ(entries(WM_QUERYENDSESSION).size(), 2u);
  ASSERT_EQ(entries(WM_ENDSESSION).size(), 2u);
  EXPECT_EQ(entries(WM_ENDSESSION).back().wparam, 1);
  // PM_REMOVE takes the quit message off the queue, so it cannot reach the pump in the third
  // round.
  ASSERT_TRUE(peek_message(msg, 0, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wparam, 0);

  // A program that closes its main window instead.
  log.clear();
  // With a handler set, no window is asked about ending the session. The handler posts WM_CLOSE,
  // which waits in the queue until pump_until_idle delivers it.
  set_display_close_handler([&] { post_message(a, WM_CLOSE, 0, 0); });
  request_display_close();
  EXPECT_TRUE(entries(WM_QUERYENDSESSION).empty());
  pump_until_idle();
  EXPECT_EQ(entries(WM_CLOSE).size(), 1u);
}

// ---- The SDL display under Xvfb, driven by xdotool ----

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // A missing colon gives npos, which min turns into the end of the string. For "/usr/bin:/bin"
    // (13 characters) the entries are 0 to 8 and 9 to 13; start then becomes 14 and the loop ends.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    // Empty entries, such as those made by two colons in a row, are skipped and not taken as the
    // current directory.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

using Deadline = std::chrono::steady_clock::time_point;
// The steady clock keeps a timeout the same length when the system time is changed.
Deadline in_seconds(int s) { return std::chrono::steady_clock::now() + std::chrono::seconds(s); }
bool passed(Deadline d) { return std::chrono::steady_clock::now() >= d; }
void nap() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// A child process, ended (SIGTERM, then SIGKILL) and reaped on every path.
class Child {
 public:
  Child() = default;
  // `display` replaces DISPLAY in the environment (empty: DISPLAY unset); `out_fd` becomes the
  // child's standard output and `pass_fd` its descriptor 3.
  Child(const std::vector<std::string>& argv, const std::string& display, int out_fd = -1, int pass_fd = -1) {
    std::vector<std::string> env;
    bool asan_options = false;
    for (char** e = environ; *e; ++e) {
      // Both are dropped so that a child cannot open a window on the real desktop; DISPLAY comes
      // back below only if the caller named one.
      if (std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0) continue;
      env.push_back(*e);
      // The desktop libraries SDL loads (X11, D-Bus) keep blocks for the life of the process,
      // which a sanitizer build would report as leaks of the child; our own code's leaks are
      // caught by the in-process tests.
      if (env.back().rfind("ASAN_OPTIONS=", 0) == 0) {
        // Added at the end because a later option overrides an earlier one, while the caller's
        // other options stay in force.
        env.back() += ":detect_leaks=0";
        asan_options = true;
      }
    }
    if (!asan_options) env.push_back("ASAN_OPTIONS=detect_leaks=0");
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    // The pointers refer into the strings of env, so they are gathered only once env is complete;
    // a later push_back could move the strings.
    std::vector<char*> envp, args;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = argv;
    for (auto& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // O_CLOEXEC closes this descriptor in the child, but the copies made by dup2 do not inherit
    // the flag, so 0 and 1 stay open there. Standard error is not redirected and goes where the
    // test's own output goes.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&fa, null, 0);
    posix_spawn_file_actions_adddup2(&fa, out_fd >= 0 ? out_fd : null, 1);
    if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&fa, pass_fd, 3);
    // posix_spawn does not search PATH, so argv[0] must be a path, as find_program returns. On
    // failure pid_ is -1 and no status is set, which makes started() false.
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(null);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // The source gives up its pid, so its destructor does not end the process that has just been
  // handed over.
  Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_) {}
  // After the swap the other object holds the process this one had, and its destructor ends it.
  Child& operator=(Child&& o) noexcept {
    std::swap(pid_, o.pid_);
    std::swap(status_, o.status_);
    return *this;
  }
  ~Child() { stop(); }

  bool started() const { return pid_ > 0 || status_; }
  // The exit status once the child has ended.
  std::optional<int> exited() {
    // The pid is dropped as soon as the child is reaped and the status is kept, so later calls
    // never wait on a number the system may have given to another process.
    if (pid_ > 0) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        // A child ended by a signal reports 128 plus the signal number, as shells do: SIGTERM, 15,
        // gives 143.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
      }
    }
    return status_;
  }
  // Returns nullopt if the deadline passes first; the child then keeps running and still belongs
  // to this object.
  std::optional<int> wait(Deadline d) {
    while (!exited() && !passed(d)) nap();
    return exited();
  }
  void stop() {
    // The guard matters beyond saving work: kill with a pid of -1 would signal every process this
    // user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait(in_seconds(2))) {
      ::kill(pid_, SIGKILL);
      // SIGKILL cannot be caught, so this wait may block. The status is discarded, and exited()
      // stays empty for a child ended this way.
      int st;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a command to its end (at most a few seconds) and returns its standard output.
std::optional<std::string> run(const std::vector<std::string>& argv, const std::string& display) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  // The parent closes its copy of the write end right after this. While it stayed open, the read
  // below would never see the end of the output.
  Child c(argv, display, fds[1]);
  ::close(fds[1]);
  std::string out;
  const Deadline d = in_seconds(5);
  char buf[256];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    // The 50 ms limit brings the loop back to the deadline check even when the child prints
    // nothing.
    if (passed(d) || ::poll(&p, 1, 50) < 0) break;
    if (p.revents == 0) continue;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    // Zero means the write end is closed, the normal way out. A hang-up without data also sets
    // revents and arrives here.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  auto status = c.wait(d);
  // A timeout and a nonzero exit both give nullopt, so callers can tell failure from empty output.
  // A child still running is stopped by its destructor.
  if (!status || *status != 0) return std::nullopt;
  return out;
}

// A file that does not exist yet gives an empty list, which lets the test poll the record before
// the demo has created it.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A private X server on a display number it picks itself.
class Xvfb {
 public:
  explicit Xvfb(const std::string& program) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // No auto-repeat (-r): on a loaded machine the driver can hold a key long enough for the
    // server to repeat it.
    server_ = Child({program, "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-r"}, "", -1, fds[1]);
    ::close(fds[1]);
    std::string number;
    const Deadline d = in_seconds(5);
    char ch;
    // Stops early if the server dies, and otherwise reads one byte at a time up to the newline, so
    // "99" and a newline become ":99". An empty display_ tells the caller that the start failed.
    while (!passed(d) && !server_.exited()) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if (::read(fds[0], &ch, 1) != 1 || ch == '\n') break;
      number += ch;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  const std::string& display() const { return display_; }

 private:
  Child server_;
  std::string display_;
};

// An X window dump (xwd's ZPixmap format, 24 or 32 bits a pixel) as a surface.
std::unique_ptr<Surface> read_xwd(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto be32 = [&](std::size_t at) -> std::uint32_t {
    // Reading past the end gives 0, so a truncated header fails the format or size checks below.
    if (at + 4 > data.size()) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(data[at + static_cast<std::size_t>(i)]);
    return v;
  };
  const auto header = be32(0), format = be32(8), width = be32(16), height = be32(20), byte_order = be32(28),
             bpp = be32(44), line = be32(48), ncolors = be32(76);
  if (format != 2 || bpp != 32 || width == 0 || height == 0) return nullptr;
  // The pixels follow the header and a colour table of 12 bytes an entry: a header of 100 bytes
  // and 256 colours put them at 3172.
  const std::size_t start = header + std::size_t{ncolors} * 12;
  // Checked once for the whole picture, since the loop below reads without further bounds checks.
  if (start + std::size_t{line} * height > data.size()) return nullptr;
  auto out = std::make_unique<Surface>(static_cast<int>(width), static_cast<int>(height));
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Rows are line bytes apart, not width times 4, because a row may end in padding.
      const auto* p = reinterpret_cast<const std::uint8_t*>(data.data() + start + y * line + x * 4);
      // Byte order 0 means the lowest byte comes first: 99 66 33 00 is read as 0x00336699.
      const std::uint32_t v = byte_order == 0 ? (p[3] << 24 | p[2] << 16 | p[1] << 8 | p[0])
                                              : (p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]);
      out->set_pixel(static_cast<int>(x), static_cast<int>(y), v & 0xFFFFFF);
    }
  return out;
}

// One xdotool key name and the lines the demo must record for it, in order.
struct Expected {
  const char* keys;  // for xdotool key
  std::vector<std::string> messages;
};

TEST(SdlDisplay, KeysAndClicksArriveAsMessagesAndTheWindowShowsTheScreen) {
  const auto xvfb_program = find_program("Xvfb");
  const auto xdotool = find_program("xdotool");
  if (!xvfb_program || !xdotool)
    GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/install-deps installs both)";

  z5::testing::TempDir dir;
  // Declared before the demo, so it is destroyed after it and the server outlives its client.
  Xvfb x(*xvfb_program);
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  // Keys for the characters the US keymap lacks, made before the demo starts. Without them
  // xdotool maps a spare key for each keystroke and takes it back at once, and on a loaded
  // machine the demo can read the event after the key is gone.
  if (const auto xmodmap = find_program("xmodmap"))
    run({*xmodmap, "-e", "keycode any = eacute", "-e", "keycode any = EuroSign"}, x.display());
  const std::string rec = dir.file("record.txt");
  const std::string screen_png = dir.file("screen.png"), shown_png = dir.file("shown.png");

  Child demo({Z5_SDL_DEMO, "--record", rec, "--screen", screen_png, "--shown", shown_png}, x.display());
  ASSERT_TRUE(demo.started());
  // A negative x means the demo has not reported yet. Its ready line gives the offset that at()
  // adds, so test coordinates and recorded mouse positions both count from that point.
  Point origin{-1, -1};
  for (const Deadline d = in_seconds(8); origin.x < 0;) {
    for (const auto& l : lines_of(rec))
      if (l.rfind("ready ", 0) == 0) std::sscanf(l.c_str(), "ready %d %d", &origin.x, &origin.y);
    // Checked on each pass, so a demo that dies at once fails the test with its status instead of
    // using up the eight seconds.
    ASSERT_FALSE(demo.exited()) << "the demo ended early (status " << demo.exited().value_or(-1) << ")";
    ASSERT_FALSE(passed(d)) << "the demo never showed its window";
    nap();
  }

  auto xdo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), *xdotool);
    return run(args, x.display());
  };
  auto found = xdo({"search", "--name", "^Zelpa demo$"});
  ASSERT_TRUE(found && !found->empty()) << "xdotool does not see the window";
  // The search prints one window id a line; the first is used.
  const std::string win = found->substr(0, found->find('\n'));
  auto at = [&](int cx, int cy) {
    return std::vector<std::string>{"mousemove", "--window", win, std::to_string(origin.x + cx),
                                    std::to_string(origin.y + cy)};
  };
  // Nothing else started on this server would give the window the focus, and the keys below go to
  // whichever window has it.
  ASSERT_TRUE(xdo({"windowfocus", "--sync", win}));
  ASSERT_TRUE(xdo(at(5, 5)));

  // Codes are in hexadecimal: "a" is key 41 with character 61, and with Shift the same key gives
  // character 41. Combinations are released in the order they were pressed, so after alt+x the x
  // comes up as a plain KEYUP, Alt being up already.
  const std::vector<Expected> keys = {
      {"a", {"KEYDOWN 41", "CHAR 61", "KEYUP 41"}},
      {"shift+a", {"KEYDOWN 10", "KEYDOWN 41", "CHAR 41", "KEYUP 10", "KEYUP 41"}},
      {"5", {"KEYDOWN 35", "CHAR 35", "KEYUP 35"}},
      {"F1", {"KEYDOWN 70", "KEYUP 70"}},
      {"F12", {"KEYDOWN 7B", "KEYUP 7B"}},
      {"Left", {"KEYDOWN 25", "KEYUP 25"}},
      {"Up", {"KEYDOWN 26", "KEYUP 26"}},
      {"Right", {"KEYDOWN 27", "KEYUP 27"}},
      {"Down", {"KEYDOWN 28", "KEYUP 28"}},
      {"Home", {"KEYDOWN 24", "KEYUP 24"}},
      {"End", {"KEYDOWN 23", "KEYUP 23"}},
      {"Prior", {"KEYDOWN 21", "KEYUP 21"}},
      {"Next", {"KEYDOWN 22", "KEYUP 22"}},
      {"Insert", {"KEYDOWN 2D", "KEYUP 2D"}},
      {"Delete", {"KEYDOWN 2E", "KEYUP 2E"}},
      {"BackSpace", {"KEYDOWN 08", "CHAR 08", "KEYUP 08"}},
      {"Tab", {"KEYDOWN 09", "CHAR 09", "KEYUP 09"}},
      {"Return", {"KEYDOWN 0D", "CHAR 0D", "KEYUP 0D"}},
      {"comma", {"KEYDOWN BC", "CHAR 2C", "KEYUP BC"}},
      {"KP_Multiply", {"KEYDOWN 6A", "CHAR 2A", "KEYUP 6A"}},
      {"Pause", {"KEYDOWN 13", "KEYUP 13"}},
      // Ctrl+Break, and its release as the same key although Ctrl went up first.
      {"ctrl+Pause", {"KEYDOWN 11", "KEYDOWN 03", "CHAR 03", "KEYUP 11", "KEYUP 03"}},
      {"alt+x", {"SYSKEYDOWN 12", "SYSKEYDOWN 58", "SYSCHAR 78", "SYSKEYUP 12", "KEYUP 58"}},
      // Characters the US keymap has no key for: typed text in Windows-1252.
      {"eacute", {"KEYDOWN 00", "CHAR E9", "KEYUP 00"}},
      {"EuroSign", {"KEYDOWN 00", "CHAR 80", "KEYUP 00"}},
  };
  std::vector<std::string> args = {"key", "--delay", "15"};
  std::vector<std::string> expected;
  // The command and the expected record grow together, so a new row in the table needs no change
  // anywhere else.
  for (const auto& k : keys) {
    args.push_back(k.keys);
    expected.insert(expected.end(), k.messages.begin(), k.messages.end());
  }
  ASSERT_TRUE(xdo(args));
  auto click = at(47, 39);
  click.insert(click.end(), {"click", "1"});
  ASSERT_TRUE(xdo(click));
  // Far enough from the first click that the two do not pair into a double click.
  auto twice = at(120, 60);
  twice.insert(twice.end(), {"click", "--repeat", "2", "--delay", "60", "1", "click", "3"});
  ASSERT_TRUE(xdo(twice));
  // The second press of the pair arrives as LBUTTONDBLCLK in place of LBUTTONDOWN. KEYDOWN 1B
  // belongs to the Escape sent near the end, after which the demo writes "saved".
  expected.insert(expected.end(), {"LBUTTONDOWN 47 39", "LBUTTONUP 47 39", "LBUTTONDOWN 120 60", "LBUTTONUP 120 60",
                                   "LBUTTONDBLCLK 120 60", "LBUTTONUP 120 60", "RBUTTONDOWN 120 60",
                                   "RBUTTONUP 120 60", "KEYDOWN 1B", "saved"});
  // The picture with the two marks the left button leaves, as a headless run paints it.
  const std::string headless_png = dir.file("headless.png");
  Child headless({Z5_SDL_DEMO, "--headless", "--screen", headless_png, "--mark", "47", "39", "--mark", "120", "60"}, "");
  ASSERT_EQ(headless.wait(in_seconds(5)), std::optional<int>(0));
  auto alone = read_png(headless_png);
  ASSERT_TRUE(alone);

  // What the X server shows once the clicks are handled, without the demo being asked to
  // present: the frames of its own pacing. xwd is optional (x11-apps); the read-back through
  // SDL below always runs.
  if (const auto xwd = find_program("xwd")) {
    const std::string dump = dir.file("window.xwd");
    bool same = false;
    std::string why = "the clicks never arrived";
    // Retried because a frame may reach the window some time after its message is recorded. The
    // nap sits in the loop header so that continue waits too.
    for (const Deadline d = in_seconds(5); !same && !passed(d); nap()) {
      const auto l = lines_of(rec);
      // This is the last mouse message, so before it appears the picture may still lack a mark.
      if (std::find(l.begin(), l.end(), "RBUTTONUP 120 60") == l.end()) continue;
      auto dumped = run({*xwd, "-id", win, "-silent", "-out", dump}, x.display()) ? read_xwd(dump) : nullptr;
      if (!dumped) {
        why = "no window dump";
      } else if (dumped->width() != alone->width() || dumped->height() != alone->height()) {
        why = "the window has another size";
      } else {
        const Rect diff = detail::changed_rect(*dumped, *alone);
        same = diff.empty();
        why = "the X window differs inside " + std::to_string(diff.left) + "," + std::to_string(diff.top) + "-" +
              std::to_string(diff.right) + "," + std::to_string(diff.bottom);
      }
    }
    EXPECT_TRUE(same) << why;
  }
  // Sent after the window dumps, because Escape ends the demo and its window with it.
  ASSERT_TRUE(xdo({"key", "Escape"}));

  const auto status = demo.wait(in_seconds(5));
  ASSERT_TRUE(status) << "the demo did not end after Esc";
  EXPECT_EQ(*status, 0);
  std::vector<std::string> got;
  // The number of mouse moves depends on how the pointer travels, so they are left out, as is the
  // ready line already used above.
  for (const auto& l : lines_of(rec))
    if (l.rfind("MOUSEMOVE", 0) != 0 && l.rfind("ready", 0) != 0) got.push_back(l);
  EXPECT_EQ(got, expected);
  // The comparison above reports the two lists whole; this names the first message that differs.
  // If one list is merely shorter, nothing is added here.
  for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
    if (got[i] != expected[i]) {
      ADD_FAILURE() << "message " << i << " is \"" << got[i] << "\", expected \"" << expected[i] << "\"";
      break;
    }

  // The window shows the screen pixel for pixel, and the screen is what a headless run paints.
  auto screen = read_png(screen_png);
  auto shown = read_png(shown_png);
  ASSERT_TRUE(screen && shown);
  ASSERT_EQ(shown->width(), screen->width());
  ASSERT_EQ(shown->height(), screen->height());
  EXPECT_TRUE(detail::changed_rect(*shown, *screen).empty())
      << "the window differs from the screen inside " << detail::changed_rect(*shown, *screen).left << ","
      << detail::changed_rect(*shown, *screen).top;
  EXPECT_TRUE(detail::changed_rect(*alone, *screen).empty()) << "the SDL run painted something else";
  // Black is the colour of the mark, read from the screen picture at the origin plus the click
  // position.
  EXPECT_EQ(screen->pixel(origin.x + 47, origin.y + 39), 0u) << "the click left no mark";
  // Guards against a blank picture, on which the comparisons above could all agree: two points 45
  // rows apart must differ in colour.
  EXPECT_NE(screen->pixel(origin.x + 5, origin.y + 5), screen->pixel(origin.x + 5, origin.y + 50))
      << "the demo's picture is missing";
}

}  // namespace
}  // namespace z5::platform
