// The format directory: the format at block 0 that lists every other format by name.
//
// Entries are kept sorted by name, bytewise with unsigned bytes, a prefix first; names of all
// kinds share one order, so a name identifies one format whatever its kind.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/support/services.h"

namespace z5::appfile {

enum DirectoryOperation : int {
  kDirFindByBlock = 0,
  kDirFindByName = 1,
  kDirRename = 6,
  kDirAdd = 7,
  kDirDelete = 8,
  kDirForget = 9,
};

// The in/out variables of a directory operation.
struct DirectoryRequest {
  std::string name;
  std::string description;
  std::uint16_t first_block = 0;
  std::uint8_t kind = 0;
  int file_number = 0;  // the add operation's failure message (1005, 1054) comes back here
};

// Operations as listed above; callers of rename, add and delete hold the application
// semaphore. `name_limit` and `description_limit` cut the names and descriptions handed back
// (callers pass 15 and 255).
void format_directory(int operation, DirectoryRequest& request, int name_limit = 15, int description_limit = 255);

// Convenience forms.
DirectoryRequest find_format_by_name(const std::string& name);
DirectoryRequest find_format_by_block(std::uint16_t first_block);

// Each format of `kind` in directory order (by name): its name and description, cut as the
// operations cut them.
void for_each_format_of_kind(int kind, const std::function<void(const std::string& name, const std::string& description)>& visit,
                             int name_limit = 15, int description_limit = 255);

// The stamp of an unprotected format whose chain begins at `first_block`.
std::uint16_t format_alteration_stamp(std::uint16_t first_block);
// The stamp stored in the directory entry of the format that starts at `first_block`; none
// when no entry does.
std::optional<std::uint16_t> stored_alteration_stamp(std::uint16_t first_block);
// The application's stamp modulus (from its settings format).
void set_stamp_modulus(std::uint32_t modulus);
std::uint32_t stamp_modulus();

// Whether the open application's file table (which the data files keep) already gives a file
// format this number. The directory's own entries are always consulted as well.
class FileTableNumbers {
 public:
  virtual ~FileTableNumbers() = default;
  virtual bool file_number_taken(int file) = 0;
};
extern support::ServiceSlot<FileTableNumbers> file_table_numbers;

// Empties the cache and forgets the module's settings.
void reset_appfile_state();

}  // namespace z5::appfile
