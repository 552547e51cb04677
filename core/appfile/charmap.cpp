#include "core/appfile/charmap.h"

#include <algorithm>
#include <new>
#include <vector>

#include "core/support/messages.h"
#include "core/support/texts.h"
#include "platform/os/profile.h"
#include "resources/text_names.h"
#include "resources/texts.h"

namespace z5::appfile {

namespace {

constexpr std::string_view kFirstKeyComment = " Right of = is a comment. Table must remain in order";
constexpr int kCodesPerKey = 14;  // after the first key, which holds codes 0-3
constexpr int kFirstKeyLast = 3;

std::string section_prefix() {
  const std::string& text = support::get_resource_text(texts::kTextProductWord);
  return text.empty() ? std::string("Zelpa") : text;
}

int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool starts_number(char c) { return (c >= '0' && c <= '9') || c == 'x' || c == 'X'; }
bool ends_number(char c) { return c == ' ' || c == ','; }

// The map's effective translation: with mapping off, every code shows as itself.
CharacterMap effective_map(const CharacterMap& map, bool mapping_off) {
  return mapping_off ? identity_char_map() : map;
}

std::string natord_key(int j) { return "NATORD" + std::to_string(j); }

}  // namespace

CharacterMap identity_char_map() {
  CharacterMap map{};
  for (int i = 0; i < 256; ++i) map[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  return map;
}

NationalOrder identity_national_order() { return identity_char_map(); }

CharMapState& charmap_state() {
  static CharMapState s;
  return s;
}
void reset_charmap_state() { charmap_state() = CharMapState{}; }

void set_app_uses_own_mac_map(bool on) { charmap_state().app_uses_own_mac_map = on; }
void set_data_mapping_off(bool on) { charmap_state().data_mapping_off = on; }
void set_memory_recoder(RecoderSlot slot, MemoryRecoder recoder) {
  charmap_state().recoders[static_cast<std::size_t>(slot)] = std::move(recoder);
}

const CharacterMap& map_in_force() {
  return charmap_state().temporary_map_in_force ? charmap_state().temporary_map : charmap_state().current_map;
}

MapInForce::MapInForce(const CharacterMap& map)
    : had_temporary_(charmap_state().temporary_map_in_force), previous_(charmap_state().temporary_map) {
  charmap_state().temporary_map = map;
  charmap_state().temporary_map_in_force = true;
}

MapInForce::~MapInForce() {
  charmap_state().temporary_map = previous_;
  charmap_state().temporary_map_in_force = had_temporary_;
}

std::string char_mapping_section() { return section_prefix() + ",CharMapping"; }
std::string international_section() { return section_prefix() + ",International"; }

void load_default_char_map(CharacterMap& map) {
  auto data = resources::rcdata(kDefaultCharMapResource);
  if (!data) return;
  const std::size_t n = std::min<std::size_t>(data->size(), 128);
  std::copy_n(data->begin(), n, map.begin() + 128);
}

std::string char_map_key_name(int first, int last, const CharacterMap& map) {
  std::string key;
  for (int code = std::max(first, 0); code <= std::min(last, 255); ++code) {
    std::string number = std::to_string(map[static_cast<std::size_t>(code)]);
    key.append(3 - number.size(), ' ');
    key += number;
    key += ',';
  }
  return key;
}

void write_char_map_key(int first, int last, bool comment, const CharacterMap& map) {
  std::string value = comment ? std::string(kFirstKeyComment)
                              : " MAC: " + std::to_string(first) + " TO " + std::to_string(last);
  platform::write_profile_string(char_mapping_section(), char_map_key_name(first, last, map), value);
}

int parse_char_map_keys(std::string_view names, CharacterMap& map) {
  std::size_t entry = 0;
  std::size_t pos = 0;
  while (pos < names.size() && names[pos] != '\0') {
    const std::size_t end = std::min(names.find('\0', pos), names.size());
    std::string_view name = names.substr(pos, end - pos);
    std::size_t i = 0;
    while (i < name.size()) {
      if (!starts_number(name[i])) {
        ++i;
        continue;
      }
      bool hex = false;
      if (name[i] == 'x' || name[i] == 'X') {
        hex = true;
        ++i;
      }
      // Only the low byte is kept, so the value is carried modulo 256. A character that is no
      // digit of the base adds nothing: the number still runs to its space or ",", so one
      // stray letter cannot shift every entry after it.
      unsigned value = 0;
      for (; i < name.size() && !ends_number(name[i]); ++i) {
        const int d = digit_value(name[i], hex);
        if (d >= 0) value = (value * (hex ? 16u : 10u) + static_cast<unsigned>(d)) & 0xFFu;
      }
      if (entry < map.size()) map[entry] = static_cast<std::uint8_t>(value);
      ++entry;
    }
    pos = end + 1;
  }
  return static_cast<int>(std::min<std::size_t>(entry, map.size()));
}

void build_char_mapping(CharacterMap& map) {
  if (charmap_state().app_uses_own_mac_map) {
    map = charmap_state().current_map;
    return;
  }
  const std::string section = char_mapping_section();
  std::vector<char> names;
  try {
    names.assign(kCharMapKeyBytes, '\0');
  } catch (const std::bad_alloc&) {
    load_default_char_map(map);
    return;
  }
  CharacterMap read = map;
  {
    // Looking at the section and filling it are one step: a program starting at the same
    // time must find it empty or whole, never a few rows of it.
    platform::ProfileLock lock;
    const std::size_t got = platform::get_profile_string(section, std::nullopt, "", names);
    if (got == 0 || names[0] == '\0') {
      load_default_char_map(map);
      write_char_map_key(0, kFirstKeyLast, true, map);
      for (int first = kFirstKeyLast + 1; first <= 255; first += kCodesPerKey)
        write_char_map_key(first, first + kCodesPerKey - 1, false, map);
      return;
    }
    parse_char_map_keys(std::string_view(names.data(), names.size()), read);
  }
  if (is_permutation_map(read)) {
    map = read;
    return;
  }
  // Rows missing or a code given twice: text stored through such a map would not read back
  // as it was written (a file's name in the data file among it), so the map is never used.
  map = identity_char_map();
  load_default_char_map(map);
  support::show_error(texts::kTextCharMapRefused);
}

bool is_permutation_map(const CharacterMap& map) {
  std::array<bool, 256> seen{};
  for (std::uint8_t shown : map) {
    if (seen[shown]) return false;
    seen[shown] = true;
  }
  return true;
}

std::uint8_t stored_code(const CharacterMap& map, std::uint8_t shown) {
  auto it = std::find(map.begin(), map.end(), shown);
  return it == map.end() ? 0 : static_cast<std::uint8_t>(it - map.begin());
}

std::string shown_text(std::string_view stored, const CharacterMap& map, bool mapping_off) {
  std::string out(stored);
  if (!mapping_off)
    for (char& c : out) c = static_cast<char>(map[static_cast<std::uint8_t>(c)]);
  return out;
}

std::string stored_text(std::string_view shown, const CharacterMap& map, bool mapping_off) {
  std::string out(shown);
  if (!mapping_off)
    for (char& c : out) c = static_cast<char>(stored_code(map, static_cast<std::uint8_t>(c)));
  return out;
}

void build_national_order(MapSource source, NationalOrder& order, CharacterMap& map, OrderInstall install) {
  const std::string section = international_section();
  const bool reset = source == MapSource::kIdentity;
  if (install == OrderInstall::kInstall) {
    charmap_state().app_uses_own_mac_map = false;
    // The runs are written together, so that no program starting meanwhile orders by some.
    platform::ProfileLock lock;
    if (platform::profile_string(section, natord_key(1), "").empty()) {
      for (int j = 1;; ++j) {
        const std::string text = support::get_resource_text(texts::kTextFirstNatord + j - 1);
        if (text.empty()) break;
        platform::write_profile_string(section, natord_key(j), text);
      }
    }
  }

  std::vector<std::uint8_t> collating;
  collating.reserve(255);
  for (int code = 1; code <= 255; ++code) {
    collating.push_back(static_cast<std::uint8_t>(code));
    map[static_cast<std::size_t>(code)] = static_cast<std::uint8_t>(code);
  }
  if (!reset) build_char_mapping(map);

  std::vector<std::string> runs;
  {
    // All runs from one version of the file.
    platform::ProfileLock lock;
    const bool from_settings = !platform::profile_string(section, natord_key(1), "").empty();
    for (int j = 1;; ++j) {
      std::string value = from_settings ? platform::profile_string(section, natord_key(j), "")
                                        : support::get_resource_text(texts::kTextFirstNatord + j - 1);
      if (value.empty()) break;
      runs.push_back(std::move(value));
    }
  }
  for (const std::string& value : runs) {
    // The run's codes, each once: a character that no code shows (0) has no place to move
    // from, and a character named twice moves once, so the order stays a list of 255 codes.
    std::vector<std::uint8_t> run;
    for (char c : value) {
      const auto shown = static_cast<std::uint8_t>(c);
      const std::uint8_t code = reset ? shown : stored_code(map, shown);
      if (code == 0 || std::find(run.begin(), run.end(), code) != run.end()) continue;
      run.push_back(code);
    }
    if (run.empty()) continue;
    std::size_t at = collating.size();
    for (std::uint8_t code : run)
      at = std::min(at, static_cast<std::size_t>(std::find(collating.begin(), collating.end(), code) - collating.begin()));
    // Every code of the run stands at or after `at`, so taking them out leaves `at` in place.
    std::erase_if(collating, [&](std::uint8_t c) { return std::find(run.begin(), run.end(), c) != run.end(); });
    collating.insert(collating.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
  }

  order[0] = 0;
  std::copy(collating.begin(), collating.end(), order.begin() + 1);
  if (install == OrderInstall::kInstall) {
    charmap_state().current_order = order;
    charmap_state().current_map = map;
    charmap_state().memory_mapping_off = false;
  }
}

void recode_memory_values(const NationalOrder& order, const CharacterMap& map, bool force) {
  const bool order_changed = order != charmap_state().current_order;
  const bool map_changed = map != charmap_state().current_map;
  if (!(force || order_changed || map_changed || charmap_state().data_mapping_off != charmap_state().memory_mapping_off)) return;

  // Copies, so a re-encoder may look at the state while it works.
  const NationalOrder old_order = charmap_state().current_order;
  const CharacterMap old_map = charmap_state().current_map;
  const RecodeRequest request{
      old_order,
      order,
      old_map,
      map,
      charmap_state().memory_mapping_off,
      charmap_state().data_mapping_off,
      order_changed,
      effective_map(old_map, charmap_state().memory_mapping_off) != effective_map(map, charmap_state().data_mapping_off),
  };
  for (const MemoryRecoder& recoder : charmap_state().recoders)
    if (recoder) recoder(request);

  if (!charmap_state().data_mapping_off) charmap_state().current_map = map;
  if (order_changed) charmap_state().current_order = order;
  charmap_state().memory_mapping_off = charmap_state().data_mapping_off;
  charmap_state().temporary_map_in_force = false;
}

NationalOrder adapt_order_to_map(const NationalOrder& order, const CharacterMap& old_map,
                                 const CharacterMap& new_map) {
  NationalOrder out{};
  std::array<bool, 256> placed{};
  std::size_t next = 1;
  for (std::size_t k = 1; k < 256; ++k) {
    const std::uint8_t shown = old_map[order[k]];
    // The first code of the new map showing this character that is not yet ranked.
    for (std::size_t c = 1; c < 256; ++c) {
      if (new_map[c] == shown && !placed[c]) {
        placed[c] = true;
        out[next++] = static_cast<std::uint8_t>(c);
        break;
      }
    }
  }
  for (std::size_t c = 1; c < 256; ++c)
    if (!placed[c]) out[next++] = static_cast<std::uint8_t>(c);
  return out;
}

void combine_application_map(const CharacterMap& app_map) {
  const NationalOrder order = adapt_order_to_map(charmap_state().current_order, charmap_state().current_map, app_map);
  recode_memory_values(order, app_map, false);
}

}  // namespace z5::appfile
