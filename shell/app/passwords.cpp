/*
 * Converts the password part of a settings image to a table and back, matches typed text against
 * its slots, and keeps the current user. A login goes through user_for_entry, which tries the
 * slots in order with slot_holds, hashing the text anew for each hashed slot; a match then
 * triggers rewrite_clear_passwords. These functions change only the table in memory, so the caller
 * stores it into the image and saves. The current user is one process-wide value that a match does
 * not set; the caller passes the result to set_current_user.
 */
#include "shell/app/passwords.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

namespace z5::shell {

namespace {

// The modulus takes bytes 26 to 29, the eight masks 32 to 47 and the nine slots 48 to 191, so an
// image needs at least 192 bytes.
constexpr std::size_t kStampModulusAt = 26;
constexpr std::size_t kAccessMasksAt = 32;
constexpr std::size_t kPasswordsAt = 48;
constexpr std::size_t kTableEnd = kPasswordsAt + kPasswordSlotSize * (kLastUser + 1);
constexpr std::uint8_t kFirstHashByte = 16;
// A hash starting with 0x05 would read as a five-character clear password; with this bit it starts
// with 0x85.
constexpr std::uint8_t kHashMark = 0x80;
// Nine hashes at most per entry: kept near a tenth of a second each on a slow machine, yet
// memory-hard enough that a stolen file is not worth guessing through.
constexpr unsigned long long kHashPasses = 3;
// 16 MiB for each hash. This and the pass count feed into the result, so changing either makes the
// stored hashes stop matching.
constexpr std::size_t kHashMemory = std::size_t{16} << 20;

// Starts as the master with nothing denied, which is also what reset_current_user returns to.
struct CurrentUser {
  int user = kMasterUser;
  std::uint16_t mask = 0;
};

CurrentUser& current() {
  static CurrentUser c;
  return c;
}

// sodium_init returns 1 when the library was already initialised, so only a negative value counts
// as failure. The static runs it once and keeps the answer.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The text must have at most 15 characters to fit behind the length byte; callers pass it through
// password_text first. "ABC" gives 3, 'A', 'B', 'C' and twelve zeros.
PasswordSlot clear_slot(std::string_view text) {
  PasswordSlot slot{};
  slot[0] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), slot.begin() + 1);
  return slot;
}

