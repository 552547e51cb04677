// The fatal path: the one way out of an operation that cannot go on.
//
// fatal_error (core/support/upcalls.h) calls the handler installed here, which shows the
// numbered message, stops and cleans up whatever may be half done, and returns; support then
// throws FatalError, which unwinds every nested message loop, dialog and paint between the
// failure and the main loop's recovery point (run_at_recovery_point). RAII guards on the way
// (Painter, WindowDc, ...) release what their frames held.
//
// The clean-up steps whose subsystems are not built yet go through FatalHooks; a hook left
// empty is skipped, or takes the stand-in written beside it.
#pragma once

#include <functional>
#include <string>

#include "core/support/upcalls.h"

namespace z5::shell {

struct FatalHooks {
  // Above 0 while an external routine is being called: no message is shown then. Stand-in:
  // the procedure stack's own hook, else never.
  std::function<bool()> external_routine_running;
  // Whether the external-routine table exists. Stand-in: no.
  std::function<bool()> routine_table_exists;
  // Format access back to the open application file (slot 0).
  std::function<void()> select_application_file;
  // Ends every procedure level (undoing their reversible blocks), releases record semaphores,
  // closes every closable window and ends a printing report. Stand-in: the procedure stack's
  // close_all_windows hook, else every level ends and the semaphores are released.
  std::function<void()> close_all_windows;
  // Frees the libraries of the routines that are not event handlers. A library whose frames
  // may still be on the stack must not be unloaded here: hand the unload to
  // defer_until_recovered.
  std::function<void()> free_unused_external_routines;
  // The format cache, the scratch buffers and the further work block.
  std::function<void()> reset_format_cache;
  std::function<void()> free_scratch_buffers;
  std::function<void()> delete_printer_dc;
  std::function<void()> rebuild_menu_bar;
  // The TextBlock back to its normal size of 4,200 bytes.
  std::function<void()> resize_text_block;
};

FatalHooks& fatal_hooks();

// Keeps the out-of-memory text (so that it can be shown when nothing can be loaded any more).
// The wiring (wiring.h) makes handle_fatal_error support's fatal presenter.
void prepare_fatal_path();
// What the fatal path does for fatal_error(number): message, then clean-up. Returns; the
// caller (support's fatal_error) throws.
void handle_fatal_error(int number);
// The text fatal_error(-1) shows; prepare_fatal_path keeps a copy of text 1109.
void keep_out_of_memory_text(std::string text);

// [[noreturn]]: fatal_error(-1), after an allocation the caller cannot do without failed.
[[noreturn]] void report_out_of_memory();

// True while the fatal path runs: a fatal error raised meanwhile shows nothing and does no
// clean-up of its own, and windows created meanwhile close at once.
bool in_fatal();

// Runs after the unwind, at the recovery point (for what must not happen while the failed
// frames are still on the stack, such as unloading a library).
void defer_until_recovered(std::function<void()> action);

// Runs one pass of the main loop (or the start-up). True when it returned normally, false
// when the fatal path came back to this point; the deferred actions have run then.
bool run_at_recovery_point(const std::function<void()>& pass);
// How many times the fatal path came back to a recovery point (tests and diagnostics).
int recoveries();

void reset_fatal_state();

}  // namespace z5::shell
