#include "core/appfile/directory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "core/appfile/allocator.h"
#include "core/appfile/app_journal.h"
#include "core/appfile/block_device.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/appfile/state.h"
#include "core/support/messages.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"

namespace z5::appfile {
namespace {

constexpr int kDamagedHeader = 55;

// A view of the cached directory. It holds the slot, never the bytes: every access goes
// through the slot's image, which may move when the directory grows.
class Directory {
 public:
  explicit Directory(int slot) : slot_(slot) { validate(); }

  std::vector<std::uint8_t>& image() const { return format_image(slot_); }
  FormatHeader header() const { return FormatHeader::read(image()); }
  int count() const { return get16(image(), kAppEntryCount); }
  void set_count(int n) { put16(image(), kAppEntryCount, static_cast<std::uint16_t>(n)); }

  // Entry i, 1-based.
  std::size_t entry_at(int i) const {
    return static_cast<std::size_t>(header().part0_offset) + kEntrySize * static_cast<std::size_t>(i - 1);
  }
  std::uint16_t first_block(int i) const { return get16(image(), entry_at(i) + kEntFirstBlock); }

  // The part-1 bytes from an entry's name offset on (empty when the offset lies beyond).
  std::span<const std::uint8_t> names_of(int i) const {
    const FormatHeader h = header();
    const std::uint32_t off = get32(image(), entry_at(i) + kEntNameOffset);
    if (off >= h.part_size[1]) return {};
    const std::size_t at = static_cast<std::size_t>(h.part_start(1)) + off;
    return std::span<const std::uint8_t>(image()).subspan(at, h.part_size[1] - off);
  }
  std::string name(int i) const {
    std::string n = read_text(names_of(i));
    if (n.size() > kMaxNameLength) n.resize(kMaxNameLength);
    return n;
  }
  std::string description(int i) const {
    auto s = names_of(i);
    if (s.empty()) return {};
    const std::size_t skip = std::min<std::size_t>(s.size(), std::size_t{1} + s[0]);
    return read_text(s.subspan(skip));
  }

  int find_by_block(std::uint16_t block) const {
    for (int i = 1; i <= count(); ++i)
      if (first_block(i) == block) return i;
    return 0;
  }

