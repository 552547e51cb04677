// Reorganising data files (see datafile_reorganize.h).
#include "tools/datafile_reorganize.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "core/datafile/btree.h"
#include "core/datafile/control_block.h"
#include "core/datafile/data_pointer.h"
#include "core/datafile/file_header.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_buffer.h"
#include "core/datafile/record_chains.h"
#include "core/datafile/record_chunks.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/upcalls.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/working_value.h"
#include "resources/text_names.h"

namespace z5::tools {

namespace df = z5::datafile;
namespace sp = z5::support;

namespace {

// Steps are handed on in tens, and the rest when the counter goes away: 25 steps give the callback
// 10, 10 and then 5.
constexpr int kProgressEvery = 10;
constexpr std::uint8_t kPictureType = 14;

// The callback is held by reference, so it must outlive this object; an empty one is allowed and
// simply receives nothing. A copy would report the same pending steps twice, hence the deleted
// copy operations.
class Progress {
 public:
  explicit Progress(const RebuildProgress& report) : report_(report) {}
  void step() {
    if (++pending_ >= kProgressEvery) flush();
  }
  ~Progress() { flush(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  void flush() {
    if (pending_ > 0 && report_) report_(pending_);
    pending_ = 0;
  }
  const RebuildProgress& report_;
  std::int32_t pending_ = 0;
};

// Types 8 and 13 are in both text groups: a conversion treats them as texts, while their length is
// compared by a milder rule than that of the fixed texts.
bool text_type(int t) { return t == 0 || t == 5 || t == 8 || t == 13; }
bool number_type(int t) { return t == 1 || t == 9 || t == 10 || t == 12; }
bool long_text_type(int t) { return t == 8 || t == 13; }

// How each field and connection of the new definition is filled from a stored record.
//   code > 0   that many bytes copied from the stored field
//   0          the field keeps the value of an empty record
//   -3, -4     the value carried as a text, as a number
//   -5         between a picture and another type (the field is left empty)
//   -14        a picture passed through
struct Plan {
  // Differences that change the stored bytes raise this to the records level at once. The lesser
  // levels are settled at the end of the comparison, and only if nothing raised it.
  int level = kReorganizeNothing;
  std::vector<int> codes;                       // field j at [j - 1]
  // Connection index i has its four bytes at 4 * i - 3, so index 2 lies at byte 5 and index 3 at
  // byte 9. Byte 0 holds the generation, which leaves 0 free to mean "none".
  std::array<int, df::kMaxIndexes + 1> from{};  // connection index i: its bytes in the stored record, 0 none
};

// The parts of a field that the comparison looks at; two definitions with equal shapes at a number
// share the same stored form there.
struct FieldShape {
  int type = -1;
  int length = 0;
  int decimals = 0;
};

// A field beyond the definition's count gets length 0 and a type no real field has. Type 4 also
// counts as length 0, so adding or removing such a field never makes the records need converting.
FieldShape shape_of(const df::FileControlBlock& cb, int j, int missing_type) {
  if (j > cb.field_count) return {missing_type, 0, 0};
  const df::FieldEntry& f = cb.field(j);
  return {f.type, f.type == 4 ? 0 : f.length, f.subtype};
}

// The comparison of the stored definition with the new one.
Plan compare_definitions(const df::FileControlBlock& old, const df::FileControlBlock& now) {
  Plan p;
  // Set for differences that the header alone can take up, with the records and index entries left
  // as they are.
  bool minor = false;
  bool indexes_changed = false;
  // The header written at the end is always of the chunked layout, so a chained file has its
  // records moved whatever else is equal.
  if (old.layout == df::RecordLayout::chained) p.level = kReorganizeRecords;
  if (old.connection_count != now.connection_count) p.level = kReorganizeRecords;
  // Index 1, over the sequence numbers, is not compared. Connection indexes follow from 2 to the
  // connection count plus 1, and the field indexes come after them.
  for (int i = 2; i <= std::max(old.index_count, now.index_count); ++i) {
    bool kept = false;
    if (i > now.index_count) {
      if (i <= old.connection_count + 1) p.level = kReorganizeRecords;
    } else if (i <= now.connection_count + 1) {
      int j = 0;
      // A connection is recognised by the file it leads to, not by its number. If old index 3 is
      // now index 2, j becomes 3, the records must be converted because the bytes move, and
      // from[2] is 9. With no match from[i] stays 0 and the new connection starts out as zero
      // bytes.
      for (int k = 2; k <= old.connection_count + 1; ++k)
        if (old.index(k).field_or_slot == now.index(i).field_or_slot) j = k;
      kept = j == i;
      if (!kept) p.level = kReorganizeRecords;
      if (j > 0) p.from[static_cast<std::size_t>(i)] = 4 * j - 3;
    } else {
      // A field index survives only under the same number, on the same field number and with the
      // same entry size. Otherwise its tree does not fit the new definition, though the records
      // can stay.
      kept = i > old.connection_count + 1 && i <= old.index_count && old.index(i).field_or_slot == now.index(i).field_or_slot &&
             old.index(i).entry_size == now.index(i).entry_size;
    }
    if (!kept) indexes_changed = true;
  }
  p.codes.assign(static_cast<std::size_t>(now.field_count), 0);
  // Fields are matched by number alone, so one inserted in the middle is compared with whatever
  // stood at that number before, and so are those after it.
  for (int j = 1; j <= std::max(old.field_count, now.field_count); ++j) {
    bool same = true;
    const FieldShape n = shape_of(now, j, -1);
    const FieldShape o = shape_of(old, j, -2);
    // The code for an unchanged field, needed even then because another field may force every
    // record to be converted. Long texts and pictures go through the working value instead of a
    // plain byte copy.
    int code = long_text_type(n.type) ? -3 : n.type == kPictureType ? -14 : n.length;
    // Here at least one side stores no bytes, so there is nothing to carry. A new field of length
    // 20 against none makes the records level necessary and keeps code 0, the empty value.
    if (n.length == 0 || o.length == 0) {
      if (n.length != o.length) same = false;
      else if (n.type != o.type) minor = true;
      code = 0;
    } else if (n.type != o.type) {
      // The text test comes first, so a change between a picture and a text is carried as a text;
      // -5 is left for a picture against the remaining types.
      code = text_type(n.type) || text_type(o.type) ? -3 : (n.type == kPictureType || o.type == kPictureType) ? -5 : -4;
      same = false;
    } else if (number_type(n.type) && n.decimals != o.decimals) {
      // Other decimals change the stored form of a number, except for type 9, where the header is
      // enough. The code is set for type 9 too, for the case that the records are converted for
      // another reason.
      code = -4;
      if (n.type == 9) minor = true;
      else same = false;
    } else if (n.type == 11 && n.decimals != o.decimals) {
      minor = true;
    } else if (n.type == kPictureType) {
    } else if (n.length != o.length) {
      // For a long text a new length needs no change to the stored records. Other fields copy the
      // shorter of the two lengths: from 20 to 12, or from 12 to 20, 12 bytes are taken, and a
      // longer target keeps its empty-record bytes behind them.
      if (long_text_type(n.type)) {
        minor = true;
      } else {
        same = false;
        code = std::min(n.length, o.length);
      }
    }
    if (!same) {
      p.level = kReorganizeRecords;
      if (j <= now.field_count && now.field(j).index > 1) indexes_changed = true;
    }
    if (j <= now.field_count) p.codes[static_cast<std::size_t>(j - 1)] = code;
  }
  // The strongest need wins: records before indexes, indexes before the header. Converting records
  // includes rebuilding the indexes, so the weaker findings are covered.
  if (p.level == kReorganizeNothing) p.level = indexes_changed ? kReorganizeIndexes : minor ? kReorganizeHeader : kReorganizeNothing;
  return p;
}

// The stored header of `file`, when its first block can be read and carries the file's slot.
std::unique_ptr<df::FileControlBlock> stored_definition(int file, df::FileHeaderImage& image) {
  // Each test guards the next: the pointer must be set, its block handed out and inside the
  // segment's real file, before the block is looked at and the full header read. Any failure gives
  // null, which the callers take as "cannot be judged", not as "needs everything".
  const df::FileEntry& e = df::file_entry(file);
  if (e.format_block == 0 || e.data_file_slot == 0 || e.header.empty()) return nullptr;
  const df::DataLocation first{0, e.header.segment, e.header.block};
  if (!df::is_handed_out_block(df::data_file_header(), first)) return nullptr;
  const auto handle = sp::slot_handle(e.header.segment);
  if (handle <= 0 || static_cast<std::int64_t>(e.header.block) >= sp::file_size(handle) / sp::kBlockSize) return nullptr;
  {
    int buffer = 0;
    const auto b = sp::peek_block(e.header.segment, static_cast<std::int32_t>(e.header.block), buffer);
    // The offset of a header pointer holds the record layout, not a position in the block, as
    // replace_header stores it; it must agree with the layout byte in the header itself.
    if (b[df::kFhSlot] != e.data_file_slot || b[df::kFhLayout] != e.header.offset) return nullptr;
  }
  df::read_file_header(file, image);
  return df::control_block_from_header(image);
}

std::unique_ptr<df::FileControlBlock> new_definition(int file, df::FileHeaderImage& image) {
  // The definition goes through a header image and is decoded just like a stored one, so both
  // sides of the comparison have the same form. The image stays with the caller and later becomes
  // the written header.
  df::build_file_header_image(file, image);
  return df::control_block_from_header(image);
}

// ---- One record ----

void empty_record(df::FileControlBlock& cb) {
  // Zero bytes are the empty value of the fixed fields except types 1 and 10, which get the value
  // from highest_key_value. The length is set to the minimum before the variable fields are
  // placed, since none of them has content yet.
  auto rec = cb.record();
  std::fill(rec.begin(), rec.end(), std::uint8_t{0});
  cb.record_length = cb.minimum_length;
  for (const df::FieldEntry& f : cb.fields) {
    if (f.variable || (f.type != 1 && f.type != 10)) continue;
    df::highest_key_value(f.type, rec.subspan(f.offset, f.length));
  }
  df::place_variable_fields(cb);
}

// Whether the variable-length fields of the record read into `cb` lie inside it.
bool variable_fields_fit(df::FileControlBlock& cb) {
  // Walks the variable fields by their length prefixes, which stand one after another from
  // variable_start. Each prefix is checked to lie inside the record before it is read, and each
  // content before the walk goes on.
  const auto rec = cb.record();
  std::size_t at = cb.variable_start;
  for (const df::FieldEntry& f : cb.fields) {
    if (!f.variable) continue;
    if (at >= cb.record_length) return false;
    std::size_t length = rec[at];
    std::size_t prefix = 1;
    if (length == df::kLongPrefixMark) {
      if (at + 3 > cb.record_length) return false;
      // After the mark the length follows in two bytes, high byte first: 1 and 44 give 300, so the
      // next field starts 303 bytes further on.
      length = static_cast<std::size_t>(rec[at + 1]) << 8 | rec[at + 2];
      prefix = 3;
    }
    at += prefix + length;
    // Ending exactly at the record length is right for the last field; a further variable field
    // would then fail the test at the top, as even an empty one needs its prefix byte.
    if (at > cb.record_length) return false;
  }
  return true;
}

std::span<std::uint8_t> fixed_place(df::FileControlBlock& cb, int j) {
  // A variable field has no fixed bytes to hand out. With an empty span the byte copy in
  // convert_record takes nothing, and carry_value passes it on along with the control block and
  // field number.
  if (cb.field(j).variable) return {};
  return df::locate_record_field(cb, j).data;
}

void carry_value(df::FileControlBlock& old, df::FileControlBlock& now, int j, int code) {
  // The value travels through the one shared working value: loaded under the old field's
  // descriptor, brought to a common form, then given the new field's descriptor and stored. The
  // descriptor must change between the two conversions, because each works for the field it
  // describes. Code -14 skips both conversions.
  calc::WorkingValue& wv = calc::working_value();
  const df::FieldEntry& of = old.field(j);
  wv.descriptor = calc::ValueDescriptor{};
  wv.descriptor.type = of.type;
  wv.descriptor.decimals = of.subtype;
  wv.descriptor.length = of.length;
  calc::field_to_value(&old, j, fixed_place(old, j), of.type, of.subtype, true, false);
  if (code == -3) calc::text_to_value(1);
  else if (code == -4) calc::value_number_conversion(1);
  else if (code == -5 && of.type != kPictureType) sp::clear_text_block();
  const df::FieldEntry& nf = now.field(j);
  wv.descriptor = calc::ValueDescriptor{};
  wv.descriptor.type = nf.type;
  wv.descriptor.decimals = nf.subtype;
  wv.descriptor.length = nf.length;
  if (code == -3) {
    calc::text_to_value(0);
  } else if (code == -4) {
    calc::value_number_conversion(0);
  } else if (code == -5 && nf.type != kPictureType) {
    // A picture has nothing to give to a type that is not text, so an empty text is converted in
    // its place.
    wv.text.clear();
    calc::text_to_value(0);
  }
  calc::field_to_value(&now, j, fixed_place(now, j), nf.type, nf.subtype, false, false);
}

// The stored record in `old` converted into the record buffer of `now`.
void convert_record(df::FileControlBlock& old, df::FileControlBlock& now, const Plan& plan) {
  // Everything the plan leaves out, and the tail of every field that grew, keeps the values set
  // here, so this must come before any copying.
  empty_record(now);
  {
    auto rec = now.record();
    const auto from = old.record();
    rec[0] = now.generation;
    // Bytes 1 to 4 are the sequence number. It goes over unchanged, so a converted record keeps
    // its identity and its place in index 1.
    std::copy_n(from.begin() + 1, 4, rec.begin() + 1);
    for (int i = 2; i <= now.connection_count + 1; ++i) {
      const int at = plan.from[static_cast<std::size_t>(i)];
      if (at > 0) std::copy_n(from.begin() + at, 4, rec.begin() + (4 * i - 3));
    }
  }
  for (int j = 1; j <= now.field_count; ++j) {
    const int code = plan.codes[static_cast<std::size_t>(j - 1)];
    if (code > 0) {
      const auto source = fixed_place(old, j);
      const auto target = fixed_place(now, j);
      // The code is only an upper limit; the real places on both sides bound the copy as well.
      const std::size_t n = std::min({static_cast<std::size_t>(code), source.size(), target.size()});
      std::copy_n(source.begin(), n, target.begin());
    } else if (code < 0) {
      carry_value(old, now, j, code);
    }
  }
  now.record()[0] = now.generation;
}

// ---- Walking the stored records ----

bool block_on_file(int segment, std::int64_t block) {
  // Segments count from 1 and blocks from 0. The block must lie below both the size noted in the
  // data file header and the real length of the segment's file, which may be shorter: with 40
  // noted and 30 present, block 30 is refused.
  if (segment < 1 || segment > df::kSegmentCount || block < 0) return false;
  const auto handle = sp::slot_handle(segment);
  if (handle <= 0) return false;
  return block < df::data_file_header().size_of(segment) && block < sp::file_size(handle) / sp::kBlockSize;
}

// The first chunks of the records of `slot`, block by block.
std::vector<df::DataLocation> record_firsts(std::uint8_t slot, RebuildCounts& counts) {
  // All places are collected before the caller changes any record, so chunks that a rewrite or
  // delete adds or moves cannot disturb the walk or be met as records again.
  std::vector<df::DataLocation> out;
  const df::DataFileHeader h = df::data_file_header();
  for (int s = 1; s <= df::kSegmentCount; ++s) {
    // Blocks from the never-used mark on have held nothing yet and are not looked at.
    const std::int32_t end = std::min(h.size_of(s), h.never_used_of(s));
    for (std::int32_t block = 0; block < end; ++block) {
      if (!block_on_file(s, block)) {
        ++counts.bad_blocks;
        continue;
      }
      int buffer = 0;
      const auto b = sp::peek_block(s, block, buffer);
      if (b[df::kOwnerByte] != df::kOwnerRecordBlock) continue;
      int used = 0;
      int count = 0;
      // The loop below relies on the length bytes in the block, so a block that fails is counted
      // and left out whole.
      if (!df::validate_record_block_bytes(b, false, used, count)) {
        ++counts.bad_blocks;
        continue;
      }
      // Chunks start at byte 2, and their length byte counts pairs of bytes: 15 means 30 bytes to
      // the next chunk.
      std::size_t pos = 2;
      for (int m = 0; m < count; ++m) {
        const std::size_t len = static_cast<std::size_t>(b[pos]) * 2;
        // The top bit is ignored. The first-chunk mark must be there along with the slot, so
        // continuation chunks of the same file are not taken for records.
        if ((b[pos + 1] & 0x7F) == (df::kChunkFirst | slot)) {
          // The offset of such a place is the chunk's number in its block, not a byte position:
          // the third chunk has offset 2.
          out.push_back(df::DataLocation{static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(s), static_cast<std::uint32_t>(block)});
        }
        pos += len;
      }
    }
  }
  return out;
}

// A block of the record chain of `slot`, or null when it cannot be read or is not one.
bool chain_block(std::uint8_t slot, const df::DataLocation& at, std::array<std::uint8_t, sp::kBlockSize>& out) {
  // On failure `out` is untouched. On success it holds a copy, so the walk does not depend on the
  // buffer staying as it is while records are converted.
  if (!block_on_file(at.segment, at.block)) return false;
  int buffer = 0;
  const auto b = sp::peek_block(at.segment, static_cast<std::int32_t>(at.block), buffer);
  if (b[df::kOwnerByte] != slot || b[df::kKindByte] != df::kKindRecordChain) return false;
  std::copy(b.begin(), b.end(), out.begin());
  return true;
}

// The live records of a file of the chained layout, each handed to `take` in the record buffer
// of `old`; the chain's blocks are listed in `blocks`. The walk stops at the append position,
// at a block that is not the file's, or at a block met twice.
void walk_chain(df::FileControlBlock& old, std::uint8_t slot, std::vector<df::DataLocation>& blocks, ReorganizeCounts& counts,
                const std::function<void()>& take) {
  // Records here all have one length and are packed without regard to block ends, so a record may
  // begin in one block and end in the next. The first pointer's offset tells where the first
  // record starts.
  df::DataLocation at = old.first_record_block;
  std::array<std::uint8_t, sp::kBlockSize> b{};
  std::set<std::pair<int, std::uint32_t>> seen;
  if (at.empty() || !chain_block(slot, {0, at.segment, at.block}, b)) return;
  seen.insert({at.segment, at.block});
  blocks.push_back({0, at.segment, at.block});
  const std::size_t length = old.record_length;
  const df::DataLocation end = old.append_position;
  auto rec = old.record();
  for (;;) {
    if (at.segment == end.segment && at.block == end.block && at.offset == end.offset) return;
    std::size_t got = 0;
    std::size_t offset = at.offset;
    while (got < length) {
      if (offset >= df::kChainDataBytes) {
        const df::DataLocation next = df::load_data_pointer(b, df::kChainDataBytes);
        // The block is noted as seen before it is read, which ends a chain that leads back into
        // itself. A record already begun is then incomplete and counted as damaged; between two
        // records the walk just ends.
        if (next.empty() || !seen.insert({next.segment, next.block}).second || !chain_block(slot, {0, next.segment, next.block}, b)) {
          if (got > 0) ++counts.damaged;
          return;
        }
        blocks.push_back({0, next.segment, next.block});
        // The position moves to the new block even in the middle of a record. If 40 bytes of a
        // 100-byte record came from the last block, 60 come from this one and the next record
        // starts at offset 60 here.
        at = df::DataLocation{0, next.segment, next.block};
        offset = 0;
      }
      if (got == 0) at.offset = static_cast<std::uint16_t>(offset);
      // The append position is tested again because it may name the start of this block, while the
      // test before the record saw the end of the previous one.
      if (got == 0 && at.segment == end.segment && at.block == end.block && at.offset == end.offset) return;
      const std::size_t n = std::min(df::kChainDataBytes - offset, length - got);
      std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(offset), n, rec.begin() + static_cast<std::ptrdiff_t>(got));
      got += n;
      offset += n;
    }
    // Byte 0 tells the state of the record. Deleted ones are passed over in silence, any other
    // mark is counted, and the walk goes on either way since the length is fixed.
    if (rec[0] == df::kLiveRecordMark) take();
    else if (rec[0] != df::kDeletedRecordMark) ++counts.damaged;
    at.offset = static_cast<std::uint16_t>(offset);
  }
}

// ---- The header ----

// Writes `image` (image form) as a new header of `file` and makes it the slot's header; the
// old header's blocks are given back.
void replace_header(int file, df::FileHeaderImage image) {
  df::FileEntry& e = df::file_entry(file);
  const std::uint8_t slot = e.data_file_slot;
  const int blocks = df::header_block_count(image[df::kFhIndexCount], image[df::kFhFieldCount]);
  // The image came by value, so the caller's copy keeps its unpacked form.
  df::pack_field_descriptors(image);
  std::vector<df::DataLocation> taken;
  // All blocks are taken before the first is written, because each one stores the place of its
  // successor. If the data files are full, the fatal error undoes the whole run.
  for (int k = 0; k < blocks; ++k) {
    df::DataLocation at;
    if (!df::allocate_data_block(at)) sp::fatal_error(texts::kTextDataFilesFull);
    taken.push_back(at);
  }
  for (std::size_t k = 0; k < taken.size(); ++k) {
    int buffer = 0;
    auto b = sp::get_block(taken[k].segment, static_cast<std::int32_t>(taken[k].block), buffer);
    std::fill(b.begin(), b.end(), std::uint8_t{0});
    const std::size_t from = df::kFileHeaderPieceSize * k;
    // The last piece may be shorter than a full one; the rest of its block stays zero.
    const std::size_t n = std::min(df::kFileHeaderPieceSize, df::kFileHeaderImageSize - from);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(from), n, b.begin());
    df::store_data_pointer(b, df::kFhChainLink, k + 1 < taken.size() ? taken[k + 1] : df::DataLocation{});
    b[df::kOwnerByte] = slot;
    b[df::kKindByte] = df::kKindFileHeader;
    sp::mark_block_dirty(buffer);
  }
  // The old header's blocks: one for the chained layout, a chain of up to five otherwise.
  df::DataLocation old{0, e.header.segment, e.header.block};
  const bool chained = e.header.offset == 0;
  // The count limits the walk, so links that form a ring cannot keep it going. It also stops at a
  // block that is not a header block of this file, which is then not given back.
  for (int k = 0; k < df::kMaxFileHeaderBlocks && !old.empty() && block_on_file(old.segment, old.block); ++k) {
    df::DataLocation next;
    {
      int buffer = 0;
      const auto b = sp::peek_block(old.segment, static_cast<std::int32_t>(old.block), buffer);
      if (!chained && (b[df::kOwnerByte] != slot || b[df::kKindByte] != df::kKindFileHeader)) break;
      if (!chained) next = df::load_data_pointer(b, df::kFhChainLink);
    }
    // The link to the next block was read above, while this one still belonged to the file; after
    // the release its contents can no longer be relied on.
    df::release_data_block(old.segment, static_cast<std::int32_t>(old.block));
    if (chained) break;
    old = df::DataLocation{0, next.segment, next.block};
  }
  df::DataLocation first = taken.front();
  first.offset = static_cast<std::uint16_t>(df::RecordLayout::chunked);
  df::store_file_header_pointer(slot, first);
  e.header = first;
  e.layout = df::RecordLayout::chunked;
  // The current record may have moved to another chunk or block, so its remembered place is
  // dropped.
  e.current = df::DataLocation{};
  df::write_data_file_header();
}

void put_root(df::FileHeaderImage& image, int index, const df::DataLocation& root) {
  // Index numbers start at 1, and the root pointer stands 4 bytes into the index's descriptor.
  df::store_data_pointer(image, df::kFhIndexDescriptors + df::kFhDescriptorSize * static_cast<std::size_t>(index - 1) + 4, root);
}

// ---- One file ----

int reorganize_one(int file, int asked, ReorganizeCounts& counts, const RebuildProgress& progress) {
  df::FileEntry& e = df::file_entry(file);
  if (e.mode > df::kModeReadOnly) return kReorganizeNothing;
  // A control block kept from earlier use describes the old header, so it is dropped before the
  // work and again after it.
  df::discard_file_control_block(file);
  df::FileHeaderImage old_image{};
  std::unique_ptr<df::FileControlBlock> old = stored_definition(file, old_image);
  if (!old) return kReorganizeNothing;
  df::FileHeaderImage image{};
  std::unique_ptr<df::FileControlBlock> now = new_definition(file, image);
  const Plan plan = compare_definitions(*old, *now);
  // The level asked for can only raise what the comparison found, never lower it.
  int level = std::max(asked, plan.level);
  // A chained file at the records level is already written anew in sequence order, which is what
  // optimizing would give it.
  if (level == kReorganizeOptimize && old->layout == df::RecordLayout::chained) level = kReorganizeRecords;
  if (level == kReorganizeNothing) return kReorganizeNothing;
  const std::uint8_t slot = e.data_file_slot;
  const int mode = e.mode;
  // The run writes to the file even if it was opened read-only; the earlier mode is put back at
  // the end.
  e.mode = df::kModeReadWrite;

  // The header: counters carried over, a new generation for converted records; only at level 1
  // do the indexes stay.
  const std::uint8_t generation =
      level >= kReorganizeRecords ? static_cast<std::uint8_t>(old->generation % 255 + 1) : old->generation;
  // Generations run from 1 to 255 and round again: 254 gives 255, and 255 gives 1, so 0 never
  // comes up. Byte 0 of each record must match the header's generation, which is how unconverted
  // records are told apart afterwards.
  image[df::kFhGeneration] = generation;
  // Carried over at every level, so new records do not get numbers that were already given out.
  df::put_be32(image, df::kFhLastSequence, old->last_sequence);
  // For the higher levels this is only a start: the free-block check after the header change
  // counts the file's blocks afresh.
  df::put_be32(image, df::kFhBlocksOwned, static_cast<std::uint32_t>(df::header_block_count(image[df::kFhIndexCount], image[df::kFhFieldCount])));
  if (level == kReorganizeHeader) {
    df::put_be32(image, df::kFhRecordCount, old->record_count);
    df::put_be32(image, df::kFhTotalBytes, old->total_bytes);
    df::put_be32(image, df::kFhLongestLength, std::max(old->longest_length, df::get_be32(image, df::kFhMinimumLength)));
    // The header's own blocks are counted among the file's blocks.
    const std::int64_t owned = static_cast<std::int64_t>(old->blocks_owned) -
                               df::header_block_count(old->index_count, old->field_count) +
                               df::header_block_count(now->index_count, now->field_count);
    // If the file owned 40 blocks, 2 of them for its header, and the new header takes 3, the count
    // becomes 41.
    df::put_be32(image, df::kFhBlocksOwned, static_cast<std::uint32_t>(std::max<std::int64_t>(owned, 0)));
    // Only the header level takes over the old trees. The others leave the roots out, since
    // create_new_indexes needs them empty.
    for (int i = 1; i <= now->index_count && i <= old->index_count; ++i) put_root(image, i, old->index(i).root);
  }
  now->generation = generation;

  std::uint32_t longest = now->minimum_length;
  Progress p(progress);
  if (level >= kReorganizeRecords) {
    // Records are converted into memory only as far as a level-4 run or a chained file needs
    // them there: the others are rewritten where they lie, which keeps their first chunk.
    std::vector<std::vector<std::uint8_t>> moved;
    const auto keep = [&]() {
      convert_record(*old, *now, plan);
      longest = std::max(longest, now->record_length);
      const auto rec = now->record();
      // Chunk lengths count pairs of bytes, so a record of 101 bytes is kept as 102.
      moved.emplace_back(rec.begin(), rec.begin() + df::round_up_even(now->record_length));
      ++counts.converted;
      p.step();
    };
    if (old->layout == df::RecordLayout::chained) {
      std::vector<df::DataLocation> blocks;
      walk_chain(*old, slot, blocks, counts, keep);
      // All records of the chain are in memory by now, so its blocks can go back and be used for
      // the converted ones.
      for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) df::release_data_block(b->segment, static_cast<std::int32_t>(b->block));
    } else {
      for (const df::DataLocation& at : record_firsts(slot, counts.rebuild)) {
        // record_chunks takes the place by reference and may change it, so every call starts again
        // from the first chunk in `at`.
        df::DataLocation place = at;
        const bool read = df::record_chunks(df::kChunksRead, slot, *old, place) == 0;
        if (read) df::place_variable_fields(*old);
        // The order matters: the length and generation mean something only after a good read, and
        // the variable fields are walked only in a record of at least the minimum length.
        const bool sound = read && old->record_length >= old->minimum_length && old->record()[0] == old->generation &&
                           variable_fields_fit(*old);
        if (!sound) {
          // Left for the index rebuild, which deletes and counts what it cannot read.
          ++counts.damaged;
          continue;
        }
        if (level == kReorganizeOptimize) {
          keep();
          place = at;
          // From here until the append the record exists only in memory; the journal change around
          // the run is what brings it back if the run stops.
          static_cast<void>(df::record_chunks(df::kChunksDelete, slot, *old, place));
        } else {
          convert_record(*old, *now, plan);
          longest = std::max(longest, now->record_length);
          place = at;
          if (df::record_chunks(df::kChunksRewrite, slot, *now, place) != 0) sp::fatal_error(texts::kTextDataFilesFull);
          ++counts.converted;
          p.step();
        }
      }
    }
    // The blocks the moved records left are given back first, so that the records, written one
    // after another in the order of their sequence numbers, fill blocks of their own in the
    // order index 1 reads them.
    if (level == kReorganizeOptimize) check_data_free_blocks(counts.rebuild, progress, {slot});
    // Records with the same sequence number stay in the order they were found. For a chunked file
    // below the optimize level the list is empty and nothing is appended.
    std::stable_sort(moved.begin(), moved.end(),
                     [](const auto& a, const auto& b) { return df::get_be32(a, 1) < df::get_be32(b, 1); });
    for (const auto& rec : moved) {
      // The buffer is enlarged before record() is asked for, so the copy goes into the new one.
      if (now->capacity < rec.size()) df::resize_record_buffer(*now, static_cast<std::uint32_t>(rec.size()) + df::kRecordSlack);
      std::copy(rec.begin(), rec.end(), now->record().begin());
      now->record_length = static_cast<std::uint32_t>(rec.size());
      df::DataLocation place;
      if (df::record_chunks(df::kChunksAppend, slot, *now, place) != 0) sp::fatal_error(texts::kTextDataFilesFull);
    }
  }
  df::put_be32(image, df::kFhLongestLength, std::max(df::get_be32(image, df::kFhLongestLength), longest));
  // The header must be in place before the check and the rebuild, because both work from the
  // stored definition and its roots.
  replace_header(file, image);
  df::reset_index_path();
  if (level >= kReorganizeIndexes) {
    // Every index of the file is built again from the records as they now are; the nodes of
    // the old trees, no longer reachable from the new header, go back with the free blocks.
    check_data_free_blocks(counts.rebuild, progress, {slot});
    // This also sets the record count and data total, which is why the image carried them over
    // only at the header level.
    create_new_indexes({file}, counts.rebuild, progress);
  }
  df::discard_file_control_block(file);
  e.mode = mode;
  return level;
}

}  // namespace

