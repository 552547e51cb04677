// The "Change colors" dialog (window number 70): the application's colours 1 to 15, which
// window and report formats name by number, chosen on a colour scale, reset to the defaults,
// and stored in the application's "#COLORS" when Ok closes the dialog after a change.
#pragma once

#include <cstdint>

#include "shell/app/dispatcher.h"

namespace z5::tools {

inline constexpr shell::WindowNumber kColorsDialog = 70;

void install_colors_dialog(shell::DispatcherHooks& hooks);

// The colour scales: the eight pure colours for entries 1 to 7, 125 colours (five levels of
// each component) for entries 8 to 15. A colour is 0x00BBGGRR.
inline constexpr int kEightColourScale = 8;
inline constexpr int kFullScale = 125;
std::uint32_t colour_of_scale_position(int scale, int position);
int scale_position_of_colour(int scale, std::uint32_t colour);
int scale_of_entry(int entry);

}  // namespace z5::tools
