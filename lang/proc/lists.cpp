/*
 * Keeps the lines of the numbered lists in one of two stores, a global memory block or a set of
 * expanded-memory pages, and carries values between lines and column fields through the shared
 * working value. Line access goes through get_list_line_address, which picks the store: a page
 * count above 0 means pages, otherwise the descriptor's handle is used. reserve_list_lines makes
 * or grows the store, trying pages first and a block second, and has to succeed before a line
 * beyond the allocated bytes can be written. Descriptors and page maps sit in one static state,
 * the page counts in the support layer.
 */
#include "lang/proc/lists.h"

#include <algorithm>
#include <cstring>

#include "core/appfile/charmap.h"
#include "core/datafile/record_buffer.h"
#include "core/support/messages.h"
#include "core/support/upcalls.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "lang/proc/procedure_errors.h"
#include "resources/text_names.h"

namespace z5::proc {
namespace {

using support::Handle;

// Page counts are not part of this state: they are read and set through support, so assigning a
// fresh ListsState does not reset them. Each used page_maps entry is the handle of a separate
// one-page allocation.
struct ListsState {
  std::array<ListDescriptor, kListTotal> lists{};
  int current = 1;
  bool ems_access = false;
  // The working copies of the page maps; every change is written back to the shared table.
  std::array<std::array<std::uint16_t, kMaxListPages>, kListTotal> page_maps{};
};

ListsState& state() {
  static ListsState s;
  return s;
}

bool valid_list(int list) { return list >= 1 && list <= kListTotal; }
// Lists are numbered from 1 and arrays from 0, so the number must have passed valid_list first;
// list 0 would wrap to a huge index.
std::size_t slot(int list) { return static_cast<std::size_t>(list - 1); }

int page_count(int list) { return support::ems_list_page_count(list - 1); }
void set_page_count(int list, int count) { support::set_ems_list_page_count(list - 1, static_cast<std::uint16_t>(count)); }

// Rounds up and gives an exact multiple one page more: a size of 0 needs 1 page, one byte less
// than a page also 1, exactly one page 2.
std::uint32_t pages_for(std::uint32_t size) { return size / kListPageSize + 1; }

// Either kind of store counts. A list of width 0 can have a store too, since at least one byte or
// one page is requested for it.
bool has_store(int list) { return list_descriptor(list).store != 0 || page_count(list) > 0; }

// Maps the page that holds byte `at` of the list's store into physical page 0 and, when
// `length` bytes from there cross into the next page, that page into physical page 1.
std::uint8_t* map_store_bytes(int list, std::uint32_t at, std::uint32_t length) {
  const int pages = page_count(list);
  const std::uint32_t page = at / kListPageSize;
  const std::uint32_t inside = at % kListPageSize;
  // Physical pages 0 and 1 lie side by side in the frame, so a line cut by a page end still reads
  // as one run of bytes. With page size P, 30 bytes from P - 10 take 10 from the first page and 20
  // from the second.
  const bool crosses = inside + length > kListPageSize;
  // The last page touched must exist, so a crossing line needs page + 1 below the count as well.
  // This case returns null without a report, unlike a mapping error.
  if (static_cast<int>(page + (crosses ? 1 : 0)) >= pages) return nullptr;
  const auto& map = state().page_maps[slot(list)];
  int error = 0;
  // Every list page is logical page 0 of its own handle, which is why the map entry alone selects
  // it.
  support::ems_map_page(0, 0, map[page], error);
  if (error == 0 && crosses) support::ems_map_page(1, 0, map[page + 1], error);
  std::uint8_t* frame = error == 0 ? support::ems_page_frame(error) : nullptr;
  if (frame == nullptr || error != 0) {
    report_list_store_error(error);
    return nullptr;
  }
  return frame + inside;
}

int width_of(int list) { return list_descriptor(list).width; }

}  // namespace

support::ServiceSlot<ListServices> list_services{"proc.list_services"};

// ---- Descriptor bytes ----

std::vector<std::uint8_t> list_descriptor_bytes(const ListDescriptor& d) {
  std::vector<std::uint8_t> out(kListDescriptorBytes, 0);
  std::size_t at = 0;
  auto word = [&](std::uint16_t v) {
    out[at++] = static_cast<std::uint8_t>(v & 0xFF);
    out[at++] = static_cast<std::uint8_t>(v >> 8);
  };
  word(d.current_line);
  word(d.line_count);
  word(d.width);
  word(d.column_count);
  word(d.maximum_lines);
  word(d.unused);
  word(d.store);
  // The 32-bit size goes out low word first: 70000 becomes 4464 and then 1.
  word(static_cast<std::uint16_t>(d.allocated & 0xFFFF));
  word(static_cast<std::uint16_t>(d.allocated >> 16));
  for (const ListColumn& c : d.columns) {
    out[at++] = c.file;
    out[at++] = c.field;
    out[at++] = c.type;
    out[at++] = c.decimals;
    out[at++] = c.length;
    out[at++] = c.unused;
    word(c.offset);
  }
  return out;
}

// Input shorter than the stored form gives a default descriptor, not a partly filled one. The
// store handle is taken over as a plain number; nothing is allocated or checked for it here.
ListDescriptor list_descriptor_from_bytes(std::span<const std::uint8_t> bytes) {
  ListDescriptor d;
  if (bytes.size() < kListDescriptorBytes) return d;
  std::size_t at = 0;
  auto word = [&]() {
    const std::uint16_t v = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    at += 2;
    return v;
  };
  d.current_line = word();
  d.line_count = word();
  d.width = word();
  // The cap keeps the loops that run to column_count inside the columns array, whatever the stored
  // count says.
  d.column_count = std::min<std::uint16_t>(word(), kMaxListColumns);
  d.maximum_lines = word();
  d.unused = word();
  d.store = word();
  d.allocated = word();
  d.allocated |= static_cast<std::uint32_t>(word()) << 16;
  for (ListColumn& c : d.columns) {
    c.file = bytes[at++];
    c.field = bytes[at++];
    c.type = bytes[at++];
    c.decimals = bytes[at++];
    c.length = bytes[at++];
    c.unused = bytes[at++];
    c.offset = word();
  }
  return d;
}

// ---- State ----

int current_list() { return state().current; }
// A number outside 1 to 8 leaves the current list as it was, so current_list() always names a real
// list.
void set_current_list(int list) {
  if (valid_list(list)) state().current = list;
}
// An invalid number yields list 1, not an error, so callers that must tell the difference check
// the number beforehand.
ListDescriptor& list_descriptor(int list) { return state().lists[slot(valid_list(list) ? list : 1)]; }
bool list_ems_access() { return state().ems_access; }
void set_list_ems_access(bool on) { state().ems_access = on; }
int list_page_count(int list) { return valid_list(list) ? page_count(list) : 0; }
std::span<const std::uint16_t> list_page_map(int list) {
  return std::span<const std::uint16_t>(state().page_maps[slot(list)]).first(static_cast<std::size_t>(list_page_count(list)));
}

// Can be called repeatedly: an existing table handle ends it at once, so the maps' page is
// allocated a single time.
bool init_list_page_tables() {
  if (support::ems_table_handle() != 0) return true;
  if (!support::ems_present()) return false;
  std::uint16_t pages = 1;
  int error = 0;
  const std::uint16_t handle = support::ems_allocate(pages, error);
  if (error != 0 || handle == 0) return false;
  support::set_ems_table_handle(handle);
  return true;
}

// ---- Expanded memory ----

int list_store_error_message(int error) { return error == -2 ? texts::kTextEmsSoftware : texts::kTextEmsHardware; }

void report_list_store_error(int error) { report_procedure_error(list_store_error_message(error)); }

// Copies one list's map between the working copy and its slot in the shared table, two bytes per
// entry with the low byte first; `store` true writes the table, false reads it. Returns 0 on
// success, the manager's error, or -1 when there is no table or no frame.
int transfer_list_page_map(int list, bool store) {
  const std::uint16_t table = support::ems_table_handle();
  if (table == 0) return -1;
  int error = 0;
  // The table is mapped into the last physical page because map_store_bytes uses pages 0 and 1 for
  // lines.
  support::ems_map_page(support::kEmsPhysicalPages - 1, 0, table, error);
  std::uint8_t* frame = error == 0 ? support::ems_page_frame(error) : nullptr;
  if (frame == nullptr || error != 0) return error != 0 ? error : -1;
  std::uint8_t* place = frame + (support::kEmsPhysicalPages - 1) * kListPageSize +
                        static_cast<std::size_t>(list - 1) * support::kEmsListTableBytes;
  auto& map = state().page_maps[slot(list)];
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (store) {
      place[2 * i] = static_cast<std::uint8_t>(map[i] & 0xFF);
      place[2 * i + 1] = static_cast<std::uint8_t>(map[i] >> 8);
    } else {
      map[i] = static_cast<std::uint16_t>(place[2 * i] | (place[2 * i + 1] << 8));
    }
  }
  return 0;
}