  // The first entry whose name is not below `wanted` (count + 1 when there is none).
  int insertion_place(const std::string& wanted) const {
    const int n = count();
    int low = 1, high = n + 1, previous = 0;
    for (;;) {
      const int middle = (low + high) / 2;
      if (middle == previous) break;
      previous = middle;
      if (middle > n) {
        high = middle;
      } else if (compare(wanted, name(middle)) <= 0) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    return high;
  }

  // Inserts `n` zero bytes at `offset` of part `part`.
  void insert(int part, std::size_t offset, std::size_t n) {
    auto& img = image();
    FormatHeader h = FormatHeader::read(img);
    const std::size_t total = static_cast<std::size_t>(h.total());
    const std::size_t at = static_cast<std::size_t>(h.part_start(part)) + offset;
    if (total + n > img.size()) {
      try {
        img.resize(total + n + 500, 0);
      } catch (const std::bad_alloc&) {
        support::fatal_error(-1);
      }
    }
    std::memmove(img.data() + at + n, img.data() + at, total - at);
    std::memset(img.data() + at, 0, n);
    h.part_size[part] += static_cast<std::uint32_t>(n);
    h.write(img);
  }
  void remove(int part, std::size_t offset, std::size_t n) {
    auto& img = image();
    FormatHeader h = FormatHeader::read(img);
    const std::size_t total = static_cast<std::size_t>(h.total());
    const std::size_t at = static_cast<std::size_t>(h.part_start(part)) + offset;
    std::memmove(img.data() + at, img.data() + at + n, total - at - n);
    h.part_size[part] -= static_cast<std::uint32_t>(n);
    h.write(img);
  }

  // Takes entry i out of part 0 and its texts out of part 1.
  void remove_entry(int i) {
    const std::uint32_t off = get32(image(), entry_at(i) + kEntNameOffset);
    auto texts = names_of(i);
    if (off > 0 && !texts.empty()) {
      std::size_t len = std::min<std::size_t>(texts.size(), std::size_t{1} + texts[0]);
      if (len < texts.size()) len = std::min<std::size_t>(texts.size(), len + 1 + texts[len]);
      remove(1, off, len);
      for (int k = 1; k <= count(); ++k) {
        const std::size_t e = entry_at(k) + kEntNameOffset;
        const std::uint32_t other = get32(image(), e);
        if (other > off) put32(image(), e, static_cast<std::uint32_t>(other - len));
      }
    }
    remove(0, kEntrySize * static_cast<std::size_t>(i - 1), kEntrySize);
    set_count(count() - 1);
  }

  // Inserts an entry at its sorted place; returns its number.
  int insert_entry(const std::string& name, const std::string& description, std::uint8_t kind,
                   std::uint8_t file_number, std::uint16_t block, std::uint16_t stamp) {
    const int place = insertion_place(name);
    insert(0, kEntrySize * static_cast<std::size_t>(place - 1), kEntrySize);
    const std::uint32_t name_offset = header().part_size[1];
    insert(1, name_offset, name.size() + description.size() + 2);
    auto& img = image();
    const std::size_t e = entry_at(place);
    img[e + kEntKind] = kind;
    img[e + kEntFileNumber] = file_number;
    put16(img, e + kEntFirstBlock, block);
    put16(img, e + kEntStamp, stamp);
    put32(img, e + kEntNameOffset, name_offset);
    std::size_t at = static_cast<std::size_t>(header().part_start(1)) + name_offset;
    img[at++] = static_cast<std::uint8_t>(name.size());
    std::memcpy(img.data() + at, name.data(), name.size());
    at += name.size();
    img[at++] = static_cast<std::uint8_t>(description.size());
    std::memcpy(img.data() + at, description.data(), description.size());
    set_count(count() + 1);
    return place;
  }

  bool file_number_used(int n) const {
    for (int i = 1; i <= count(); ++i) {
      const std::size_t e = entry_at(i);
      if (image()[e + kEntKind] == kKindFileFormat && image()[e + kEntFileNumber] == n) return true;
    }
    return file_table_numbers().file_number_taken(n);
  }

  static int compare(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < n; ++k) {
      const auto x = static_cast<unsigned char>(a[k]);
      const auto y = static_cast<unsigned char>(b[k]);
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  }

 private:
  static std::string read_text(std::span<const std::uint8_t> s) {
    if (s.empty()) return {};
    const std::size_t n = std::min<std::size_t>(s[0], s.size() - 1);
    return std::string(reinterpret_cast<const char*>(s.data() + 1), n);
  }

  // The entries and their texts must lie inside the parts they claim, or every operation
  // would read outside the image.
  void validate() const {
    const auto& img = image();
    const FormatHeader h = FormatHeader::read(img);
    if (h.total() > img.size() || count() > kMaxEntries ||
        std::uint64_t{kEntrySize} * static_cast<std::uint64_t>(count()) > h.part_size[0])
      support::fatal_error(kDamagedHeader);
  }

  int slot_;
};

std::string cut(const std::string& s, int limit) {
  return s.size() > static_cast<std::size_t>(std::max(limit, 0)) ? s.substr(0, static_cast<std::size_t>(std::max(limit, 0))) : s;
}

void write_new_format_block(std::uint16_t block, std::uint8_t kind) {
  Block b{};
  b[kHdrKind] = kind;
  put16(b, kHdrChainLength, 1);
  put16(b, kHdrLastBlock, block);
  put16(b, kHdrPart0Offset, kHeaderSize);
  put32(b, kHdrPartSize0 + 4, 1);
  put32(b, kHdrPartSize0 + 12, 1);
  b[kKindOffset] = kind;
  b[kFirstMarkOffset] = 1;
  app_block_device().write_block(block, b);
}

// The entry of the request's first block, with its kind and file number answered; 0, with
// none answered, when the directory holds no such entry.
int answer_entry_of_block(const Directory& dir, DirectoryRequest& r) {
  const int i = dir.find_by_block(r.first_block);
  if (i == 0) {
    r.kind = 0;
    r.file_number = 0;
    return 0;
  }
  const std::size_t e = dir.entry_at(i);
  r.kind = dir.image()[e + kEntKind];
  r.file_number = dir.image()[e + kEntFileNumber];
  return i;
}

void add(Directory& dir, DirectoryRequest& r) {
  const std::string name = cut(r.name, kMaxNameLength);
  const std::string description = cut(r.description, kMaxDescriptionLength);
  auto& img = dir.image();
  const std::uint16_t last = get16(img, kAppLastFileNumber);
  std::uint16_t new_last = last;
  int number = 0;
  if (r.kind == kKindFileFormat) {
    number = last + 1;
    bool ok = number <= kMaxFileNumber;
    if (ok) {
      new_last = static_cast<std::uint16_t>(number);
      if (dir.file_number_used(number)) ok = false;
    }
    if (!ok) {
      number = 0;
      for (int n = 1; n <= kMaxFileNumber && number == 0; ++n)
        if (!dir.file_number_used(n)) number = n;
      if (number == 0) {
        r.first_block = 0;
        r.file_number = texts::kTextNoMoreFileFormats;
        return;
      }
    }
  }
  std::uint16_t block = 0;
  if (dir.count() >= kMaxEntries || !allocate_app_block(std::span<std::uint8_t>(dir.image()), block)) {
    r.first_block = 0;
    r.file_number = texts::kTextApplicationFileFull;
    return;
  }
  put16(dir.image(), kAppLastFileNumber, new_last);
  dir.insert_entry(name, description, r.kind, static_cast<std::uint8_t>(number), block,
                   format_alteration_stamp(block));
  write_new_format_block(block, r.kind);
  r.first_block = block;
  r.file_number = number;
}

}  // namespace

void format_directory(int operation, DirectoryRequest& r, int name_limit, int description_limit) {
  if (operation == kDirForget) {
    forget_cached_directory();
    return;
  }
  if (operation != kDirFindByBlock && operation != kDirFindByName && operation != kDirRename &&
      operation != kDirAdd && operation != kDirDelete)
    return;

  const int slot = load_format(kDirectory);
  // Held in use for the whole operation, so nothing can take the slot away meanwhile.
  const FormatSlotUse in_use(slot);
  Directory dir(slot);
  const bool changes = operation == kDirRename || operation == kDirAdd || operation == kDirDelete;
  // The blocks an operation takes or gives back and the directory's new image reach the file
  // together or not at all.
  std::optional<AppFileChange> change;
  if (changes) change.emplace();

  switch (operation) {
    case kDirFindByBlock: {
      const int i = dir.find_by_block(r.first_block);
      if (i == 0) {
        r.kind = 0;
        r.file_number = 0;
        r.name.clear();
        r.description.clear();
      } else {
        const std::size_t e = dir.entry_at(i);
        r.kind = dir.image()[e + kEntKind];
        r.file_number = dir.image()[e + kEntFileNumber];
        r.name = cut(dir.name(i), name_limit);
        r.description = cut(dir.description(i), description_limit);
      }
      break;
    }
    case kDirFindByName: {
      const std::string wanted = cut(r.name, kMaxNameLength);
      const int i = dir.insertion_place(wanted);
      if (i <= dir.count() && dir.name(i) == wanted) {
        const std::size_t e = dir.entry_at(i);
        r.first_block = dir.first_block(i);
        r.kind = dir.image()[e + kEntKind];
        r.file_number = dir.image()[e + kEntFileNumber];
        r.description = cut(dir.description(i), description_limit);
      } else {
        r.first_block = 0;
        r.kind = 0;
      }
      break;
    }
    case kDirRename: {
      const int i = answer_entry_of_block(dir, r);
      if (i == 0) break;
      const std::uint16_t stamp = get16(dir.image(), dir.entry_at(i) + kEntStamp);
      dir.remove_entry(i);
      dir.insert_entry(cut(r.name, kMaxNameLength), cut(r.description, kMaxDescriptionLength), r.kind,
                       static_cast<std::uint8_t>(r.file_number), r.first_block, stamp);
      break;
    }
    case kDirAdd:
      add(dir, r);
      break;
    case kDirDelete: {
      const int i = answer_entry_of_block(dir, r);
      if (i == 0) break;
      dir.remove_entry(i);
      if (r.first_block != 0) release_app_chain(std::span<std::uint8_t>(dir.image()), r.first_block);
      drop_cached_format(r.first_block);
      break;
    }
  }
  // The end of the use lowers the pin that load_format raised for a cached directory.
  if (!changes) return;

  const int result = save_format(slot);
  if (result == 0) {
    change->commit();
    return;
  }
  if (operation == kDirAdd && r.first_block != 0) {
    // The directory could not grow to hold the new entry: take the entry out again and give
    // the block back, so the file on disk neither lists nor holds the new format. (Where the
    // file keeps a journal the whole change is given up anyway and this writes nothing.)
    const int i = dir.find_by_block(r.first_block);
    if (i != 0) dir.remove_entry(i);
    release_app_chain(std::span<std::uint8_t>(dir.image()), r.first_block);
    save_format(slot);
    change->give_up();
    r.first_block = 0;
    r.file_number = result;
    return;
  }
  change->give_up();
  // What the cache holds no longer matches the disk; the next use reads the disk again.
  forget_cached_directory();
  support::show_error(result);
}

void for_each_format_of_kind(int kind, const std::function<void(const std::string&, const std::string&)>& visit,
                             int name_limit, int description_limit) {
  // Collected first: a visitor may load formats, and the directory's slot must not be held
  // meanwhile.
  std::vector<std::pair<std::string, std::string>> found;
  {
    const int slot = load_format(kDirectory);
    const FormatSlotUse in_use(slot);
    Directory dir(slot);
    for (int i = 1; i <= dir.count(); ++i) {
      if (dir.image()[dir.entry_at(i) + kEntKind] != kind) continue;
      found.emplace_back(cut(dir.name(i), name_limit), cut(dir.description(i), description_limit));
    }
  }
  for (const auto& [name, description] : found) visit(name, description);
}

std::optional<std::uint16_t> stored_alteration_stamp(std::uint16_t first_block) {
  if (first_block == 0) return std::nullopt;
  const int slot = load_format(kDirectory);
  const FormatSlotUse in_use(slot);
  Directory dir(slot);
  for (int i = 1; i <= dir.count(); ++i)
    if (dir.first_block(i) == first_block) return get16(dir.image(), dir.entry_at(i) + kEntStamp);
  return std::nullopt;
}

DirectoryRequest find_format_by_name(const std::string& name) {
  DirectoryRequest r;
  r.name = name;
  format_directory(kDirFindByName, r);
  return r;
}

DirectoryRequest find_format_by_block(std::uint16_t first_block) {
  DirectoryRequest r;
  r.first_block = first_block;
  format_directory(kDirFindByBlock, r);
  return r;
}

// The alteration stamp marks which formats were made in this application: the add operation
// stores the stamp that the first block and the application's stamp modulus give, and a
// format whose stored stamp differs (made where the modulus was another, or entered by hand)
// is protected from alteration. It guards against changing, by mistake, formats a distributor
// meant to be fixed. It is no protection against a determined user: anyone who can read the
// file can compute it, and it says nothing about the format's contents.
std::uint16_t format_alteration_stamp(std::uint16_t first_block) {
  std::uint32_t x = (std::uint32_t{first_block} * 0x9E3779B1u) ^ appfile_state().stamp_modulus;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  x *= 0x297A2D39u;
  x ^= x >> 15;
  return static_cast<std::uint16_t>(x ^ (x >> 16));
}

void set_stamp_modulus(std::uint32_t modulus) { appfile_state().stamp_modulus = modulus; }
std::uint32_t stamp_modulus() { return appfile_state().stamp_modulus; }
support::ServiceSlot<FileTableNumbers> file_table_numbers{"appfile.file_table_numbers"};

}  // namespace z5::appfile
