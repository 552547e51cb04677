// The system beep. Headless: beeps are counted, for tests.
#pragma once

namespace z5::platform {

void beep();
int beep_count();
void reset_sound_state();

}  // namespace z5::platform
