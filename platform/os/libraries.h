// Libraries of other authors loaded while the program runs: the external routines' libraries
// and the SQL link libraries. They are shared objects (".so") reached with dlopen and dlsym.
//
// A library is named as procedures name it: "SQLSERVE", "MYLIB.DLL". Any extension is
// dropped and the file looked for is "<name>.so" or "lib<name>.so", matched without regard
// to case, only in the program's own folder and then in each folder of the WIN.INI setting
// [ZELPA5] "libraries" (folders separated by ";"). The current directory and $PATH are never
// searched, and a name holding a path or a drive is refused: procedures can take the name
// from a field, so the name alone must not be able to reach any file on the machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace z5::platform {

// A loaded library: 0 is none. Loading the same file twice gives the same handle, counted.
using LibraryHandle = std::uint16_t;

// The folders searched, in order.
std::vector<std::string> library_folders();

// The host path of the library file `name` stands for, or "" when there is none.
std::string find_library(std::string_view name);

// Loads the library at `host_path` (a path find_library gave, or one the program made).
// 0 when it cannot be loaded; library_error() then tells why.
LibraryHandle load_library(const std::string& host_path);
// find_library, then load_library.
LibraryHandle load_named_library(std::string_view name);

// The address of the exported symbol, nullptr when the library has none (or the handle is
// not loaded).
void* library_entry(LibraryHandle library, const char* symbol);

// Drops one use; the last one unloads the library.
void free_library(LibraryHandle library);

// The loader's last message ("" when there was none).
std::string library_error();

// Unloads everything still loaded (tests, and the end of the program).
void reset_libraries_state();

}  // namespace z5::platform
