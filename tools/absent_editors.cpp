/*
 * Fills the dispatcher's editor and browser hooks with handlers that share one body and differ
 * only in the name they put into the message.
 */
#include "tools/absent_editors.h"

#include <string>

#include "core/support/messages.h"
#include "core/support/texts.h"
#include "resources/text_names.h"

namespace z5::tools {

namespace {

// The handler owns its copy of the name, so it stays valid after install_absent_editors has
// returned; show_error(0) then shows the text prepared just before.
shell::EventHandler absent(std::string name) {
  return [name = std::move(name)](shell::WindowNumber, shell::EventKind kind, shell::EventRecord&) {
    if (kind == shell::EventKind::command) {
      support::get_resource_text(texts::kTextEditorNotInEdition);
      support::insert_at_dollar(name);
      support::show_error(0);
    }
    return 0;
  };
}

}  // namespace

void install_absent_editors(shell::DispatcherHooks& hooks) {
  hooks.menu_format_editor_message = absent("menu format editor");
  hooks.file_format_editor_message = absent("file format editor");
  hooks.window_format_editor_message = absent("window format editor");
  hooks.report_format_editor_message = absent("report format editor");
  hooks.format_browser_message = absent("format browser");
}

}  // namespace z5::tools
