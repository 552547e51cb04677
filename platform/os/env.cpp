/*
 * Answers questions about the environment from a table of overrides first and the real process
 * environment second. The home folder is built on the same lookup, so an override of HOME or
 * ZELPA_HOME changes it too, unless a whole home override is set.
 */
#include "platform/os/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <vector>

namespace z5::platform {
namespace {

struct EnvState {
  // An entry holding nullopt differs from no entry: it hides the real variable, while a missing
  // entry lets getenv answer.
  std::map<std::string, std::optional<std::string>, std::less<>> overrides;
  std::optional<std::string> home_override;
};

EnvState& state() {
  static EnvState s;
  return s;
}

std::string home_folder() {
  if (auto home = get_env("HOME"); home && !home->empty()) return *home;
  // No HOME (a service, a scrubbed environment): ask the password database.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, hence the fixed size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/tmp";
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
  auto& s = state();
  if (auto it = s.overrides.find(name); it != s.overrides.end()) return it->second;
  if (name.empty() || name.find('=') != std::string_view::npos) return std::nullopt;
  // getenv needs a terminated name; std::string gives one and keeps the whole-name match.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string zelpa_home() {
  auto& s = state();
  if (s.home_override) return *s.home_override;
  if (auto v = get_env("ZELPA_HOME"); v && !v->empty()) return *v;
  std::string home = home_folder();
  // Avoids a double slash: "/" becomes empty and gives "/.zelpa5".
  if (!home.empty() && home.back() == '/') home.pop_back();
  return home + "/.zelpa5";
}

void set_env_override(std::string_view name, std::optional<std::string> value) {
  state().overrides.insert_or_assign(std::string(name), std::move(value));
}

void set_zelpa_home_override(std::optional<std::string> folder) { state().home_override = std::move(folder); }

void reset_env_state() { state() = EnvState{}; }

}  // namespace z5::platform