// Frees page `first_page` (counted from 1) and all after it. With 5 pages and first_page 3, pages
// 3, 4 and 5 go and the count becomes 2; 1 or less frees everything. Past the end nothing is
// freed, but the map is still written back.
void shrink_list_pages(int first_page, int list) {
  auto& map = state().page_maps[slot(list)];
  const int count = page_count(list);
  for (int p = std::max(first_page, 1); p <= count; ++p) {
    support::ems_free(map[static_cast<std::size_t>(p - 1)]);
    map[static_cast<std::size_t>(p - 1)] = 0;
  }
  if (first_page <= count) set_page_count(list, std::max(first_page, 1) - 1);
  transfer_list_page_map(list, true);
}

namespace {

// One more page; nonzero (and nothing added) on failure.
int try_add_page(int list) {
  const int count = page_count(list);
  if (count >= kMaxListPages) return -1;
  std::uint16_t n = 1;
  int error = 0;
  const std::uint16_t handle = support::ems_allocate(n, error);
  // The page count is passed as a variable and tested afterwards; anything other than the single
  // page asked for counts as failure, and a handle received with it is given back.
  if (error != 0 || handle == 0 || n != 1) {
    if (handle != 0) {
      std::uint16_t h = handle;
      support::ems_free(h);
    }
    return error != 0 ? error : -1;
  }
  state().page_maps[slot(list)][static_cast<std::size_t>(count)] = handle;
  set_page_count(list, count + 1);
  return 0;
}

}  // namespace

