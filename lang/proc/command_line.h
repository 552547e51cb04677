// Command lines, procedure bodies and the readers with which every command handler takes its
// parameters from its line.
//
// A CommandLine is one numbered command: a command word (number, parameter form, options),
// a 16-bit parameter and a text of up to 255 bytes. A ProcedureBody is the run of lines a
// procedure or a command sequence holds. A stored procedure is the data of its format object,
// whose data length word W (in front of the data, part of the object) ends the line area:
//   0     line offset 0, never read
//   1 on  the lines; the line at line offset o starts at data byte o and is: command word
//         (2 bytes, LE), parameter (2 bytes, LE), text length L, L text bytes; the next line
//         is at o + L + 5. Lines continue while o is below W.
// A command sequence built at run time holds a word that is never read, the end offset word
// E (the offset just past its last line), then the same line area; its lines end at E.
// Bodies come from application files and from outside programs, so every length and offset
// is checked before a byte is read: a body whose lines do not fit is marked invalid, and a
// line that does not fit is never returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace z5::proc {

inline constexpr int kCommandNumberMask = 0x1FF;  // bits 0-8
inline constexpr int kParameterFormShift = 9;     // bits 9-10
inline constexpr int kParameterFormMask = 0x3;
inline constexpr int kSecondNumberForm = 2;       // a second number in the first two text bytes
inline constexpr std::size_t kMaxCommandText = 255;
inline constexpr std::size_t kLineHeader = 5;     // command word, parameter, text length
// The name of command n is resource text 2000 + n.
inline constexpr int kCommandNameBase = 2000;

struct CommandLine {
  std::uint16_t command_word = 0;
  std::int16_t parameter = 0;
  std::string text;  // at most 255 bytes

  int number() const { return command_word & kCommandNumberMask; }
  int parameter_form() const { return (command_word >> kParameterFormShift) & kParameterFormMask; }
  // Option n (1-4) is bit 10 + n.
  bool option(int n) const { return n >= 1 && n <= 4 && (command_word & (1u << (10 + n))) != 0; }

  static std::uint16_t make_word(int number, int form = 0, unsigned options = 0) {
    return static_cast<std::uint16_t>((number & kCommandNumberMask) | ((form & kParameterFormMask) << kParameterFormShift) |
                                      ((options & 0xF) << 11));
  }
};

// The stored form of a line (header and text); the text is cut at 255 bytes.
std::vector<std::uint8_t> command_line_bytes(const CommandLine& line);
// Reads one stored line from the start of `bytes`; nullopt when its header or its text runs
// past the end of `bytes`.
std::optional<CommandLine> read_command_line(std::span<const std::uint8_t> bytes);

class ProcedureBody {
 public:
  ProcedureBody() = default;

  // A stored procedure: the data of its format object (the line area, whose size ends it).
  static ProcedureBody from_object_data(std::span<const std::uint8_t> data);
  // A command sequence built at run time: a word the runner does not read, the end offset
  // word, then the line area.
  static ProcedureBody from_sequence_block(std::span<const std::uint8_t> block);
  // The stored object data of a body holding `lines` (the unread byte, then the lines);
  // lines beyond what the 16-bit data length can hold are left out.
  static std::vector<std::uint8_t> stored_data(std::span<const CommandLine> lines);
  static ProcedureBody from_lines(std::span<const CommandLine> lines);

  // False when the end offset or a line reaches beyond the body's bytes; such a body is
  // refused as a whole before any of its lines runs.
  bool valid() const { return valid_; }
  // The line offset at which the lines end (a stored procedure's data length).
  std::uint16_t end_offset() const { return end_; }
  // The line at line offset `offset`; nullopt for 0, for an offset not below the end offset
  // and for a line that runs past the end offset or the bytes.
  std::optional<CommandLine> line_at(std::uint16_t offset) const;
  // The offset behind the line at `offset` (offset + L + 5); 0 when there is no line there.
  std::uint16_t offset_after(std::uint16_t offset) const;
  // The command number of the line at `offset`, without copying its text; -1 when none.
  int command_number_at(std::uint16_t offset) const;
  // The line area: line offset o is byte o.
  std::span<const std::uint8_t> data() const { return data_; }

 private:
  ProcedureBody(std::vector<std::uint8_t> area, std::uint32_t end);
  // The text length of a line that fits, or -1.
  int checked_text_length(std::uint16_t offset) const;

  std::vector<std::uint8_t> data_;
  std::uint16_t end_ = 0;
  bool valid_ = false;
};

// ---- Readers used by all handlers ----

// The line's text, its square-bracket calculations replaced by their values (cut at 254
// characters, "[[" standing for "["), or as it stands when it holds no "["; left in the
// resource-text buffer, which is returned.
const std::string& load_command_text(const CommandLine& line);
// The line's text is a compiled calculation, evaluated whole into (file, field); with field 0
// the result stays in the WorkingValue (as text when file is 1, as a number otherwise).
void evaluate_command_calculation(const CommandLine& line, int file, int field);

struct NumberParameter {
  int high = 0;
  int low = 0;
};
// which = 1: the parameter word; which = 2: the two first text bytes (low byte first) when the
// parameter form is 2, else 0 (also 0 when the text is shorter than two bytes). A value v of
// 0 or more gives high = v div 256, low = v mod 256 (a field reference); a negative value gives
// high = -(v + 1), low = -1 (a plain number).
NumberParameter get_command_number_parameter(const CommandLine& line, int which);
bool get_command_option(const CommandLine& line, int n);

// Removes a leading "*" or blank from the text; true when it was "*".
bool strip_line_marker(CommandLine& line);
// 1-6 for the titles of the standard menus "&Design", "&Commands", "&Defaults", "&Utilities",
// "&File", "&Edit" (texts 140, 8020, 160, 180, 100, 120, compared without their first "&");
// 0 for any other title.
int find_standard_menu(std::string_view title);

struct FormatReference {
  bool ok = false;
  std::uint16_t first_block = 0;  // 0: no name given
  int number = -1;                // -1: no number given
};
// Reads "NAME", "NAME/12", "NAME12", "/3" or "3" from the line's text (brackets expanded, at
// most 79 characters). required_kind 0 takes any kind; highest_number 0 reads no number.
// Errors (8109, 8110, 8112) are reported as procedure errors with the text in the message; an
// empty text gives false without a message.
FormatReference parse_format_reference(const CommandLine& line, int required_kind, int highest_number);


}  // namespace z5::proc
