/*
 * Finds shared objects by bare name in a fixed list of folders, loads them and gives out small
 * counted handles. A name goes through find_library to a host path, load_library turns that path
 * into a handle, library_entry looks up symbols through it, and free_library gives back one use.
 * The table of loaded objects and the last error text sit in one static state, which
 * reset_libraries_state empties.
 */
#include "platform/os/libraries.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/os/profile.h"

namespace z5::platform {

namespace {

struct LoadedLibrary {
  void* object = nullptr;
  std::string path;
  int uses = 0;
};

struct LibrariesState {
  // free_library blanks an entry but does not erase it, since erasing would shift the entries
  // behind it and change what their handles mean.
  std::vector<LoadedLibrary> loaded;  // handle n is entry n - 1
  std::string error;
};

LibrariesState& state() {
  static LibrariesState s;
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string program_folder() {
  std::vector<char> buf(4096);
  // readlink adds no terminator, so the result is built from the n bytes it reports.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(buf.data(), static_cast<std::size_t>(n))).parent_path().string();
}

}  // namespace

std::vector<std::string> library_folders() {
  std::vector<std::string> folders;
  if (std::string own = program_folder(); !own.empty()) folders.push_back(own);
  const std::string setting = profile_string("ZELPA5", "libraries", "");
  std::size_t start = 0;
  // The "<=" allows a last pass with an empty piece, which is dropped. With "/a; /b" (size 6) the
  // first pass takes "/a" and sets start to 3, the second trims " /b" to "/b" and sets start to 7,
  // which ends the loop.
  while (start <= setting.size()) {
    std::size_t end = setting.find(';', start);
    if (end == std::string::npos) end = setting.size();
    std::string folder = setting.substr(start, end - start);
    while (!folder.empty() && folder.back() == ' ') folder.pop_back();
    while (!folder.empty() && folder.front() == ' ') folder.erase(0, 1);
    if (!folder.empty()) folders.push_back(folder);
    start = end + 1;
  }
  return folders;
}

std::string find_library(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return {};
  // Just the last extension goes: "A.B.DLL" looks for "a.b.so". A name such as ".DLL" becomes
  // empty and is refused below.
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.empty()) return {};
  const std::string plain = lower(name) + ".so";
  const std::string prefixed = "lib" + plain;
  for (const std::string& folder : library_folders()) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A folder that is missing or unreadable is passed over, so one bad entry in the setting does
    // not hide the folders after it.
    if (ec) continue;
    std::string found;
    for (const auto& entry : it) {
      const std::string file = lower(entry.path().filename().string());
      if (file != plain && file != prefixed) continue;
      if (!entry.is_regular_file(ec)) continue;
      // The exact spelling first, so that two files differing in case choose alike each time.
      if (found.empty() || file == plain) found = entry.path().string();
    }
    if (!found.empty()) return found;
  }
  return {};
}

LibraryHandle load_library(const std::string& host_path) {
  LibrariesState& s = state();
  for (std::size_t i = 0; i < s.loaded.size(); ++i) {
    if (s.loaded[i].object != nullptr && s.loaded[i].path == host_path) {
      ++s.loaded[i].uses;
      return static_cast<LibraryHandle>(i + 1);
    }
  }
  // RTLD_NOW makes an unresolved function fail here, with a message, and not at its first call.
  // RTLD_LOCAL keeps the library's symbols from being used to resolve those of libraries loaded
  // later.
  void* object = ::dlopen(host_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (object == nullptr) {
    const char* why = ::dlerror();
    s.error = why != nullptr ? why : "the library cannot be loaded";
    return 0;
  }
  auto slot = std::find_if(s.loaded.begin(), s.loaded.end(), [](const LoadedLibrary& l) { return l.object == nullptr; });
  if (slot == s.loaded.end()) {
    // Entry 65534 is handle 65535, the highest 16 bits can hold; one more would wrap to 0, which
    // means none.
    if (s.loaded.size() >= 0xFFFF) {
      ::dlclose(object);
      s.error = "too many libraries";
      return 0;
    }
    slot = s.loaded.insert(s.loaded.end(), LoadedLibrary{});
  }
  *slot = LoadedLibrary{object, host_path, 1};
  return static_cast<LibraryHandle>(slot - s.loaded.begin() + 1);
}

LibraryHandle load_named_library(std::string_view name) {
  const std::string path = find_library(name);
  if (path.empty()) {
    state().error = "no library " + std::string(name) + " in the library folders";
    return 0;
  }
  return load_library(path);
}

void* library_entry(LibraryHandle library, const char* symbol) {
  LibrariesState& s = state();
  if (library == 0 || library > s.loaded.size() || s.loaded[library - 1].object == nullptr) return nullptr;
  ::dlerror();
  return ::dlsym(s.loaded[library - 1].object, symbol);
}

void free_library(LibraryHandle library) {
  LibrariesState& s = state();
  if (library == 0 || library > s.loaded.size()) return;
  LoadedLibrary& l = s.loaded[library - 1];
  // A slot already empty returns before its count is touched. Two loads of one path need two calls
  // here before the object is unloaded.
  if (l.object == nullptr || --l.uses > 0) return;
  ::dlclose(l.object);
  // The slot is now free for the next load, so a handle kept after its last use may come to name a
  // different library.
  l = LoadedLibrary{};
}

// A later success does not clear the text, so it is meaningful just after a call that returned 0.
std::string library_error() { return state().error; }

void reset_libraries_state() {
  LibrariesState& s = state();
  // Use counts are ignored: handles and symbol addresses given out before are dead after this.
  for (LoadedLibrary& l : s.loaded)
    if (l.object != nullptr) ::dlclose(l.object);
  s.loaded.clear();
  s.error.clear();
}

}  // namespace z5::platform
