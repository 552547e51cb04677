// The application builder: a readable text description of an application turned into an
// application file, with its calculations compiled by the system's own compiler.
//
// The description is UTF-8 text; every name, text and calculation is taken as Windows-1252
// (a character without a Windows-1252 form is an error). One statement a line; blanks at the
// start of a line are only for the eye. A line whose first non-blank character is ";" is a
// comment, and blank lines are ignored. Keywords are lower case; command names are written
// exactly as the string table spells them ("Set main file", "Find first"), so they never
// clash with the keywords or with field names, which are in capitals.
//
//   stamp 4711                          the stamp modulus of the alteration stamps (optional)
//   password 1 "Secret"                 the password of a user (0 the master, 1-8), 1 to 15
//                                       characters, kept in clear text as older files keep it
//
//   file CUSTOMERS 1 "Our customers"    a file format: name, file-format number (optional: the
//     mode read-only                      next free one), description (optional). Modes:
//     field NUMBER sequence index          read-write (default), read-only, memory-only, closed
//     field NAME character 30 index key 10 "Name of the customer"
//     field BALANCE number 12 2         field NAME TYPE [LENGTH [DECIMALS]] [index] [key N] ["text"]
//     connect PRODUCTS                  a connected file (at most 12), by file-format name
//
//   Types: character, national, long-character, long-national (these need a length), number,
//   short-number, real (length and decimals optional), integer, boolean, sequence, time,
//   date1900, date1980, date2000, picture. "key N" (1-75) is the key length of an indexed
//   text field. Field names are capitals, digits and "_", at most 15 characters.
//
//   menu STARTUP "The start-up menu"    a menu format; its entries are numbered from 0:
//     title "&Orders"                   entry 0, the menu's title; its procedure is
//       Open data files DEMO              procedure 0 (the start-up procedure of STARTUP)
//     line "&Customers" key Ctrl+C      the next menu line, with its procedure below it
//       Set main file CUSTOMERS
//     separator                         an empty line (no procedure)
//     line "&Report" disabled checked clears needs-record level 2
//     procedure 30                      a procedure with no line (numbers 21-240)
//       Quit procedure
//
//   Line texts may hold [calculations]; "key" takes Ctrl+<letter or digit>, F1-F16 with
//   Shift+ and Ctrl+ in front, and becomes the "\" suffix of the text. Line flags: disabled,
//   checked, clears (the running procedures end first), needs-record (needs a current record
//   of the main file), level N (disabled for users of password level N, 1-8).
//
//   search BIGORDERS "Large orders"     a search format, one line each:
//     TOTAL >= 100                      FIELD >= | <= | <> | = | contains | begins VALUE
//     NAME begins "Sm"                  (VALUE raw or in double quotes; it may hold [calcs])
//     or                                and / or between groups
//     calculation QUANTITY * 2 > 10     a calculation line
//
//   window ORDERFORM "Order form"       a window format:
//     title "Order [ORDER_NO]"          the caption (it may hold [calculations])
//     frame caption-menu sizing vscroll frame caption, caption-menu, dialog, border or none;
//                                       the first two may add sizing, maximise, hscroll, vscroll
//     rectangle 10 10 400 240           the client area: left top right bottom, stored units
//     commands-menu                     the Commands menu shows while the window is open
//     option 7 1                        the option bytes 7 and 18 of the window's settings
//     entry NAME at 60 8 120 0 lookup   an object: its kind, what it shows, its place
//     procedure 0                       a procedure (0-240; 0 runs when the window opens),
//       Find first                        its commands below it
//
//   Objects: KIND [what] at LEFT TOP WIDTH HEIGHT [words], in stored units; a height of 0 is
//   one line, -N is N lines. Fields (entry, check, radio, button, user-button, list,
//   picture) are numbered from 1 in the order written; the background objects follow them
//   whatever their place in the block.
//     entry [FIELD]                     an entry field; without a field it needs calculated or
//                                       calculation; words: framed, scrolling, list-line,
//                                       unique, lookup, upper, minus, input-option,
//                                       calculated "text [CALC]", calculation "CALC" (shows the
//                                       calculation's value), validate "CALC" (tested on leaving)
//     check FIELD "&Caption"            a check box; radio FIELD "&Caption": a radio button (the
//                                       buttons of one field in a row form a group); both take
//                                       list-line
//     button "&OK" ok                   a push button; user-button "Text": a user button; words:
//                                       ok, cancel, entering, displaying, needs-record, hide
//     list N calculation "NAME"         a list field showing list N, each line's text the
//                                       calculation's value; words: hscroll
//     picture FIELD                     a picture field; words: hscroll, vscroll, option, mode N
//     text "Dear [NAME]"                a text (up to 32,000 characters)
//     line, box, rounded-box, oval, line-or-box, nothing   drawn objects; words: line-style N
//     bitmap "logo.bin", picture-object "logo.bmp"   a file's bytes, named from the folder of
//                                       the description (at most 64,000 bytes); a .bmp file
//                                       (its bytes begin "BM") as a picture-object becomes a
//                                       DIB picture
//   Words of every kind: left, right, centre (justification), bold, italic, underline,
//   colour N and fill N (0-15, the colour table), font N (the font style word, 0-65535);
//   fields also take hidden.
//
//   report ORDERLIST "Orders"           a report format: its settings, sort fields, section
//     main ORDERS                       markers, rows and objects (builder/report_format.h
//     section record                    tells every statement)
//     row
//       field AMOUNT at 0 1200 right total
//
// Commands: the command's name, then its options and parameters as its layout has them:
//   Calculate TOTAL := QUANTITY * PRICE     a field and a calculation, joined by ":="
//   Find NUMBER := #1                       (Find takes the field alone, or nothing, too)
//   Ok message {1} Order [ORDER_NO] saved   options 1-4 in braces right after the name
//   Set main file CUSTOMERS                 a text: the rest of the line, or one "quoted"
//   If calculation #1 > 0                   a calculation: the rest of the line
//   Define list NAME, TOTAL                 a list of field names
//   Set current list 2                      a number 0-30000
//   Clear range of fields #1, #5            two parameters are separated by ","
// A text in double quotes keeps its blanks; a doubled quote inside stands for one. Texts
// are stored with their [calculations] compiled, calculations in their compiled form.
//
// Errors are thrown as DescriptionError, whose what() reads "source:line: message": unknown
// keywords and commands, bad calculations (the compiler's message and the characters it
// covers), unknown field and file names, names and texts that are too long, numbers out of
// range, duplicate names.
//
// The builder uses the engine's global state (format cache, file table, compiler) while it
// runs: the file formats are laid out first and bound in the file table, so that the
// compiler resolves field names exactly as it will when the application runs. It leaves that
// state reset behind it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace z5::testing {

class DescriptionError : public std::runtime_error {
 public:
  DescriptionError(const std::string& source, int line, const std::string& message)
      : std::runtime_error(source + ":" + std::to_string(line) + ": " + message), line_(line), message_(message) {}
  int line() const { return line_; }
  const std::string& message() const { return message_; }

 private:
  int line_;
  std::string message_;
};

// The application file described by `description` (UTF-8). `source_name` names it in errors.
std::vector<std::uint8_t> build_application(std::string_view description, const std::string& source_name = "description");
// Reads the description file and writes the application file.
void build_application_file(const std::filesystem::path& description, const std::filesystem::path& output);

}  // namespace z5::testing
