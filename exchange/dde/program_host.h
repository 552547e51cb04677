// The running program as the DDE server sees it: the open application's topic and channels,
// the current record's fields by name, and commands queued as the procedure level of a
// command sequence.
#pragma once

#include "exchange/dde/server.h"

namespace z5::exchange::dde {

// Whether the program waits on an answer to one of its own conversations.
bool program_waiting();
void set_program_waiting(bool waiting);

class ProgramServerHost final : public ServerHost {
 public:
  std::string application_topic() override;
  bool channel_opens(std::string_view channel) override;
  std::optional<std::string> field_text(std::string_view item) override;
  bool set_field_text(std::string_view item, std::string_view text) override;
  int command_number(std::string_view name) override;
  // Commands that take parameters are refused until their layouts are read here.
  bool queue_commands(const std::vector<ExecuteCommand>& commands) override;
  // Busy while the program waits on a conversation of its own.
  bool busy() override { return program_waiting(); }
  // 3 while an import from the client waits for data (its sender has not ended), else 0.
  int entry_state() override;
  bool queue_import_data(std::uint16_t format, const std::string& format_name,
                         std::span<const std::uint8_t> payload) override;
  void import_sender_ended() override;
};

// The program's one server (opened by open_program_server) and its host.
Server& program_server();
// Whether WIN.INI's [ZELPA5] ddeserver=1 asks for the server (off by default).
bool program_server_wanted();
// Opens the server when WIN.INI's [ZELPA5] ddeserver=1, on the private folder, and keeps its
// descriptor in the message loop's poll and its one-second tick on a timer; false when it is
// off or could not open (the reason on standard error).
bool open_program_server();
void close_program_server();

// An import from the client is prepared: the server opens now when it is wanted (a start-up
// procedure may import before the program settles); false when it is off.
bool serve_channel_import();
// Lets the server's frames arrive until the channel import has a block, its sender ended, or
// the user interrupted; true when interrupted. Blocks in poll, never spins.
bool wait_for_channel_import();

}  // namespace z5::exchange::dde
