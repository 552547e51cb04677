// The users' passwords and access rights, and who the current user is.
//
// The settings format keeps nine 16-byte password slots (the master's first, then users 1-8)
// and eight access masks (a set bit denies). A slot holds one of three things, told apart by
// its first byte:
//   0        no password (all zero);
//   1-15     a password in clear text, as older files keep it: its length, then the
//            upper-case characters;
//   16-255   the Argon2id hash of the upper-cased password, salted with the application's
//            stamp modulus and the user's number (a hash whose first byte would be below 16
//            has its top bit set, so it never reads as either of the others).
// A clear-text slot is compared as text once; the first entry that logs in rewrites every
// clear-text slot as its hash. Nothing shows or copies a password: the dialogs show only
// whether a slot is set.
//
// Who an entry logs in as: the first slot, the master's first, that the typed text matches.
// An empty entry matches only a slot that holds the hash of the empty text (the master chose
// "Empty entry logs in" for that user), or the master's slot while the master has no
// password. A user slot that holds no password never matches, so the unset passwords of a
// new application give nobody access. An older file, whose slots are all clear text or
// empty, keeps its guests: a user without a password whose access the master restricted is
// let in by an empty entry, and becomes a slot of the empty text's hash at the rewrite.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace z5::shell {

inline constexpr int kMasterUser = 0;
inline constexpr int kNoUser = -1;
inline constexpr int kLastUser = 8;
inline constexpr std::size_t kPasswordSlotSize = 16;
inline constexpr std::size_t kLongestPassword = 15;

using PasswordSlot = std::array<std::uint8_t, kPasswordSlotSize>;

enum class PasswordSlotState { empty, clear_text, hashed };
PasswordSlotState password_slot_state(const PasswordSlot& slot);

// The password part of the settings format, as stored.
struct PasswordTable {
  std::uint32_t stamp_modulus = 0;
  std::array<PasswordSlot, kLastUser + 1> slots{};
  std::array<std::uint16_t, kLastUser> access_masks{};  // user n at [n − 1]

  std::uint16_t mask_of(int user) const { return user >= 1 ? access_masks[static_cast<std::size_t>(user - 1)] : 0; }
};

// From and into a settings-format image (at least the 192 bytes before its part 0).
PasswordTable read_password_table(std::span<const std::uint8_t> image);
void store_password_table(std::span<std::uint8_t> image, const PasswordTable& table);

// The text as a password is compared: upper case, at most 15 characters.
std::string password_text(std::string_view typed);
// The slot a password is kept in for `user`; false when no hash could be made (no memory).
bool hash_password(std::string_view typed, std::uint32_t stamp_modulus, int user, PasswordSlot& out);
// Whether the slot of `user` holds exactly this password (empty slots hold none).
bool slot_holds(const PasswordSlot& slot, std::string_view typed, std::uint32_t stamp_modulus, int user);

// The user the typed text logs in as (kNoUser when none). `rewritten` is set when the table
// held clear text and has been turned into hashes (the caller saves it).
int user_for_entry(PasswordTable& table, std::string_view typed, bool& rewritten);
// Every clear-text slot becomes its hash, and an older file's guests (an empty user slot of
// restricted access) the hash of the empty text; true when something changed.
bool rewrite_clear_passwords(PasswordTable& table);

// The current user (kNoUser none, kMasterUser the master, 1-8 a user) and the access mask the
// menus read (0 for the master). An application opens with the master current.
int current_user();
std::uint16_t current_access_mask();
void set_current_user(int user, std::uint16_t mask);
void reset_current_user();

}  // namespace z5::shell
