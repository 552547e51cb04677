/*
 * Collects a host's column list cell by cell and stores it as a new file format of the
 * application. take_value gathers the fields, finished returns a tidied copy, file_format_image
 * lays the fields out as bytes, and store_built_file_format enters the name in the directory and
 * writes that image. Within a row the type in column 2 must come before the length, decimals and
 * index, because setting a type resets all three. Looking up the name, adding it and writing the
 * image happen under one hold of the application semaphore.
 */
#include "exchange/external/remote_file_format.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/datafile/application_files.h"
#include "core/datafile/control_block.h"
#include "core/datafile/file_header.h"
#include "core/support/texts.h"
#include "lang/calc/field_ref.h"

namespace z5::exchange {

namespace {

namespace ap = z5::appfile;

constexpr int kMaxRows = 255;
// Both the length a text field starts with and the greatest one column 3 can set.
constexpr std::uint16_t kLongestText = 32000;
constexpr int kMaxNameLength = 15;
constexpr int kMaxIndexedFields = 12;
constexpr int kMaxKeyLength = 75;
constexpr int kMaxFileFormats = 60;
// The type names are consecutive resource texts, 8760 to 8772. A name's position, counted from 0,
// is the case number in set_type, so the order of the texts decides the type.
constexpr int kFirstTypeName = 8760;
constexpr int kTypeNames = 13;

constexpr int kExistingFormat = -8727;
constexpr int kSixtyFileFormats = -1053;
constexpr int kSemaphoreInterrupted = -1028;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A whole number, or -1 when the text is none.
int whole_number(std::string_view s) {
  s = trimmed(s);
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number too large for int counts as none. A minus sign is read, so "-5" gives -5 and callers
  // must test for negatives.
  if (ec != std::errc() || s.empty()) return -1;
  // "12.0" and the like, as hosts write numbers.
  std::string_view rest(end, static_cast<std::size_t>(s.data() + s.size() - end));
  // Only points and zeros may follow the digits: "40.00" gives 40, "12.5" gives -1.
  if (!rest.empty() && rest.find_first_not_of(".0") != std::string_view::npos) return -1;
  return v;
}

bool is_text_type(int type) {
  return type == calc::kCharacter || type == calc::kNational || type == calc::kLongCharacter || type == calc::kLongNational;
}

std::string field_name(std::string_view given, int row) {
  std::string name(trimmed(given));
  support::string_upper(name);
  name = name.substr(0, kMaxNameLength);
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!(std::isdigit(u) != 0 || (u >= 'A' && u <= 'Z') || u == '_' || u >= 128)) c = '_';
  }
  // After the replacements above only a digit is below 'A'. It is overwritten, not preceded, so
  // the length stays within 15: "2ND" becomes "XND".
  if (!name.empty() && static_cast<unsigned char>(name[0]) < 'A') name[0] = 'X';
  if (name.empty()) name = "XXX" + std::to_string(row);
  return name;
}

void set_type(BuiltField& f, std::string_view type_name) {
  const std::string wanted = upper(trimmed(type_name));
  int found = -1;
  for (int i = 0; i < kTypeNames && found < 0; ++i)
    if (support::get_resource_text(kFirstTypeName + i) == wanted) found = i;
  // Only name and description survive, so nothing of an earlier type remains; types that set no
  // length below keep 0.
  f = BuiltField{f.name, f.description};
  switch (found) {
    case 2: f.type = calc::kNational; f.length = kLongestText; break;
    // set_decimals does not accept 24, so this value stays until column 4 brings a permitted
    // count.
    case 3: f.type = calc::kNumber; f.decimals = 24; break;
    case 4: f.type = calc::kBoolean; break;
    case 5: case 6: f.type = calc::kDate1980; break;
    case 7: f.type = calc::kTime; break;
    case 8: f.type = calc::kSequence; f.indexed = true; break;
    case 9: f.type = calc::kPicture; break;
    default: f.type = calc::kCharacter; f.length = kLongestText; break;  // CHARACTER, CHAR and every other name
  }
}

