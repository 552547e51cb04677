#include "lang/proc/procedure_errors.h"

#include <cstdlib>
#include <string>

#include "core/appfile/directory.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "lang/proc/procedure_stack.h"
#include "resources/text_names.h"

namespace z5::proc {
namespace {

// The "MYMENU/5" that text 8100 names, or "5" alone for a format without a name.
std::string procedure_name(const ProcedureLevel& level) {
  const std::string number = std::to_string(std::abs(static_cast<int>(level.number)) % 1000);
  if (level.argument == 0) return number;
  const std::string name = appfile::find_format_by_block(level.argument).name;
  return name.empty() ? number : name + "/" + number;
}

}  // namespace

void report_procedure_error(int message_number) {
  if (message_number > 0) support::get_resource_text(message_number);
  const std::string kept = support::resource_text_buffer().substr(0, kMaxKeptMessage);

  ProcedureShellServices& shell = procedure_shell_services();
  shell.release_all_semaphores();

  // Only a format's procedure has a name to show; a command sequence from another program
  // and the program's own levels show the message alone.
  const int depth = stack_depth();
  if (depth > 0 && is_format_procedure_level(std::abs(static_cast<int>(top_procedure_level().number)))) {
    const std::string name = procedure_name(top_procedure_level());
    support::get_resource_text(texts::kTextErrorInProcedure);
    support::insert_at_dollar(name);
    std::string message = support::resource_text_buffer() + "//" + kept;
    support::string_to_text_buffer(message);
  } else {
    support::string_to_text_buffer(kept);
  }
  support::message_dialog(0, 0, 0, false, 0);

  if (shell.external_routine_running()) support::fatal_error(-2);
  shell.close_all_windows();
  support::set_countdown_timer(0, 0, 0);
}

}  // namespace z5::proc