// Compares all 16 bytes in constant time, so the duration does not tell how many matched.
bool slots_equal(const PasswordSlot& a, const PasswordSlot& b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

// One hashed slot is enough to make this false. A table of nothing but empty slots counts as
// legacy too.
bool legacy_table(const PasswordTable& table) {
  return std::none_of(table.slots.begin(), table.slots.end(),
                      [](const PasswordSlot& s) { return password_slot_state(s) == PasswordSlotState::hashed; });
}

// The test for user >= 1 comes first and excludes the master, who has no mask. Callers combine
// this with legacy_table, since the slot alone does not tell an old guest from an unset user.
bool legacy_guest(const PasswordTable& table, int user) {
  return user >= 1 && password_slot_state(table.slots[static_cast<std::size_t>(user)]) == PasswordSlotState::empty &&
         table.mask_of(user) != 0;
}

std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

PasswordSlotState password_slot_state(const PasswordSlot& slot) {
  if (slot[0] == 0) return PasswordSlotState::empty;
  return slot[0] < kFirstHashByte ? PasswordSlotState::clear_text : PasswordSlotState::hashed;
}

// An image that is too short gives the default table: modulus 0, no passwords and no denied
// rights. Numbers are little-endian, and the casts come before the shifts so that the top byte is
// not shifted into the sign of an int.
PasswordTable read_password_table(std::span<const std::uint8_t> image) {
  PasswordTable t;
  if (image.size() < kTableEnd) return t;
  t.stamp_modulus = static_cast<std::uint32_t>(image[kStampModulusAt]) | (static_cast<std::uint32_t>(image[kStampModulusAt + 1]) << 8) |
                    (static_cast<std::uint32_t>(image[kStampModulusAt + 2]) << 16) |
                    (static_cast<std::uint32_t>(image[kStampModulusAt + 3]) << 24);
  for (int n = 1; n <= kLastUser; ++n)
    t.access_masks[static_cast<std::size_t>(n - 1)] = get16(image, kAccessMasksAt + 2 * static_cast<std::size_t>(n - 1));
  for (int n = 0; n <= kLastUser; ++n) {
    const auto from = image.subspan(kPasswordsAt + kPasswordSlotSize * static_cast<std::size_t>(n), kPasswordSlotSize);
    std::copy(from.begin(), from.end(), t.slots[static_cast<std::size_t>(n)].begin());
  }
  return t;
}

// Writes the masks and slots but leaves the stamp modulus in the image alone. An image that is too
// short is left untouched.
void store_password_table(std::span<std::uint8_t> image, const PasswordTable& t) {
  if (image.size() < kTableEnd) return;
  for (int n = 1; n <= kLastUser; ++n) {
    const std::uint16_t m = t.access_masks[static_cast<std::size_t>(n - 1)];
    image[kAccessMasksAt + 2 * static_cast<std::size_t>(n - 1)] = static_cast<std::uint8_t>(m);
    image[kAccessMasksAt + 2 * static_cast<std::size_t>(n - 1) + 1] = static_cast<std::uint8_t>(m >> 8);
  }
  for (int n = 0; n <= kLastUser; ++n) {
    const PasswordSlot& s = t.slots[static_cast<std::size_t>(n)];
    std::copy(s.begin(), s.end(), image.begin() + static_cast<std::ptrdiff_t>(kPasswordsAt + kPasswordSlotSize * static_cast<std::size_t>(n)));
  }
}

std::string password_text(std::string_view typed) {
  std::string text(typed.substr(0, kLongestPassword));
  // toupper is undefined for negative values, which a plain char above 127 can have; hence the
  // cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The salt is fixed text, the modulus in four bytes, the user number and zeros. Nothing in it is
// random, so the same password for the same user gives the same slot again, which is what
// slot_holds compares. Equal passwords of two users still give different slots. `out` is written
// only on success.
bool hash_password(std::string_view typed, std::uint32_t stamp_modulus, int user, PasswordSlot& out) {
  if (!sodium_ready()) return false;
  const std::string text = password_text(typed);
  std::array<unsigned char, crypto_pwhash_SALTBYTES> salt{'Z', '5', 'P', 'W'};
  for (int i = 0; i < 4; ++i) salt[static_cast<std::size_t>(4 + i)] = static_cast<unsigned char>(stamp_modulus >> (8 * i));
  salt[8] = static_cast<unsigned char>(user);
  PasswordSlot hash{};
  if (crypto_pwhash(hash.data(), hash.size(), text.data(), text.size(), salt.data(), kHashPasses, kHashMemory,
                    crypto_pwhash_ALG_ARGON2ID13) != 0)
    return false;
  if (hash[0] < kFirstHashByte) hash[0] |= kHashMark;
  out = hash;
  sodium_memzero(salt.data(), salt.size());
  return true;
}

// An empty text never matches a clear-text slot, whose length byte is at least 1. If the hash
// cannot be made the answer is false, as for a wrong password.
bool slot_holds(const PasswordSlot& slot, std::string_view typed, std::uint32_t stamp_modulus, int user) {
  const std::string text = password_text(typed);
  switch (password_slot_state(slot)) {
    case PasswordSlotState::empty:
      return false;
    case PasswordSlotState::clear_text:
      return slots_equal(slot, clear_slot(text));
    case PasswordSlotState::hashed: {
      PasswordSlot hash{};
      return hash_password(text, stamp_modulus, user, hash) && slots_equal(slot, hash);
    }
  }
  return false;
}

bool rewrite_clear_passwords(PasswordTable& table) {
  // Taken before the loop, because the first hash stored makes the table count as no longer legacy
  // and the guests after it would be skipped.
  const bool legacy = legacy_table(table);
  bool changed = false;
  for (int n = 0; n <= kLastUser; ++n) {
    PasswordSlot& slot = table.slots[static_cast<std::size_t>(n)];
    std::string text;
    if (password_slot_state(slot) == PasswordSlotState::clear_text) {
      text.assign(reinterpret_cast<const char*>(slot.data() + 1), std::min<std::size_t>(slot[0], kLongestPassword));
    } else if (!(legacy && legacy_guest(table, n))) {
      continue;
    }
    PasswordSlot hash{};
    // A slot whose hash fails stays as it was, and a later login tries it again. For a guest the
    // text is empty at this point, so the hash is that of the empty text.
    if (!hash_password(text, table.stamp_modulus, n, hash)) continue;
    sodium_memzero(slot.data(), slot.size());
    slot = hash;
    changed = true;
  }
  return changed;
}

// The loop stops at the first match, so when two users share a password the lower number logs in.
// An empty entry with an unset master slot therefore always gives the master, before any guest is
// looked at.
int user_for_entry(PasswordTable& table, std::string_view typed, bool& rewritten) {
  rewritten = false;
  const std::string text = password_text(typed);
  const bool legacy = legacy_table(table);
  int found = kNoUser;
  for (int n = 0; n <= kLastUser && found == kNoUser; ++n) {
    const PasswordSlot& slot = table.slots[static_cast<std::size_t>(n)];
    if (password_slot_state(slot) == PasswordSlotState::empty) {
      const bool master_without = n == kMasterUser;
      if (text.empty() && (master_without || (legacy && legacy_guest(table, n)))) found = n;
      continue;
    }
    if (slot_holds(slot, text, table.stamp_modulus, n)) found = n;
  }
  // Without a match the table is not touched, so a wrong password never causes a rewrite.
  if (found != kNoUser) rewritten = rewrite_clear_passwords(table);
  return found;
}

int current_user() { return current().user; }
std::uint16_t current_access_mask() { return current().mask; }
// The master's mask is forced to 0 whatever the caller passes; for nobody the passed mask is kept.
void set_current_user(int user, std::uint16_t mask) { current() = CurrentUser{user, user == kMasterUser ? std::uint16_t{0} : mask}; }
void reset_current_user() { current() = CurrentUser{}; }

}  // namespace z5::shell
