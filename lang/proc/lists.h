// The eight lists: tables of fixed-width lines whose columns are bound to fields or variables,
// their line stores (a movable global block, or pages of expanded memory), and the moving of
// values between a line and its column fields.
//
// Line 0 of every store is a scratch line: commands that walk through a list park the column
// fields there and take them back afterwards. The lines of a list are 1..count.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/support/handles.h"
#include "core/support/services.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/list_access.h"
#include "lang/proc/command_line.h"

namespace z5::proc {

inline constexpr int kListTotal = 8;
inline constexpr int kMaxListColumns = 20;
inline constexpr int kMaxListLineCount = 30000;
inline constexpr int kMaxListColumnLength = 240;
// A line number that stands for the scratch line 0.
inline constexpr int kScratchListLine = 32767;
inline constexpr std::uint32_t kListPageSize = support::kEmsPageSize;
inline constexpr int kMaxListPages = support::kEmsHandlesPerList;

struct ListColumn {
  std::uint8_t file = 0;
  std::uint8_t field = 0;
  std::uint8_t type = 0;
  std::uint8_t decimals = 0;
  std::uint8_t length = 0;  // at most 240
  std::uint8_t unused = 0;
  std::uint16_t offset = 0;  // inside the line
};

struct ListDescriptor {
  std::uint16_t current_line = 0;  // #L; 0 none
  std::uint16_t line_count = 0;
  std::uint16_t width = 0;  // the sum of the column lengths
  std::uint16_t column_count = 0;
  std::uint16_t maximum_lines = kMaxListLineCount;  // #LM
  std::uint16_t unused = 0;
  support::Handle store = 0;  // the lines' global block when they are in memory
  std::uint32_t allocated = 0;  // bytes reserved for lines
  std::array<ListColumn, kMaxListColumns> columns{};
};

// The descriptor's stored form (178 bytes, little-endian), as the reversal keeps it.
inline constexpr std::size_t kListDescriptorBytes = 178;
std::vector<std::uint8_t> list_descriptor_bytes(const ListDescriptor& d);
ListDescriptor list_descriptor_from_bytes(std::span<const std::uint8_t> bytes);

// A sort field of the current report settings (file 0: not set).
struct ListSortField {
  int file = 0;
  int field = 0;
  bool descending = false;
  bool upper_case = false;
};

// What the list commands need of the shell, the report engine and the format tables (a
// service, installed by the program's wiring).
class ListServices {
 public:
  virtual ~ListServices() = default;
  // The interruption test with the cancel-test setting: true when the procedures must end.
  virtual bool interruption_ends_procedures() = 0;
  // The working message's count rises by n.
  virtual void add_to_working_count(int n) = 0;
  // Whether the working message is open (the wait cursor is then not shown).
  virtual bool working_message_open() = 0;
  // The nine sort fields of the current report settings.
  virtual std::array<ListSortField, 9> sort_fields() = 0;
  // Each format of `kind` in directory order: name and description.
  virtual void for_each_format(int kind, const std::function<void(const std::string&, const std::string&)>& visit) = 0;
  // The format names of the installed menus, slot order (empty slots left out).
  virtual std::vector<std::string> installed_menu_names() = 0;
  // The open user windows front to back: format name and description.
  virtual std::vector<std::pair<std::string, std::string>> open_user_windows() = 0;
};
extern support::ServiceSlot<ListServices> list_services;

// ---- State ----

int current_list();
void set_current_list(int list);
// The descriptor of list 1-8.
ListDescriptor& list_descriptor(int list);
// "Set Access to EMS": whether lists may use expanded memory.
bool list_ems_access();
void set_list_ems_access(bool on);
// The list's expanded-memory page count (0: in memory or absent) and its page map.
int list_page_count(int list);
std::span<const std::uint16_t> list_page_map(int list);

// Allocates the one page that holds the eight lists' page maps, when expanded memory is
// present and there is none yet. True when it exists afterwards.
bool init_list_page_tables();

// ---- Store ----

// Frees the store; with `redefine` also the columns (the maximum back to 30000).
void clear_list(int list, bool redefine);
// Makes the store hold lines 0..n; false (the list cleared) when no memory.
bool reserve_list_lines(int list, int n);
// Line n's bytes (width of them); null when the store is absent or mapping failed. An
// expanded-memory address stays good until the next call that maps pages.
std::uint8_t* get_list_line_address(int list, int n);
// Of the current list; a failure clears it and reports 8132.
std::uint8_t* get_current_list_line(int n);
// Copies a whole line out of and into the store (both store kinds).
bool read_list_line(int list, int n, std::span<std::uint8_t> out);
bool write_list_line(int list, int n, std::span<const std::uint8_t> in);

void load_list_line(int list, int n);
void store_list_line(int list, int n);
inline void load_current_list_line(int list) { load_list_line(list, kScratchListLine); }
inline void store_current_list_line(int list) { store_list_line(list, kScratchListLine); }
// Adds the column fields as a new last line of the current list.
bool append_list_line();
// Each column of line n becomes the empty value of its type (a Number column the empty
// number, a Short number 999,999,999), the rest of the line 0.
void clear_list_line_values(int list, int n);
// Sets the store to lines 0..n exactly (memory: also downwards). False (cleared, 8132) on failure.
bool resize_list_exactly(int list, int n);

// ---- Expanded memory ----

bool init_paged_list(int list, std::uint32_t size);
int add_list_page(int list);
bool grow_paged_list(int list, std::uint32_t size);
void shrink_list_pages(int first_page, int list);
bool move_list_to_memory(int list);
int transfer_list_page_map(int list, bool store);
void swap_list_page_maps(int list_a, int list_b);
// 1121 for -2, else 1120.
int list_store_error_message(int error);
void report_list_store_error(int error);

// ---- Commands ----

void run_list_command(CommandLine& line);
void run_build_list_command(CommandLine& line);
void run_sort_list_command();
void define_list_columns(const std::string& compiled_names);
void prepare_build_list(bool redefine);
// Undoes a list record of the reversal (kinds 260-263); false for other kinds.
bool reverse_list_record(std::uint16_t kind, std::int32_t value_a, std::int32_t value_b,
                         std::span<const std::uint8_t> data);

// Sort pieces, on the current list.
struct ListSortKey {
  int file = 0;
  int field = 0;
  int type = 0;
  int length = 0;
  int offset = 0;
  bool descending = false;
  bool upper_case = false;
  int column = 0;
};
std::vector<ListSortKey> build_sort_keys();
int compare_list_lines(const std::uint8_t* a, const std::uint8_t* b, std::span<const ListSortKey> keys);
// Compares lines outside a sort as Sort list compares them: the ranks of the order in force are
// taken once, when the comparison is made, as the sort takes them when it starts, so no
// comparison looks at the order again.
struct ListLineComparisonRun;
class ListLineComparison {
 public:
  explicit ListLineComparison(std::vector<ListSortKey> keys);
  ~ListLineComparison();
  ListLineComparison(const ListLineComparison&) = delete;
  ListLineComparison& operator=(const ListLineComparison&) = delete;
  int operator()(const std::uint8_t* a, const std::uint8_t* b);

