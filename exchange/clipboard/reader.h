// The reader of the private clipboard stream: items taken back out of a stream loaded from the
// clipboard and rebuilt in the current application. A whole format comes back with every name
// in it resolved again against the application's files and fields and every calculation
// compiled again from its text; an object with its data; a procedure, a command line, a text
// or a picture.
//
// The caller names the item it wants; the reader passes over everything else and keeps its
// position between calls, so that successive calls return successive items. A stream that
// does not hold together (an item's length past the total, a fixed-size item of another size,
// a format head that contradicts itself) is dropped with "The data on the clipboard are
// damaged and cannot be pasted", and the read returns 0.
//
// Pasting into another application can lose what does not exist there: a name that cannot be
// resolved becomes "#???" (file 100, field 240), a file that cannot be found is left out and a
// calculation that does not compile is left empty. The read that met any of them says which,
// in one message for the names and one for the calculations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace z5::exchange {

// Codes below 256.
inline constexpr int kReadOpen = 0;
inline constexpr int kReadClose = 1;
inline constexpr int kReadRewind = 2;

// The two results of a read. They stay valid until the next read of an item (a close does not
// free them).
struct ClipboardReadResult {
  bool has_first = false;
  std::vector<std::uint8_t> first;   // one item's data, or a format rebuilt from it
  bool has_second = false;
  std::vector<std::uint8_t> second;  // an object's data, a procedure, a command line, a text
};

// 0 open (loads the stream from the clipboard), 1 close, 2 rewind, 3-255 nothing (each
// answers 0); 256 or more: the tag of the item returned, 0 when no such item is left.
int read_clipboard_stream(int code, ClipboardReadResult& result);

// The results of the last read (the controls' service hands out spans into them).
ClipboardReadResult& last_read_result();

// What the last read of an item could not carry into this application.
struct PasteLosses {
  std::vector<std::string> names;         // pasted as #??? (or left out, for a file)
  std::vector<std::string> calculations;  // pasted empty
};
const PasteLosses& last_paste_losses();

}  // namespace z5::exchange
