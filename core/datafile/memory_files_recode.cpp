/*
 * Re-encodes, in place, the text in the current records of memory-only files when the character
 * map or national order changes. It walks files and fields, narrows each affected field to its
 * text bytes and replaces them one at a time, so lengths never change. The installed callback
 * passes the request with both old and new tables.
 */
#include "core/datafile/memory_files_recode.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "core/datafile/control_block.h"
#include "core/datafile/file_header.h"
#include "core/datafile/record_buffer.h"
#include "core/datafile/state.h"

namespace z5::datafile {
namespace {

namespace ap = z5::appfile;

// Field-type codes of the file format.
constexpr int kCharacterType = 0;
constexpr int kNationalType = 5;
constexpr int kLongCharacterType = 8;
constexpr int kLongNationalType = 13;

void recode_bytes(std::span<std::uint8_t> bytes, bool national, const ap::RecodeRequest& r) {
  for (std::uint8_t& b : bytes) {
    if (national) {
      // A National byte is a rank in the order; the character it ranks keeps its place.
      b = ap::stored_code(r.new_order, r.old_order[b]);
    } else {
      // Goes through the shown character: the old map gives it, then the new map is searched for
      // its code. With mapping off on either side, that half is skipped because stored and shown
      // bytes are the same.
      const std::uint8_t shown = r.old_mapping_off ? b : r.old_map[b];
      b = r.new_mapping_off ? shown : ap::stored_code(r.new_map, shown);
    }
  }
}

}  // namespace

void recode_memory_files(const ap::RecodeRequest& r) {
  if (!r.order_changed && !r.text_changed) return;
  for (int f = 1; f <= kMaxFileNumber; ++f) {
    FileEntry& e = file_entry(f);
    // Without a control block there is no record buffer to convert.
    if (e.format_block == 0 || e.mode != kModeMemoryOnly || !e.control_block) continue;
    FileControlBlock& cb = *e.control_block;
    const FileFormatInfo info = load_file_format_info(f);
    // Field j is looked up in both the control block and the format, so the shorter list sets the
    // limit.
    const int fields = std::min<int>(cb.field_count, static_cast<int>(info.fields.size()));
    for (int j = 1; j <= fields; ++j) {
      const int type = info.fields[static_cast<std::size_t>(j - 1)].type;
      const bool national = type == kNationalType || type == kLongNationalType;
      const bool text = type == kCharacterType || type == kLongCharacterType;
      // Each kind of field follows its own flag; recoding one whose tables did not change is
      // skipped.
      if (!(national && r.order_changed) && !(text && r.text_changed)) continue;
      std::span<std::uint8_t> bytes = locate_record_field(cb, j).data;
      // A fixed field's text ends at its first zero byte; the zeros after it stay zeros.
      if (!cb.field(j).variable) bytes = bytes.first(static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), 0) - bytes.begin()));
      recode_bytes(bytes, national, r);
    }
  }
}

void install_memory_file_recoder() {
  ap::set_memory_recoder(ap::RecoderSlot::kMemoryFiles, [](const ap::RecodeRequest& r) { recode_memory_files(r); });
}

}  // namespace z5::datafile