 private:
  std::unique_ptr<ListLineComparisonRun> run_;
};
// False when the sort was interrupted.
bool sort_list_lines(int first, int last);

// The cell of `line` (1 ...) of `list` in the column whose field is `column`, as the list
// functions read it; false when the field is no column of the list.
bool list_cell_value(int list, int line, calc::FieldRef column, calc::Operand& out);

// The eight lists as the calculations read them (#L, #LM, #LN, #CLIST, LST, TOT, TOTC and
// the columns of a list line); the program's wiring installs it.
class ProcedureListAccess final : public calc::ListAccess {
 public:
  int current_list() override;
  // 0 for a number that names no list.
  int line_count(int list) override;
  int current_line(int list) override;
  void set_current_line(int list, int line) override;
  int maximum_lines(int list) override;
  // Kept within 1 ... kMaxListLineCount.
  void set_maximum_lines(int list, int lines) override;
  bool cell(int list, int line, calc::FieldRef column, calc::Operand& out) override;
};

// Installs the command handlers, the special-variable hooks (#L, #LM, #LN, #CLIST) and the
// list-cell reader of the list functions.
void install_list_handlers();

// Frees every store and puts every list back to its opening state (list 1 current).
void reset_lists_state();
// Forgets the sort under way and the ranks that comparisons outside a sort made.
void reset_list_commands_state();

}  // namespace z5::proc
