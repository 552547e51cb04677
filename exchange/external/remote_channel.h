// Remote channels: procedures drive SQL hosts through link libraries (see
// exchange/external/sqllink/zelpa5_sqllink.h). "Send command to remote" hands one text at a
// time to the current channel; texts that begin with an angle-bracket keyword ("<START>",
// "<LOGON>", "<EXECUTE>" ...) steer it, all others gather into the command text that
// "<EXECUTE>" sends.
//
// The library "<START>NAME" loads is chosen through WIN.INI [Zelpa5 SQL links] NAME=LIBRARY;
// without an entry SQLSERVE and SQLITE mean the SQLite library, POSTGRES and POSTGRESQL the
// PostgreSQL one, and any other name is the library's own name. Libraries are looked for only
// where platform/os/libraries.h says. The channel file of "<FILENAME>" must lie inside one
// of the folders of WIN.INI [ZELPA5] "channelfiles" (";" between them), or inside the
// current folder when that is not set.
//
// "<PASSWORD>" takes the password itself, or "=KEY" for the value of WIN.INI
// [Zelpa5 SQL passwords] KEY, so that no password need stand in the application file; with
// the PostgreSQL library an empty password lets libpq read the user's password file. A
// password is never written to any log or message.
#pragma once

#include <cstdint>
#include <span>

namespace z5::exchange {

// The body of "Send command to remote": the line's text in its compiled bracket form. The
// result: 0 or more success, -1 to -100 failure without a message, below -100 a message
// number, negated.
int send_remote_command(std::span<const std::uint8_t> text);

// The 1038-byte channel information of the current channel (SYS 130-137).
void get_channel_info(std::span<std::uint8_t, 1038> block);

// Closes and removes every channel and frees every library (the application closes).
void close_all_remote_channels();

// Back to the state at program start (tests).
void reset_remote_channels();

}  // namespace z5::exchange