// Unlike try_add_page, a failure here drops every page of the list, which suits a store being
// built that holds no lines yet.
int add_list_page(int list) {
  const int error = try_add_page(list);
  if (error != 0) shrink_list_pages(1, list);
  return error;
}

bool init_paged_list(int list, std::uint32_t size) {
  // The count is zeroed without freeing, so the list must own no pages when this is called; their
  // handles would be lost.
  set_page_count(list, 0);
  if (!support::ems_present() || !state().ems_access || support::ems_table_handle() == 0) return false;
  const std::uint32_t need = pages_for(size);
  if (need > static_cast<std::uint32_t>(kMaxListPages)) return false;
  while (static_cast<std::uint32_t>(page_count(list)) < need) {
    if (add_list_page(list) != 0) return false;
  }
  // If only this write-back fails, the pages remain allocated, and reserve_list_lines releases
  // them before it turns to global memory.
  return transfer_list_page_map(list, true) == 0;
}

namespace {

// The pages copied into a block of `size` bytes (at least the pages' contents that fit).
bool move_pages_to_memory(int list, std::uint32_t size) {
  const Handle h = support::alloc_handle(-static_cast<std::int32_t>(std::max<std::uint32_t>(size, 1)));
  if (h == 0) return false;
  std::uint8_t* block = support::lock_handle(h);
  const int count = page_count(list);
  for (int p = 0; p < count; ++p) {
    const std::uint32_t at = static_cast<std::uint32_t>(p) * kListPageSize;
    // The page count can exceed what the bytes need, as pages_for adds one on exact multiples, so
    // copying stops at the end of the block.
    if (at >= size) break;
    // A length of 1 at a page start can't cross, so just physical page 0 is mapped while the whole
    // page is copied from it.
    const std::uint8_t* page = map_store_bytes(list, at, 1);
    if (page == nullptr) break;
    std::memcpy(block + at, page, std::min<std::uint32_t>(kListPageSize, size - at));
  }
  support::unlock_handle(h);
  // The pages may go only after the copy. Their count must also drop to 0, because a positive
  // count takes precedence over the handle set below.
  shrink_list_pages(1, list);
  ListDescriptor& d = list_descriptor(list);
  d.store = h;
  d.allocated = size;
  return true;
}

}  // namespace

