// Window formats that lie about their counts, offsets and lengths, for the tests that must
// see every one refused as a damaged format (never read outside the format), and the sound
// window they are made from.
//
// Each damaged format is the sound window with one lie put into its bytes; its parts are what
// the format holds, so a test adds it to an application with AppFileBuilder::add and opens it.
#pragma once

#include <string>
#include <vector>

#include "builder/appfile_builder.h"
#include "builder/window_format.h"

namespace z5::testing {

// Every object kind, each field with a value block (fields 1-8: entry, check box, two radio
// buttons, push button, user button, list, picture; then the text, a box, a bitmap and a
// picture object), a title and procedure 0. Named `name`.
WindowFormatDesc sound_window_format(const std::string& name = "SOUND");

struct DamagedWindowFormat {
  std::string lie;     // what the format claims (or, at the limits, holds), for the test's trace
  BuiltFormat format;  // named as asked, kind 2
};

// The lies: the field count over the object count, over 240, the object count over 2000 or
// over what part 0 holds, a part 0 too short for the settings or cut inside an object, value
// offsets outside part 1 or whose block runs past it, value blocks over their kind's limit,
// a title that runs past part 1.
std::vector<DamagedWindowFormat> damaged_window_formats(const std::string& name = "DAMAGED");

// Sound formats at the limits the lies pass (240 fields, 2000 objects, a text of 32,000 bytes,
// a bitmap of 64,000, a part 1 too short for a title: no title): a reader must open these.
std::vector<DamagedWindowFormat> window_formats_at_their_limits(const std::string& name = "LIMITS");

}  // namespace z5::testing
