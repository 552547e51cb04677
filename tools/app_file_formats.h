// The maintenance of the open application file's formats: the list of them, grouped by kind,
// and the operations on chosen formats (rename, delete, duplicate, protect, copy into another
// application file).
//
// A protected format is one whose directory entry's check word differs from the one the
// directory gives its first block; nothing here alters, deletes or overwrites one, in the open
// file or in a destination. Each operation shows its own questions and messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace z5::tools {

struct ListedFormat {
  std::string name;
  std::string description;
  std::uint8_t kind = 0;
  std::uint8_t file_number = 0;
  std::uint16_t first_block = 0;
  std::uint16_t blocks = 0;
  bool protected_format = false;
};

// Every format of the current application file, file formats first, then menus, windows,
// reports, search formats and every other kind; each group in name order.
std::vector<ListedFormat> list_application_formats();

// The list line of a format: "*" at column 2 when protected, the name at 3, the kind word at
// 20, the block count ending at column 43.
std::string format_list_line(const ListedFormat& format);
std::string format_kind_word(std::uint8_t kind);

// The block count its first block's header states; 0 for a block that starts no chain.
std::uint16_t format_block_count(std::uint16_t first_block);

// ---- Operations (each on the current application file) ----

// Gives the format a new name; false, with the message shown, when the name is empty or in
// use, or the format is protected or one of the program's own ("#").
bool rename_application_format(const ListedFormat& format, const std::string& new_name);

// Asks once, then deletes the formats; protected formats and the program's own stay, each
// with its message. Answers how many were deleted.
int delete_application_formats(const std::vector<ListedFormat>& formats);

// Asks once, then protects the formats; false when the user said No.
bool protect_application_formats(const std::vector<ListedFormat>& formats);

// A byte-for-byte copy of the format under a new name in the same file; false, with the
// message shown, when the name is in use or the file is full.
bool duplicate_application_format(const ListedFormat& format, const std::string& new_name);

// ---- Copying into another application file ----

// Opens `name` as the destination (file slot 12): it must be another file than the open one
// (compared by device and inode), start as an application file, not be locked, and, when it
// has a master password, the user must give it. False, with the message shown, otherwise.
bool open_destination_application(const std::string& name);
void close_destination_application();
bool destination_open();

// Whether the destination holds a format of that name: its kind and first block (0 none).
ListedFormat destination_format(const std::string& name);

// Copies the format into the destination as a new format `new_name`. A same-named format of
// the destination is left alone: the caller asks first and deletes it with
// delete_destination_format. False, with the message shown, when nothing was copied.
bool copy_format_to_destination(const ListedFormat& format, const std::string& new_name);

// Deletes the destination's format of that name unless it is protected (message shown).
bool delete_destination_format(const std::string& name);

// Copies each format over the destination's format of the same name: one of the same kind
// keeps its place and first block and gets the new content; one of another kind is replaced
// only after the user agreed; protected ones are left alone. A copy that fails leaves the
// destination's format as it was. Answers how many were copied.
int copy_formats_overwriting(const std::vector<ListedFormat>& formats);

// Asks the master password of the application whose settings format the current format
// access reaches (true at once when it has none). `application` names it in the caption.
bool ask_master_password(const std::string& application);

// Forgets the destination (the program's state reset).
void reset_app_file_formats_state();

}  // namespace z5::tools
