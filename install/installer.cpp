/*
 * Shows the installer's window and carries out an installation when its install button is pressed.
 * installer_main maps the drives, reads the settings, creates the window and then pumps messages;
 * installer_proc hands the button press to run_install, which does the whole job inside that one
 * message. The names are checked first, then the destination is made, the files are copied, and
 * the menu entries and read-me come last. The functions share one InstallerState, so the settings
 * must be in it before the window is created.
 */
#include "install/installer.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "install/install_steps.h"
#include "platform/os/codepage.h"
#include "platform/os/env.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"
#include "platform/os/profile.h"
#include "platform/os/spawn.h"
#include "platform/ui/controls.h"
#include "platform/ui/cursor.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

namespace z5::install {

namespace p = platform;
namespace fs = std::filesystem;

namespace {

constexpr const char* kWindowClass = "Installer";
constexpr const char* kProgressClass = "InstallerProgress";
constexpr int kSourceText = 200, kSourceButton = 103, kSourceGroup = 101, kPlaceText = 201, kProgressText = 300;
constexpr const char* kSettingsFile = "A:\\INSTALL.INI";

// Shared by the window procedure and the copying steps, as the procedure receives nothing but
// message values. A handle of 0 means that there is no such window.
struct InstallerState {
  InstallSettings settings;
  p::WindowHandle window = 0;
  p::WindowHandle progress = 0;
};

InstallerState& state() {
  static InstallerState s;
  return s;
}

int tell(const std::string& text, unsigned style = p::MB_OK) { return p::message_box(text, "", style); }

// Shows the wait cursor for the life of the object, so the returns out of the copying switch put
// the arrow back too. It sets the arrow, not the cursor that was there before.
class WaitCursor {
 public:
  WaitCursor() { p::set_cursor(p::load_system_cursor(p::IDC_WAIT)); }
  ~WaitCursor() { p::set_cursor(p::load_system_cursor(p::IDC_ARROW)); }
};

std::string source_folder(const InstallerOptions& options) {
  if (!options.arguments.empty() && !options.arguments[0].empty()) return options.arguments[0];
  const std::string set = p::profile_string("install", "source", "");
  if (!set.empty()) return set;
  return fs::path(p::program_file_name()).parent_path().string();
}

std::string source_path(const std::string& name) { return p::resolve_dos_path(std::string("A:\\") + name).host; }

// The disk is in when the source folder holds every file listed for it.
bool disk_present(int disk) {
  for (const InstallFile& f : state().settings.files) {
    struct stat st {};
    // The disk number is compared first, so files of other disks aren't looked up. A disk without
    // files counts as present.
    if (f.disk == disk && ::stat(source_path(f.name).c_str(), &st) != 0) return false;
  }
  return true;
}

// Asks for the disk until the source folder holds it; false when the user gives up.
bool prompt_for_disk(int disk) {
  for (;;) {
    // The box comes before the check, so the user is asked even when the files are already there,
    // and again after an OK that didn't bring them.
    const int answer = p::message_box(state().settings.change_disk + "  " + std::to_string(disk), "Change disk",
                                      p::MB_OKCANCEL);
    if (answer != p::IDOK) return false;
    if (disk_present(disk)) return true;
  }
}

void show_progress(const std::string& name) {
  if (state().progress == 0) return;
  p::set_focus(state().progress);
  p::set_window_text(p::get_dlg_item(state().progress, kProgressText), name.substr(0, 200));
}

// The destination folder made (one level, as a folder command makes it) and checked; its host
// path, or "" after "Invalid directory path".
std::string make_destination(const std::string& typed) {
  const p::ResolvedPath r = p::resolve_dos_path(typed);
  std::error_code ec;
  // The error code isn't read because the stat below decides: a folder that was already there
  // passes, while one that couldn't be made, or a plain file in its place, fails.
  if (!r.bad_drive && !r.folder_missing) fs::create_directory(r.host, ec);
  struct stat st {};
  if (r.bad_drive || r.folder_missing || ::stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    tell("Invalid directory path", p::MB_OK | p::MB_ICONHAND);
    return {};
  }
  return r.host;
}

// Copies the files disk by disk; false when the installation stopped (its message shown).
bool copy_files(const std::string& destination) {
  int last_disk = 0;
  for (const InstallFile& f : state().settings.files) {
    // The prompt comes at a change of number, not once per disk: 1, 1, 2 asks twice and 1, 2, 1
    // asks three times. Leading files with disk 0, the fallback number, are copied without a
    // prompt.
    if (f.disk != last_disk) {
      last_disk = f.disk;
      if (!prompt_for_disk(f.disk)) {
        tell("The installation was stopped: disk " + std::to_string(f.disk) + " was not inserted", p::MB_OK | p::MB_ICONHAND);
        return false;
      }
    }
    show_progress(f.name);
    const std::string name = p::ansi_to_utf8(f.name);
    const std::string target = (fs::path(destination) / name).string();
    struct stat st {};
    // lstat shows a link as a link, even a dangling one. The type is tested before the question,
    // so the user isn't asked to replace something that copy_install_file would refuse.
    if (::lstat(target.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
        tell(name + " in the destination is not a plain file: the installation was stopped", p::MB_OK | p::MB_ICONHAND);
        return false;
      }
      // A No keeps the existing file and goes on with the next one; the installation isn't
      // stopped.
      if (tell(name + " already exists. Replace it?", p::MB_YESNO | p::MB_ICONQUESTION) != p::IDYES) continue;
    }
    WaitCursor wait;
    switch (copy_install_file(source_path(f.name), target)) {
      case CopyResult::copied: break;
      case CopyResult::source_missing: tell("Cannot find Source File"); return false;
      case CopyResult::cannot_create: tell("Cannot create Destination File"); return false;
      case CopyResult::read_failed:
        tell("Cannot read " + name + " from the disk: the installation was stopped", p::MB_OK | p::MB_ICONHAND);
        return false;
      case CopyResult::write_failed:
        tell("Cannot write " + name + " (is the disk full?): the installation was stopped", p::MB_OK | p::MB_ICONHAND);
        return false;
    }
  }
  return true;
}

void add_program_items(const std::string& destination) {
  const std::string folder = applications_folder();
  for (const std::string& item : state().settings.items) {
    const std::string program = (fs::path(destination) / p::ansi_to_utf8(item)).string();
    const std::string group = p::ansi_to_utf8(state().settings.group);
    std::error_code ec;
    // A folder that can't be made shows up as a failed fopen below, whose message names the entry;
    // the loop still goes on to the next item.
    fs::create_directories(folder, ec);
    const std::string entry = (fs::path(folder) / desktop_entry_name(group, program)).string();
    const bool written = [&] {
      std::FILE* out = std::fopen(entry.c_str(), "wb");
      if (out == nullptr) return false;
      const std::string text = desktop_entry(group, program);
      const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
      // fclose stands first so that the file is closed even after a short fwrite. Its result
      // counts because buffered bytes may fail to be written only at that point.
      return std::fclose(out) == 0 && ok;
    }();
    if (!written) tell("Cannot write the desktop entry " + entry, p::MB_OK | p::MB_ICONHAND);
  }
}

void show_readme(const std::string& destination) {
  const std::string readme = (fs::path(destination) / "README.TXT").string();
  if (p::spawn_program_with_arguments("xdg-open", {readme}) != 0) tell("The read-me is in " + readme);
}

void create_progress_window() {
  state().progress = p::create_window(kProgressClass, "Copying File(s)", p::WS_OVERLAPPED | p::WS_CAPTION | p::WS_BORDER | p::WS_VISIBLE,
                                      120, 250, 400, 60, state().window, 0);
  if (state().progress != 0)
    p::create_window("Static", "First File", p::WS_CHILD | p::WS_VISIBLE | p::SS_CENTER, 10, 10, 380, 80, state().progress,
                     kProgressText);
}

// The early returns leave the main window open, so the user can correct the folder and press the
// button again; here only a finished copy closes it. A desktop entry that couldn't be written is
// reported but doesn't hold up the rest.
void run_install() {
  const std::string unsafe = first_unsafe_name(state().settings);
  if (!unsafe.empty()) {
    tell("INSTALL.INI names \"" + p::ansi_to_utf8(unsafe) + "\", which is not a plain file name: nothing was installed",
         p::MB_OK | p::MB_ICONHAND);
    return;
  }
  const std::string destination = make_destination(p::get_window_text(p::get_dlg_item(state().window, kDestinationEdit)));
  if (destination.empty()) return;
  create_progress_window();
  const bool copied = copy_files(destination);
  if (state().progress != 0) p::destroy_window(state().progress);
  // Cleared at once, since show_progress takes 0 as the sign that there is no window to write to.
  state().progress = 0;
  if (!copied) return;
  add_program_items(destination);
  show_readme(destination);
  p::destroy_window(state().window);
}

p::LResult installer_proc(p::WindowHandle hwnd, std::uint16_t message, p::WParam wparam, p::LParam lparam) {
  switch (message) {
    case p::WM_COMMAND:
      if (wparam == kInstallButton) run_install();
      else if (wparam == kQuitButton) p::destroy_window(hwnd);
      return 0;
    case p::WM_DESTROY:
      state().window = 0;
      p::post_quit_message(0);
      return 0;
    default: return p::def_window_proc(hwnd, message, wparam, lparam);
  }
}

bool create_install_window() {
  const InstallSettings& s = state().settings;
  p::WindowClass main;
  main.name = kWindowClass;
  main.proc = installer_proc;
  main.background_color = p::COLOR_WINDOW;
  main.cursor = p::load_system_cursor(p::IDC_ARROW);
  p::register_class(main);
  p::WindowClass progress;
  progress.name = kProgressClass;
  progress.proc = p::def_window_proc;
  progress.background_color = p::COLOR_WINDOW;
  p::register_class(progress);

  // Created without WS_VISIBLE and shown by show_window once the controls exist, so it appears
  // complete.
  const p::WindowHandle w = p::create_window(kWindowClass, s.title, p::WS_OVERLAPPED | p::WS_CAPTION | p::WS_BORDER, 170, 100,
                                             300, 260, 0, 0);
  if (w == 0) return false;
  state().window = w;
  const std::uint32_t child = p::WS_CHILD | p::WS_VISIBLE;
  p::create_window("Static", s.source_drive, child, 20, 22, 90, 20, w, kSourceText);
  p::create_window("Button", "", p::WS_CHILD | p::BS_GROUPBOX, 115, 10, 85, 40, w, kSourceGroup);
  const p::WindowHandle drive = p::create_window("Button", "A:", child | p::BS_RADIOBUTTON, 120, 20, 40, 20, w, kSourceButton);
  p::create_window("Static", s.place_text, child, 20, 70, 270, 20, w, kPlaceText);
  const p::WindowHandle edit =
      p::create_window("Edit", s.directory, child | p::WS_BORDER | p::WS_TABSTOP | p::ES_AUTOHSCROLL, 40, 100, 220, 25, w, kDestinationEdit);
  p::create_window("Button", s.install_button, child | p::WS_TABSTOP | p::BS_PUSHBUTTON, 20, 180, 120, 35, w, kInstallButton);
  p::create_window("Button", s.quit_button, child | p::WS_TABSTOP | p::BS_PUSHBUTTON, 160, 180, 120, 35, w, kQuitButton);
  p::send_message(drive, p::BM_SETCHECK, 1, 0);
  p::show_window(w, p::SW_SHOWNORMAL);
  // The range 0 to 0x7FFF covers the whole text, so typing replaces the proposed folder.
  p::send_message(edit, p::EM_SETSEL, 0, p::make_lparam(0, 0x7FFF));
  p::set_focus(edit);
  return true;
}

}  // namespace

std::uint16_t installer_window() { return state().window; }

int installer_main(const InstallerOptions& options) {
  state() = InstallerState{};
  // Drive A: has to be mapped before the settings are read, because kSettingsFile is a path on it.
  p::set_drive_folder('A', source_folder(options));
  if (const auto home = p::get_env("HOME"); home && !home->empty()) p::set_drive_folder('C', *home);
  state().settings = read_install_settings(p::resolve_dos_path(kSettingsFile).host);
  p::register_standard_controls();
  if (!create_install_window()) return 1;
  p::Message m;
  for (;;) {
    while (p::peek_message(m, 0, 0, 0, p::PM_REMOVE)) {
      if (m.message == p::WM_QUIT) return static_cast<int>(m.wparam);
      p::translate_message(m);
      p::dispatch_message(m);
    }
    // Runs when the queue is empty and before get_message waits, so messages the callback posts
    // are picked up next. The quit message may arrive through either call, and both ways return
    // its wparam as the exit code.
    if (options.on_idle) options.on_idle();
    if (!p::get_message(m)) return static_cast<int>(m.wparam);
    p::translate_message(m);
    p::dispatch_message(m);
  }
}

}  // namespace z5::install