bool move_list_to_memory(int list) { return move_pages_to_memory(list, list_descriptor(list).allocated); }

// Callers clear the list when this returns false. Pages added before an allocation failed are not
// lost: the move to memory copies the contents and then frees old and new pages together.
bool grow_paged_list(int list, std::uint32_t size) {
  const std::uint32_t need = pages_for(size);
  if (need <= static_cast<std::uint32_t>(kMaxListPages)) {
    bool ok = true;
    while (ok && static_cast<std::uint32_t>(page_count(list)) < need) ok = try_add_page(list) == 0;
    if (ok) {
      list_descriptor(list).allocated = size;
      return transfer_list_page_map(list, true) == 0;
    }
  }
  // Too many pages, or no more to be had: the lines go to global memory, keeping what they hold.
  return move_pages_to_memory(list, size);
}

// Exchanges page ownership only. Handles, sizes and columns in the two descriptors are untouched,
// so they have to be exchanged separately for the lists to stay consistent.
void swap_list_page_maps(int list_a, int list_b) {
  std::swap(state().page_maps[slot(list_a)], state().page_maps[slot(list_b)]);
  const int a = page_count(list_a);
  set_page_count(list_a, page_count(list_b));
  set_page_count(list_b, a);
  transfer_list_page_map(list_a, true);
  transfer_list_page_map(list_b, true);
}

// ---- Store ----

void clear_list(int list, bool redefine) {
  if (!valid_list(list)) return;
  ListDescriptor& d = list_descriptor(list);
  if (d.store != 0) support::free_handle(d.store, true);
  if (page_count(list) > 0) shrink_list_pages(1, list);
  d.store = 0;
  d.allocated = 0;
  d.current_line = 0;
  d.line_count = 0;
  if (redefine) {
    d.column_count = 0;
    d.width = 0;
    d.maximum_lines = kMaxListLineCount;
    d.columns = {};
  }
}

bool reserve_list_lines(int list, int n) {
  ListDescriptor& d = list_descriptor(list);
  const std::uint32_t w = d.width;
  const std::uint32_t lines = static_cast<std::uint32_t>(std::max(n, 0));
  if (!has_store(list)) {
    const std::uint32_t size = (lines + 5) * w;
    if (!init_paged_list(list, size)) {
      // A failed attempt may leave pages behind, and a positive page count would make line access
      // ignore the block allocated next.
      if (page_count(list) > 0) shrink_list_pages(1, list);
      const Handle h = support::alloc_handle(-static_cast<std::int32_t>(std::max<std::uint32_t>(size, 1)));
      if (h == 0) {
        clear_list(list, false);
        return false;
      }
      d.store = h;
    }
    d.allocated = size;
    return true;
  }
  if (d.allocated < (lines + 1) * w) {
    const std::uint32_t size = (lines + 1) * w + 5 * w;
    if (page_count(list) > 0) {
      if (!grow_paged_list(list, size)) {
        clear_list(list, false);
        return false;
      }
    } else {
      if (support::realloc_handle(d.store, -static_cast<std::int32_t>(size)) == 0) {
        clear_list(list, false);
        return false;
      }
    }
    d.allocated = size;
  }
  return true;
}

