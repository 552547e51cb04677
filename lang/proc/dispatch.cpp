/*
 * Turns a command number into the group that carries it out and calls the handler installed for
 * that group. Two range tables are expanded once into an array with one slot per number, so a
 * lookup is a bounds check and an index. The handlers are in a second array, indexed by group,
 * that lives as long as the program and is filled through install_command_handler.
 * execute_command_line goes through both in turn. A number without a group, or a group without a
 * handler, ends in a procedure error, except that a comment line is passed over.
 */
#include "lang/proc/dispatch.h"

#include <array>
#include <string>
#include <utility>

#include "core/support/texts.h"
#include "lang/proc/procedure_errors.h"
#include "resources/text_names.h"

namespace z5::proc {
namespace {

using Id = CommandHandlerId;

constexpr int kCommentCommand = 145;

// Both ends are inclusive, so a single command is written with the same number twice.
struct Range {
  int first;
  int last;
  Id id;
};

// The groups by number range.
constexpr Range kGroups[] = {
    {0, 0, Id::kFormatWindow},      {1, 1, Id::kCalculate},         {2, 8, Id::kFormatWindow},
    {9, 9, Id::kBuildList},         {10, 11, Id::kReversibleBlock}, {12, 13, Id::kFormatWindow},
    {14, 14, Id::kFlow},            {15, 15, Id::kFormatWindow},    {16, 17, Id::kList},
    {18, 19, Id::kFormatWindow},    {20, 38, Id::kFlow},            {39, 39, Id::kCalculate},
    {40, 49, Id::kProcedureStack},  {50, 50, Id::kFormatWindow},    {51, 59, Id::kExternalRoutine},
    {60, 66, Id::kFind},            {67, 67, Id::kFormatWindow},    {68, 68, Id::kFind},
    {69, 70, Id::kFormatWindow},    {71, 71, Id::kFind},            {72, 73, Id::kEnterData},
    {74, 79, Id::kFind},            {80, 99, Id::kEnterData},       {100, 101, Id::kDelete},
    {102, 102, Id::kEnterData},     {103, 119, Id::kDelete},        {120, 139, Id::kClear},
    {140, 159, Id::kMessage},       {160, 178, Id::kFile},          {179, 199, Id::kFormatWindow},
    {200, 219, Id::kPrint},         {220, 239, Id::kRedraw},        {240, 259, Id::kTest},
    {260, 260, Id::kList},          {261, 262, Id::kBuildList},     {263, 268, Id::kList},
    {269, 276, Id::kBuildList},     {277, 277, Id::kSortList},      {278, 279, Id::kList},
    {280, 299, Id::kMenuField},     {300, 319, Id::kChannel},       {320, 325, Id::kShowStart},
    {326, 339, Id::kChannel},       {340, 359, Id::kSna},
};

// The numbers that name no command. They reach no handler: a stray number (from a damaged
// or converted application) must not run the command of its neighbours, such as Calculate
// for 39 or Delete for 103-119.
constexpr std::pair<int, int> kNoCommand[] = {
    {0, 0},     {39, 39},   {59, 59},   {71, 71},   {74, 79},   {103, 119}, {125, 139},
    {147, 159}, {167, 178}, {219, 219}, {226, 239}, {253, 259}, {319, 319}, {328, 339},
    {347, 359},
};

// The order of the two loops matters: the second overwrites the first. Number 39 first gets
// kCalculate from its range and then kNone; with the loops swapped it would run Calculate.
std::array<Id, kCommandNumbers> build_table() {
  std::array<Id, kCommandNumbers> t{};
  for (const Range& r : kGroups)
    for (int n = r.first; n <= r.last; ++n) t[static_cast<std::size_t>(n)] = r.id;
  for (const auto& [first, last] : kNoCommand)
    for (int n = first; n <= last; ++n) t[static_cast<std::size_t>(n)] = Id::kNone;
  return t;
}

// Built at the first call, so a lookup made while other static objects are being set up finds a
// complete table.
const std::array<Id, kCommandNumbers>& table() {
  static const std::array<Id, kCommandNumbers> t = build_table();
  return t;
}

// Indexed by the group's id. The slot of kNone stays empty because install_command_handler refuses
// that id.
struct DispatchState {
  std::array<CommandHandler, static_cast<std::size_t>(Id::kCount)> handlers;
};

DispatchState& state() {
  static DispatchState s;
  return s;
}

// The text goes into the shared text buffer first, since the number is then put in at its dollar
// sign and the report comes last. The built-in text stands in when the resource gives none.
void report_no_such_command(int number) {
  std::string text;
  support::copy_resource_text(texts::kTextNoSuchCommand, text);
  if (text.empty()) text = kNoSuchCommandText;
  support::string_to_text_buffer(text);
  support::insert_at_dollar(std::to_string(number));
  report_procedure_error(0);
}

}  // namespace

// The range test must come before the cast, which would turn a negative number into a huge index.
// Numbers 360 to 511 fit in a command line but give kNone here.
CommandHandlerId command_handler_of(int number) {
  if (number < 0 || number >= kCommandNumbers) return Id::kNone;
  return table()[static_cast<std::size_t>(number)];
}

bool is_command_number(int number) { return command_handler_of(number) != Id::kNone; }

// A later handler replaces the earlier one, and an empty one makes the group unavailable again.
// Ids outside the real groups are ignored without a message.
void install_command_handler(CommandHandlerId id, CommandHandler handler) {
  if (id == Id::kNone || id >= Id::kCount) return;
  state().handlers[static_cast<std::size_t>(id)] = std::move(handler);
}

bool command_handler_installed(CommandHandlerId id) {
  if (id == Id::kNone || id >= Id::kCount) return false;
  return static_cast<bool>(state().handlers[static_cast<std::size_t>(id)]);
}

// Names are looked up at kCommandNameBase plus the number; a command without a name there is
// reported by its number in digits.
void report_command_not_available(int number) {
  std::string name;
  support::copy_resource_text(kCommandNameBase + number, name);
  report_not_available(name.empty() ? std::to_string(number) : name);
}

void report_not_available(std::string_view name) {
  std::string text;
  support::copy_resource_text(texts::kTextCommandNotAvailable, text);
  if (text.empty()) text = kCommandNotAvailableText;
  support::string_to_text_buffer(text);
  support::insert_at_dollar(std::string(name));
  report_procedure_error(0);
}

void execute_command_line(CommandLine& line, const ProcedureBody* body, std::uint16_t line_offset) {
  const int number = line.number();
  const Id id = command_handler_of(number);
  if (id == Id::kNone) {
    report_no_such_command(number);
    return;
  }
  // A copy: the handler may install or replace handlers while it runs.
  const CommandHandler handler = state().handlers[static_cast<std::size_t>(id)];
  if (!handler) {
    // A comment does nothing: while the message commands' handler (whose group it is in) is
    // not there, it must not stop the procedure as a missing command does.
    if (number != kCommentCommand) report_command_not_available(number);
    return;
  }
  handler(line, body, line_offset);
}

// Only the handlers go; the number table is constant and stays built.
void reset_dispatch_state() { state() = DispatchState{}; }

}  // namespace z5::proc