// A count that is not allowed leaves the field unchanged: 7 on a number field keeps the 24 from
// set_type.
void set_decimals(BuiltField& f, int d) {
  if (f.type != calc::kNumber && f.type != calc::kRealNumber && f.type != calc::kShortNumber) return;
  const bool allowed = (d >= 0 && d <= 6) || d == 8 || d == 10 || d == 12 || d == 14;
  if (!allowed || (f.type == calc::kShortNumber && d != 0 && d != 2)) return;
  f.decimals = static_cast<std::uint8_t>(d);
}

void set_index(BuiltField& f, std::string_view text) {
  if (f.type == calc::kSequence) return;
  const std::string t = upper(trimmed(text));
  std::size_t word = 0;
  // The longer word is tried first because INDEXED also begins with IND: cutting three letters
  // from "INDEXED 20" would leave "EXED 20", which is no number.
  if (t.starts_with("INDEXED")) word = 7;
  else if (t.starts_with("IND")) word = 3;
  else return;
  f.indexed = true;
  const int key = whole_number(std::string_view(t).substr(word));
  // The key must be shorter than the field, so the length has to be set already. With length 100,
  // "IND 90" gives 75 and "IND 100" leaves the key length at 0; the field is indexed either way.
  if (key >= 0 && is_text_type(f.type) && key < f.length) f.key_length = static_cast<std::uint8_t>(std::min(key, kMaxKeyLength));
}

// Writes one length byte and then the text, which is why anything past 255 bytes is cut.
void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 255);
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

int file_format_count() {
  int n = 0;
  ap::for_each_format_of_kind(ap::kKindFileFormat, [&](const std::string&, const std::string&) { ++n; });
  return n;
}

// Held for the whole change; a wait the user interrupts leaves `taken` false.
class ApplicationSemaphore {
 public:
  ApplicationSemaphore() : taken_(ap::take_app_semaphore()) {}
  ~ApplicationSemaphore() {
    if (taken_) ap::release_app_semaphore();
  }
  // A copy would release the semaphore a second time.
  ApplicationSemaphore(const ApplicationSemaphore&) = delete;
  ApplicationSemaphore& operator=(const ApplicationSemaphore&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

}  // namespace

void FileFormatFromColumns::take_value(int row, int column, std::string_view text) {
  if (row < 1 || row > kMaxRows) return;
  // Rows may arrive with gaps: a first value for row 3 also creates rows 1 and 2 as character
  // fields without names, which finished names later.
  while (fields_.size() < static_cast<std::size_t>(row)) {
    BuiltField f;
    f.type = calc::kCharacter;
    f.length = kLongestText;
    fields_.push_back(f);
  }
  // Taken after the growth, since push_back can move the elements.
  BuiltField& f = fields_[static_cast<std::size_t>(row) - 1];
  switch (column) {
    case 1: f.name = field_name(text, row); break;
    case 2: set_type(f, text); break;
    case 3: {
      const int n = whole_number(text);
      if (is_text_type(f.type) && n >= 0 && n <= kLongestText) f.length = static_cast<std::uint16_t>(n);
      break;
    }
    case 4: {
      const int n = whole_number(text);
      if (n >= 0 && n <= 24) set_decimals(f, n);
      break;
    }
    case 6: set_index(f, text); break;
    case 7: f.description = std::string(text.substr(0, 255)); break;
    default: break;
  }
}

std::vector<BuiltField> FileFormatFromColumns::finished() const {
  std::vector<BuiltField> out = fields_;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].name.empty()) out[i].name = "XXX" + std::to_string(i + 1);
    // Only earlier fields are compared, so the first holder of a name keeps it and later ones
    // change.
    const auto taken = [&](const std::string& n) {
      return std::any_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(i), [&](const BuiltField& f) { return f.name == n; });
    };
    const std::string base = out[i].name;
    // A short name grows by "X" until it is free or 15 bytes long: a second "CITY" becomes
    // "CITYX", a third "CITYXX". At 15 bytes the first 8 bytes of the base are joined to
    // "XXX1001", then "XXX1002" and so on, which is again at most 15.
    for (int counter = 1001; taken(out[i].name);) {
      if (out[i].name.size() < static_cast<std::size_t>(kMaxNameLength)) {
        out[i].name += "X";
      } else {
        const std::string number = std::to_string(counter++);
        out[i].name = base.substr(0, kMaxNameLength - 3 - number.size()) + "XXX" + number;
      }
    }
  }
  int indexed = 0;
  for (BuiltField& f : out) {
    if (!f.indexed || f.type == calc::kSequence) continue;
    // Indexes are kept in field order; from the thirteenth on, the field stays but loses its index
    // and key length.
    if (++indexed > kMaxIndexedFields) {
      f.indexed = false;
      f.key_length = 0;
    }
  }
  return out;
}