// Only an existing memory block is fitted exactly, up or down: n = 10 at width 40 gives 440 bytes.
// Pages just grow when too small, and a missing store comes from reserve_list_lines with its spare
// lines.
bool resize_list_exactly(int list, int n) {
  ListDescriptor& d = list_descriptor(list);
  const std::uint32_t size = static_cast<std::uint32_t>(n + 1) * d.width;
  bool ok = true;
  if (!has_store(list)) {
    ok = reserve_list_lines(list, n);
  } else if (page_count(list) > 0) {
    if (size > d.allocated) ok = grow_paged_list(list, size);
  } else {
    ok = support::realloc_handle(d.store, -static_cast<std::int32_t>(std::max<std::uint32_t>(size, 1))) != 0;
    if (ok) d.allocated = size;
  }
  if (!ok) clear_list(list, false);
  return ok;
}

std::uint8_t* get_list_line_address(int list, int n) {
  if (!valid_list(list) || n < 0) return nullptr;
  const ListDescriptor& d = list_descriptor(list);
  const std::uint32_t w = d.width;
  // The product is formed in 64 bits so that a huge n fails the bound below and doesn't wrap round
  // to a valid offset.
  const std::uint64_t at = static_cast<std::uint64_t>(n) * w;
  if (at + w > d.allocated) return nullptr;
  if (page_count(list) > 0) return map_store_bytes(list, static_cast<std::uint32_t>(at), std::max<std::uint32_t>(w, 1));
  if (d.store == 0) return nullptr;
  // Blocks move only when resized, so the address holds until the store next grows.
  std::uint8_t* base = support::lock_handle(d.store);
  support::unlock_handle(d.store);
  return base == nullptr ? nullptr : base + at;
}

std::uint8_t* get_current_list_line(int n) {
  std::uint8_t* line = get_list_line_address(current_list(), n);
  if (line == nullptr) {
    clear_list(current_list(), false);
    report_procedure_error(texts::kTextListMemory);
  }
  return line;
}

bool read_list_line(int list, int n, std::span<std::uint8_t> out) {
  const std::uint8_t* line = get_list_line_address(list, n);
  if (line == nullptr) return false;
  // Copies the shorter of buffer and line, leaving the rest of a longer buffer unchanged. The test
  // for 0 keeps memcpy from being given the possibly null pointer of an empty span.
  if (const std::size_t bytes = std::min<std::size_t>(out.size(), width_of(list)); bytes > 0) std::memcpy(out.data(), line, bytes);
  return true;
}

bool write_list_line(int list, int n, std::span<const std::uint8_t> in) {
  std::uint8_t* line = get_list_line_address(list, n);
  if (line == nullptr) return false;
  if (const std::size_t bytes = std::min<std::size_t>(in.size(), width_of(list)); bytes > 0) std::memcpy(line, in.data(), bytes);
  return true;
}

// Moves line n into the column fields, one at a time through the working value. Column offsets and
// lengths must fit inside the width, since each subspan is cut from a buffer of exactly that size.
void load_list_line(int list, int n) {
  if (!valid_list(list)) return;
  const ListDescriptor& d = list_descriptor(list);
  bool present = n >= 1 && n <= d.line_count;
  if (n == kScratchListLine) {
    n = 0;
    present = has_store(list);
  }
  std::vector<std::uint8_t> line;
  if (present) {
    line.resize(d.width);
    // The line is copied out first, because a mapped address holds only until the next mapping and
    // the field calls follow.
    present = read_list_line(list, n, line);
  }
  calc::WorkingValue& wv = calc::working_value();
  for (int c = 0; c < d.column_count; ++c) {
    const ListColumn& col = d.columns[static_cast<std::size_t>(c)];
    if (!present) {
      calc::field_value(-calc::kWithBlock, col.file, col.field);
      continue;
    }
    // The working value must describe the column before its bytes are converted, and the
    // conversion must come before the field is set from it.
    wv.descriptor.type = col.type;
    wv.descriptor.decimals = col.decimals;
    wv.descriptor.length = col.length;
    calc::field_to_value(nullptr, 0, std::span<std::uint8_t>(line).subspan(col.offset, col.length), col.type,
                         col.decimals, true, true);
    calc::field_value(-calc::kRawBytes, col.file, col.field);
  }
}

