// Libraries loaded while the program runs: the users' external routines and the SQL link
// libraries. Only a whole path is ever loaded, so the system's library search (the current
// folder, LD_LIBRARY_PATH) never picks the file; the callers decide which folders are allowed.
#pragma once

#include <string>

namespace z5::platform {

// An opaque handle of a loaded library; nullptr for none.
using LibraryHandle = void*;

// Loads the library at `path`, which must begin with "/"; nullptr when it cannot be loaded
// (and `error`, when given, says why).
LibraryHandle load_library(const std::string& path, std::string* error = nullptr);
// The address a library exports under `name` (exactly as written); nullptr when it has none.
void* library_symbol(LibraryHandle library, const std::string& name);
// Gives a library back; nullptr is allowed. Its code may not run afterwards.
void free_library(LibraryHandle library);

}  // namespace z5::platform