int reorganize_level_needed(int file) {
  // -1 says that no answer is possible, as opposed to kReorganizeNothing for a file that is up to
  // date. Nothing is written here, and the optimize level is never returned, as no difference
  // calls for it.
  if (!df::data_files_open() || !df::valid_file_number(file)) return -1;
  df::FileHeaderImage old_image{};
  std::unique_ptr<df::FileControlBlock> old = stored_definition(file, old_image);
  if (!old) return -1;
  df::FileHeaderImage image{};
  const std::unique_ptr<df::FileControlBlock> now = new_definition(file, image);
  return compare_definitions(*old, *now).level;
}

std::optional<ReorganizeCounts> reorganize_files(const std::vector<int>& files, int level, const RebuildProgress& progress) {
  ReorganizeCounts counts;
  const bool done = run_data_file_tool([&] {
    // All files share one journal change, so a fatal error in the third also undoes the first two.
    for (const int file : files) {
      // An invalid number gets no entry in `levels`, so the entries match the list by position
      // only if every number is valid.
      if (!df::valid_file_number(file)) continue;
      counts.levels.push_back(reorganize_one(file, level, counts, progress));
    }
  });
  // Refusal gives an empty result, distinct from a run that found nothing to do.
  if (!done) return std::nullopt;
  return counts;
}

}  // namespace z5::tools