void store_list_line(int list, int n) {
  if (!valid_list(list)) return;
  if (n == kScratchListLine) {
    // The scratch line may be used before the list has any lines, so its store is created on
    // demand. Other numbers must already be counted; anything else is ignored.
    if (!has_store(list) && !reserve_list_lines(list, 0)) return;
    n = 0;
  } else if (n < 1 || n > list_descriptor(list).line_count) {
    return;
  }
  const ListDescriptor& d = list_descriptor(list);
  // Starting from zeros gives defined contents to bytes that no column covers.
  std::vector<std::uint8_t> line(d.width, 0);
  for (int c = 0; c < d.column_count; ++c) {
    const ListColumn& col = d.columns[static_cast<std::size_t>(c)];
    calc::field_value(calc::kRawBytes, col.file, col.field);
    calc::field_to_value(nullptr, 0, std::span<std::uint8_t>(line).subspan(col.offset, col.length), col.type,
                         col.decimals, false, true);
  }
  write_list_line(list, n, line);
}

bool append_list_line() {
  const int list = current_list();
  ListDescriptor& d = list_descriptor(list);
  if (d.line_count >= d.maximum_lines) return false;
  // Reserving comes before the count rises, because a failed reservation clears the list and sets
  // the count to 0.
  if (!reserve_list_lines(list, d.line_count + 1)) {
    report_procedure_error(texts::kTextListMemory);
    return false;
  }
  ++d.line_count;
  store_list_line(list, d.line_count);
  return true;
}

// Does not check the list number or change line_count; a line outside the store is left alone, as
// write_list_line then fails.
void clear_list_line_values(int list, int n) {
  const ListDescriptor& d = list_descriptor(list);
  std::vector<std::uint8_t> line(d.width, 0);
  for (int c = 0; c < d.column_count; ++c) {
    const ListColumn& col = d.columns[static_cast<std::size_t>(c)];
    datafile::highest_key_value(col.type, std::span<std::uint8_t>(line).subspan(col.offset, col.length));
  }
  write_list_line(list, n, line);
}

// ---- What the calculation language sees ----

