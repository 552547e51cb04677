// Starting another program from a command line, without a shell.
//
// The line (Windows-1252) is split into words at spaces and tabs; a double quote starts or
// ends a group in which spaces belong to the word, and the quotes themselves are dropped ("" is
// an empty word). Nothing else is special: ";", "$(...)", "|", "&", "*" and backslashes reach
// the program as they are, because it is started with posix_spawn and an argument vector.
//
// The first word names the program. A word with "\", "/" or ":" is a DOS name (see
// platform/paths.h). A bare name is looked for in the program's own folder and then in each
// folder of $PATH, each time as written and then without regard to case; when the name ends
// in ".EXE" (any case) and no such file exists, the name without it is tried the same way.
// Only regular files we may execute count.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace z5::platform {

std::vector<std::string> split_command_line(std::string_view command_line);

// The host path of the program a command word names, or "" when there is none.
std::string find_program(std::string_view word);

// Starts the command line. Returns 0, or 2 (no such program, or an empty line), 3 (the folder
// a program path names is missing), 5 (not allowed to run it), 8 (no memory or processes), 11
// (not a program the system can run), 31 (any other failure).
// The show mode is accepted for the caller's sake; a headless program has nothing to show.
// `process_id`, when given, receives the child's id (for tests that wait for it).
int spawn_program(std::string_view command_line, int show_mode, int* process_id = nullptr);

// Starts the program `program_word` names (found as the first word of a command line is) with
// `arguments` passed as they are, each one word (UTF-8), never split or read by a shell. The
// same results as spawn_program.
int spawn_program_with_arguments(std::string_view program_word, const std::vector<std::string>& arguments,
                                 int* process_id = nullptr);

// Waits for a child this module started and returns its exit status (-1 when unknown).
int wait_for_program(int process_id);

// Collects children that have ended; spawn_program does this itself before each start.
void reap_programs();

void reset_spawn_state();

}  // namespace z5::platform
