// The character map and the national sort order.
//
// Text in the data files may be stored in the character set of the Macintosh edition; a
// CharacterMap gives, for each stored code, the character shown. A NationalOrder ranks the
// stored codes for the indexes of National fields. Both are set up from WIN.INI:
//
//   [Zelpa,CharMapping]   the key NAMES carry the map (the k-th number of all keys together,
//                         in file order, is entry k); the values are comments
//   [Zelpa,International] NATORD1, NATORD2, ...: runs of characters that stand together in
//                         the collating order
//
// and both sections are written with their defaults when missing.
//
// The data file's form flag and the remembered form of the values held in memory are both
// "mapping off" flags: set means the text is kept exactly as shown, not through the map.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace z5::appfile {

// Entry m is the character shown for stored code m.
using CharacterMap = std::array<std::uint8_t, 256>;
// Entry 0 is 0; entries 1-255 are the stored codes 1-255 in collating order.
using NationalOrder = std::array<std::uint8_t, 256>;

inline constexpr std::uint16_t kDefaultCharMapResource = 2001;
// The key names of the map section are read into this many bytes at most.
inline constexpr std::size_t kCharMapKeyBytes = 2000;

CharacterMap identity_char_map();
NationalOrder identity_national_order();

// What a re-encoder gets when the tables in force change: the values held in memory were
// made with the old tables and form and must be stored back with the new ones.
struct RecodeRequest {
  const NationalOrder& old_order;
  const NationalOrder& new_order;
  const CharacterMap& old_map;
  const CharacterMap& new_map;
  bool old_mapping_off;  // the form of the values now in memory
  bool new_mapping_off;  // the form they take (the data file's)
  // National values need re-encoding (the order differs).
  bool order_changed;
  // Text values need re-encoding: what a stored code shows differs between old and new.
  bool text_changed;
};
using MemoryRecoder = std::function<void(const RecodeRequest&)>;

// Who holds values in memory: the file control blocks of memory-only files (run first) and
// the string variables #S1-#S5.
enum class RecoderSlot { kMemoryFiles = 0, kStringVariables = 1 };
inline constexpr int kRecoderSlots = 2;

struct CharMapState {
  CharacterMap current_map = identity_char_map();
  NationalOrder current_order = identity_national_order();
  bool data_mapping_off = false;    // the open data file's form (kept with the data file)
  bool memory_mapping_off = false;  // the form of the values now held in memory
  // The open application carries its own Macintosh map ("#MACMAP"); set by the application
  // opening, cleared when the national order is installed.
  bool app_uses_own_mac_map = false;
  // A map put in force for a while (directory names being translated); none = current_map.
  bool temporary_map_in_force = false;
  CharacterMap temporary_map{};
  std::array<MemoryRecoder, kRecoderSlots> recoders;
};

CharMapState& charmap_state();
void reset_charmap_state();

// ---- Settings of the state kept elsewhere ----

void set_app_uses_own_mac_map(bool on);
void set_data_mapping_off(bool on);
void set_memory_recoder(RecoderSlot slot, MemoryRecoder recoder);

// The map by which text is shown right now: a temporary one while it is in force, else the
// current map. A MapInForce puts `map` in force for its lifetime and then the previous one
// back.
const CharacterMap& map_in_force();
class MapInForce {
 public:
  explicit MapInForce(const CharacterMap& map);
  ~MapInForce();
  MapInForce(const MapInForce&) = delete;
  MapInForce& operator=(const MapInForce&) = delete;

 private:
  bool had_temporary_;
  CharacterMap previous_;
};

// "Zelpa,CharMapping" and "Zelpa,International" (the prefix is text 19, "Zelpa" when empty).
std::string char_mapping_section();
std::string international_section();

// ---- The operations ----

// Entries 128-255 of `map` from RCDATA 2001; entries 0-127 are left alone.
void load_default_char_map(CharacterMap& map);
// The key for codes first..last: each entry as a decimal number right-aligned in 3 columns
// and followed by ","; its value is the comment line (comment flag) or " MAC: first TO last".
std::string char_map_key_name(int first, int last, const CharacterMap& map);
void write_char_map_key(int first, int last, bool comment, const CharacterMap& map);
// Fills `map` from the settings; the caller presets entries 1-255 to their own code, and
// entries no key gives keep what they hold. A result that is no permutation of the 256 codes
// (rows missing, a code twice) is refused with message texts::kTextCharMapRefused, and the default
// map (identity, then RCDATA 2001) is used instead; the settings are left as they are.
void build_char_mapping(CharacterMap& map);
// True when every code 0-255 is shown by exactly one entry, so text converts back unchanged.
bool is_permutation_map(const CharacterMap& map);
// Parses a list of key names (each NUL-terminated, the list ended by an empty name) into
// map entries from 0 on; gives the count of numbers stored.
int parse_char_map_keys(std::string_view names, CharacterMap& map);
// Where build_national_order takes its character map from: the settings, or the identity map
// (the order's runs then name their codes as they are).
enum class MapSource { kSettings, kIdentity };
// Whether the order built becomes the current one (the default runs are then first written
// into the settings where they hold none).
enum class OrderInstall { kBuildOnly, kInstall };

// Builds an order and its map; with kInstall both become the current tables.
void build_national_order(MapSource source, NationalOrder& order, CharacterMap& map, OrderInstall install);
// Installs `order` and `map`, re-encoding the values held in memory when they or the form
// differ from those in force (or always, with `force`).
void recode_memory_values(const NationalOrder& order, const CharacterMap& map, bool force);

// ---- Helpers for the tables ----

// The stored code that shows `shown`: the first entry of `map` holding it, 0 when none.
std::uint8_t stored_code(const CharacterMap& map, std::uint8_t shown);
// Text between stored and shown form; with mapping off both are the text itself.
std::string shown_text(std::string_view stored, const CharacterMap& map, bool mapping_off);
std::string stored_text(std::string_view shown, const CharacterMap& map, bool mapping_off);
// `order` made for codes of `old_map` re-ranked for the codes of `new_map`: the same
// characters keep their ranks; codes whose characters `old_map` does not rank follow in
// ascending order.
NationalOrder adapt_order_to_map(const NationalOrder& order, const CharacterMap& old_map,
                                 const CharacterMap& new_map);
// An application's own Macintosh map takes the place of the current map, the order follows
// it, and the values in memory are re-encoded.
void combine_application_map(const CharacterMap& app_map);

}  // namespace z5::appfile