namespace {

// The value of a column of `line` as the evaluator reads a field of its type.
calc::Operand column_operand(const ListColumn& col, std::span<std::uint8_t> bytes) {
  calc::WorkingValue& wv = calc::working_value();
  wv.descriptor.type = col.type;
  wv.descriptor.decimals = col.decimals;
  wv.descriptor.length = col.length;
  wv.descriptor.zero_shows_empty = 0;
  calc::field_to_value(nullptr, 0, bytes, col.type, col.decimals, true, false);
  calc::Operand o;
  if (support::field_type_in_class(col.type, 0)) {
    o = calc::Operand::of_text(wv.full_text());
  } else if (support::field_type_in_class(col.type, 4)) {
    o = calc::Operand::number(calc::limit_real(wv.real), col.decimals);
  } else {
    calc::text_to_value(1);
    // The text is taken before the number conversion works on the same working value.
    o.text = wv.full_text();
    calc::value_number_conversion(1);
    o.kind = calc::OperandKind::kBoth;
    o.real = calc::limit_real(wv.real);
    o.decimals = wv.number_decimals;
  }
  return o;
}

// False means an invalid list or no matching column. If two columns have the same field, the first
// one answers.
bool read_list_cell(const calc::ListContext& context, calc::FieldRef ref, calc::Operand& out) {
  if (!valid_list(context.list)) return false;
  const ListDescriptor& d = list_descriptor(context.list);
  if (ref.file == calc::kSpecialFile) {
    switch (ref.field) {
      case calc::kListLine: out = calc::Operand::number(context.line, 0); return true;
      case calc::kListMaximum: out = calc::Operand::number(d.maximum_lines, 0); return true;
      case calc::kListCount: out = calc::Operand::number(d.line_count, 0); return true;
      // Other fields of the special file go on to the column search, since a column can be bound
      // to one of them.
      default: break;
    }
  }
  for (int c = 0; c < d.column_count; ++c) {
    const ListColumn& col = d.columns[static_cast<std::size_t>(c)];
    if (col.file != ref.file || col.field != ref.field) continue;
    std::vector<std::uint8_t> line(d.width, 0);
    if (context.line < 1 || context.line > d.line_count || !read_list_line(context.list, context.line, line)) {
      datafile::highest_key_value(col.type, std::span<std::uint8_t>(line).subspan(col.offset, col.length));
    }
    out = column_operand(col, std::span<std::uint8_t>(line).subspan(col.offset, col.length));
    return true;
  }
  return false;
}

}  // namespace

void install_list_handlers_of_commands();  // list_commands.cpp

bool list_cell_value(int list, int line, calc::FieldRef column, calc::Operand& out) {
  return read_list_cell(calc::ListContext{list, line}, column, out);
}

namespace {
// The accessors need this test because list_descriptor would answer an invalid number with the
// data of list 1.
bool names_a_list(int list) { return list >= 1 && list <= kListTotal; }
}  // namespace

int ProcedureListAccess::current_list() { return proc::current_list(); }
int ProcedureListAccess::line_count(int list) { return names_a_list(list) ? int{list_descriptor(list).line_count} : 0; }
int ProcedureListAccess::current_line(int list) {
  return names_a_list(list) ? int{list_descriptor(list).current_line} : 0;
}
// The line is not compared with line_count; load_list_line treats a number past the end as absent.
void ProcedureListAccess::set_current_line(int list, int line) {
  if (names_a_list(list)) list_descriptor(list).current_line = static_cast<std::uint16_t>(line);
}
int ProcedureListAccess::maximum_lines(int list) {
  return names_a_list(list) ? int{list_descriptor(list).maximum_lines} : 0;
}
// Clamping precedes the narrowing to 16 bits: 70000 becomes 30000 and not 4464. A maximum below
// the present count removes no lines; it just makes append_list_line refuse more.
void ProcedureListAccess::set_maximum_lines(int list, int lines) {
  if (names_a_list(list))
    list_descriptor(list).maximum_lines = static_cast<std::uint16_t>(std::clamp(lines, 1, kMaxListLineCount));
}
bool ProcedureListAccess::cell(int list, int line, calc::FieldRef column, calc::Operand& out) {
  return read_list_cell(calc::ListContext{list, line}, column, out);
}

void install_list_handlers() {
  install_list_handlers_of_commands();
}

// Stores are released before the state is replaced, since the handles and page maps needed for
// that are in it. Afterwards expanded-memory access is off until it is set again, while the page
// holding the shared maps stays allocated.
void reset_lists_state() {
  ListsState& s = state();
  for (int list = 1; list <= kListTotal; ++list) {
    ListDescriptor& d = s.lists[slot(list)];
    // The handle is tested first, so one that global memory no longer knows is dropped without
    // being freed.
    if (d.store != 0 && platform::global_valid(d.store)) support::free_handle(d.store, true);
    // Pages of a manager that has gone away are simply forgotten.
    if (page_count(list) > 0 && support::ems_present()) shrink_list_pages(1, list);
    set_page_count(list, 0);
  }
  s = ListsState{};
}

}  // namespace z5::proc
