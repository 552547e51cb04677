// The process environment and the program's home folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace z5::platform {

// The value of variable `name`, matched by its whole name (so "PATH" never answers for
// "PATHEXT"); nullopt when it is not set. Test overrides come first.
std::optional<std::string> get_env(std::string_view name);

// The folder of WIN.INI and the other per-user files: the test override, else $ZELPA_HOME,
// else $HOME/.zelpa5 (the home folder from the password database when HOME is unset).
std::string zelpa_home();

// Test hooks: an override of one variable (nullopt value = "unset", which hides the real
// variable) and of the home folder.
void set_env_override(std::string_view name, std::optional<std::string> value);
void set_zelpa_home_override(std::optional<std::string> folder);
void reset_env_state();

}  // namespace z5::platform