std::vector<std::uint8_t> file_format_image(const std::vector<BuiltField>& fields) {
  // Part 1 starts with a zero byte, so the first name lies at offset 1. A field "AB" without a
  // description takes 3 + 1 bytes, and the next name lies at 5.
  std::vector<std::uint8_t> part0, part1{0};
  for (const BuiltField& f : fields) {
    const auto name_at = static_cast<std::uint32_t>(part1.size());
    put_text(part1, f.name);
    put_text(part1, f.description);
    std::uint8_t d[datafile::kFmtFieldSize] = {f.type, f.decimals, 0, 0, static_cast<std::uint8_t>(f.indexed ? 1 : 0), f.key_length};
    ap::put16(std::span<std::uint8_t>(d), 2, f.length);
    ap::put32(std::span<std::uint8_t>(d), 6, name_at);
    part0.insert(part0.end(), d, d + datafile::kFmtFieldSize);
  }
  // The table starts one entry after kFmtFieldBase, so field n, counted from 1, lies at
  // kFmtFieldBase + n * kFmtFieldSize.
  constexpr std::uint16_t kPart0Offset = datafile::kFmtFieldBase + datafile::kFmtFieldSize;
  std::vector<std::uint8_t> image(kPart0Offset, 0);
  image[ap::kHdrLevel] = ap::kCurrentLevel;
  image[ap::kHdrKind] = ap::kKindFileFormat;
  ap::put16(image, ap::kHdrPart0Offset, kPart0Offset);
  ap::put32(image, ap::kHdrPartSize0, static_cast<std::uint32_t>(part0.size()));
  ap::put32(image, ap::kHdrPartSize0 + 4, static_cast<std::uint32_t>(part1.size()));
  // The four part sizes are 4 bytes each: part 2 stays at 0 and part 3 has the single byte
  // appended last.
  ap::put32(image, ap::kHdrPartSize0 + 12, 1);
  ap::put16(image, datafile::kFmtFieldCount, static_cast<std::uint16_t>(fields.size()));
  image.insert(image.end(), part0.begin(), part0.end());
  image.insert(image.end(), part1.begin(), part1.end());
  image.push_back(0);  // part 3's leading byte
  return image;
}

int store_built_file_format(const std::string& name, const std::vector<BuiltField>& fields) {
  const ApplicationSemaphore semaphore;
  if (!semaphore.taken()) return kSemaphoreInterrupted;
  // A file format of that name is not replaced: the records its data files hold were written
  // in its fields and would be read in the new ones.
  if (ap::find_format_by_name(name).first_block != 0) return kExistingFormat;
  if (file_format_count() >= kMaxFileFormats) return kSixtyFileFormats;
  ap::DirectoryRequest add;
  add.name = name;
  add.kind = ap::kKindFileFormat;
  ap::format_directory(ap::kDirAdd, add);
  // Without a first block the entry was not made, and file_number carries the message number
  // instead.
  if (add.first_block == 0) return -add.file_number;
  std::vector<std::uint8_t> image = file_format_image(fields);
  if (const int r = ap::write_format_chain(image, add.first_block); r != 0) {
    // The entry is taken out again so that the directory does not name a format whose image was
    // not written.
    ap::format_directory(ap::kDirDelete, add);
    return -r;
  }
  // With no data file open the new format is known at once, as the application's opening
  // makes it known; an open data file learns of it when it is opened next.
  if (!datafile::data_files_open()) datafile::load_file_slots();
  return 0;
}

}  // namespace z5::exchange
