/*
 * Counts beeps in one process-wide counter, which a reset sets back to zero; no sound is played.
 */
#include "platform/os/sound.h"

namespace z5::platform {
namespace {

struct SoundState {
  int beeps = 0;
};

SoundState& state() {
  static SoundState s;
  return s;
}

}  // namespace

void beep() { ++state().beeps; }
int beep_count() { return state().beeps; }
void reset_sound_state() { state() = SoundState{}; }

}  // namespace z5::platform
