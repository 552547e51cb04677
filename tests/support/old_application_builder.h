// Application files of version 3, made byte by byte from a description, for the tests of the
// conversion: a plain header (passwords, user flag words, the signature, the lock byte), the
// directory in block 2, and each format as a first data block with its continuation blocks
// (name lists, text blocks, a report's settings).
//
// Calculations are given in the old token form (tokens() below helps): operand characters,
// operator bytes 1-14, 19 the separator, 25 the unary minus, 128 + file and 128 + field for a
// field reference, function bytes 15-44 each followed by its arguments and byte 6.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace z5::testing {

struct Zelpa3Field {
  std::string name;    // at most 7 characters
  std::uint8_t s0 = 10;  // length
  std::uint8_t s1 = 0;   // decimals
  std::uint8_t s2 = 0;   // type in bits 4-7, its option in bits 0-3
  int slot = 0;          // 0: the next slot after the one before
};

struct Zelpa3File {
  std::string name;
  std::vector<Zelpa3Field> fields;
};

struct Zelpa3WindowField {
  int file = 1;  // connected-file number (0 special variables)
  int field = 1;
  int column = 0, row = 0, width = 10;
  int type = 0;           // A bits 14-15
  std::uint16_t options = 0;  // B bits 5-15
  std::uint8_t c = 0;
  std::string calculation;  // tokens; empty: none
  bool two_strings = false; // B bit 12 clear: the text holds a first string and the calculation
};

struct Zelpa3SubWindow {
  int number = 1;  // 1-12
  std::vector<std::string> lines;  // up to 21, a byte 16 and a count stand for blanks
  std::vector<Zelpa3WindowField> fields;
};

struct Zelpa3Window {
  std::string name;
  std::vector<std::string> connected;  // file-format names, connected files 1, 2, ...
  std::vector<Zelpa3SubWindow> subs;
};

struct Zelpa3SearchLine {
  int file = 1, field = 1;
  std::uint8_t mode = 1;
  std::string value;  // tokens for mode 8, else plain text; empty: none
};

struct Zelpa3Search {
  std::string name;
  std::vector<std::string> connected;
  std::vector<Zelpa3SearchLine> lines;
};

struct Zelpa3ReportEntry {
  int column = 0, width = 10, field = 1, file = 1, type = 0;
  int justification = 0;
  std::string calculation;  // tokens (type not 0) or text; empty: none
};

struct Zelpa3ReportLine {
  std::string text;  // laid-out characters (blank compression allowed)
  std::vector<Zelpa3ReportEntry> entries;
};

struct Zelpa3Section {
  int number = 2;  // 1-13
  std::uint8_t a = 0, b = 0;
  std::vector<Zelpa3ReportLine> lines;
};

struct Zelpa3Report {
  std::string name;
  std::vector<std::string> connected;
  int main_file = 1;
  std::uint8_t left_margin = 0, top_margin = 0, bottom_margin = 0, spacing = 0, labels_across = 0, label_width = 0;
  std::vector<std::uint16_t> sorts;  // bits 0-3 file, 4-11 field, 12-14 flags
  std::vector<Zelpa3Section> sections;  // in line order
  bool share_first_line_3_4 = false;
};

struct Zelpa3Application {
  std::array<std::string, 9> passwords;        // [0] the master's, at most 7 characters
  std::array<std::uint16_t, 8> user_flags{};    // users 1-7 at [1]-[7]
  bool locked = false;
  std::vector<Zelpa3File> files;
  std::vector<Zelpa3Window> windows;
  std::vector<Zelpa3Search> searches;
  std::vector<Zelpa3Report> reports;
  std::vector<std::string> menus;  // names of menus, which the conversion passes over
};

std::vector<std::uint8_t> build_zelpa3_application(const Zelpa3Application& app);

// A token string from bytes and texts: numbers below 256 are bytes, texts their characters.
struct Token {
  Token(int b) : text(1, static_cast<char>(b)) {}
  Token(const char* t) : text(t) {}
  std::string text;
};
std::string tokens(std::initializer_list<Token> parts);

}  // namespace z5::testing

namespace z5::testing {

// ---- Marlun applications ----
// The same family of file: a header scrambled by `scramble` (given by the test: the scramble of
// the reader in force), formats of a first data block and continuation blocks.

struct MarlunField {
  std::string name;
  std::string description;
  std::uint8_t type = 0;    // byte 0 of the field record
  std::uint8_t option = 0;  // byte 1
  std::uint16_t length = 10;
  std::uint8_t decimals = 0;  // byte 4
};

struct MarlunFile {
  std::string name;
  std::vector<MarlunField> fields;
};

struct MarlunWindowField {
  int file = 1, field = 1;  // F0, F1 (for a button F0 is its procedure)
  int column = 0, row = 0, width = 10;
  int type = 0;             // A bits 14-15
  std::uint16_t options = 0;  // B bits 5-15
  std::uint8_t c = 0;         // bit 5: not an entry field
  std::string calculation;    // tokens; empty: none
};

struct MarlunBox {
  std::uint8_t style = 1, left = 0, right = 0, top = 0, bottom = 0, colour = 0;
};

struct MarlunSubWindow {
  int number = 1;
  std::vector<std::string> lines;  // up to 30
  std::vector<MarlunWindowField> fields;
  std::vector<MarlunBox> boxes;
  std::string calculation;  // the window's bracket text
  int procedure = 0;
  int frame = 2;
  int left = 0, top = 0, right = 400, bottom = 200;
};

struct MarlunWindow {
  std::string name;
  std::vector<std::string> connected;
  std::string procedure_format;  // the name at 346
  std::vector<MarlunSubWindow> subs;
};

struct MarlunCommand {
  int command = 0;
  int form = 0;
  int parameter = 0;
  std::string text;
};

struct MarlunMenuLine {
  int line = 0;  // 0-99
  std::string text;
  std::uint16_t options = 0;
  std::vector<MarlunCommand> commands;
};

struct MarlunMenu {
  std::string name;
  std::vector<std::string> connected;
  std::vector<MarlunMenuLine> lines;
};

struct MarlunApplication {
  std::array<std::string, 9> passwords;
  std::array<std::uint16_t, 8> access{};  // users 1-7 at [1]-[7]
  std::vector<int> protected_numbers;     // directory places 1-240
  bool locked = false;
  std::vector<MarlunFile> files;
  std::vector<MarlunWindow> windows;
  std::vector<Zelpa3Search> searches;
  std::vector<MarlunMenu> menus;
};

std::vector<std::uint8_t> build_marlun_application(const MarlunApplication& app,
                                                   void (*scramble)(std::span<std::uint8_t, 512> block));

}  // namespace z5::testing

namespace z5::testing {

// ---- Applications of the Macintosh edition ----
// This edition's layouts with every number stored most significant byte first, the parts of a
// format following its head in the order 0, 2, 3, 1, block 1 (the access format) scrambled by
// `scramble` (given by the test), the directory's chain from block 0. Texts and calculations
// are given as stored (the Macintosh character set; calculations in their compiled form).

struct MacField {
  std::string name, description;  // no texts when both are empty
  std::uint8_t b0 = 1, b1 = 0;
  std::uint16_t value2 = 10;
  std::uint8_t b4 = 0, b5 = 0;
};

struct MacFileFormat {
  std::string name, description;
  int number = 1;
  std::vector<int> connected;  // up to 12 file-format numbers
  std::uint16_t value26 = 0;
  std::uint32_t value44 = 0;
  std::vector<MacField> fields;
};

struct MacCommandLine {
  std::uint16_t word = 0;  // bits 9 and 10: the form of the text
  std::int16_t parameter = 0;
  std::string text;  // as stored; for form 2 its first two bytes are the reference, high byte first
};

struct MacProcedure {
  std::string name;  // a bracket text in compiled form
  std::uint16_t word = 0;
  std::vector<MacCommandLine> lines;
};

struct MacObject {
  std::array<std::int16_t, 4> place{};  // the values at 0, 2, 4 and 6
  std::uint8_t file = 0, field = 0, kind = 0;
  std::uint16_t value14 = 0, flags = 0;
  bool has_data = false;
  std::string data;  // as stored
};

struct MacWindow {
  std::string name, description;
  std::uint16_t frame = 0;
  int top = 40, left = 10, bottom = 240, right = 310;
  std::uint16_t value40 = 0;
  std::string calculation;  // the window's bracket text, compiled
  int field_objects = 0;    // the first objects that are field objects
  std::vector<MacObject> objects;
  std::vector<std::optional<MacProcedure>> procedures;  // by number from 0
  std::uint16_t header = 48;
};

struct MacSortField {
  std::uint8_t file = 1, field = 1;
  std::array<std::uint8_t, 4> flags{};
};

struct MacReport {
  std::string name, description;
  std::uint8_t main_file = 1;
  std::vector<MacSortField> sorts;  // up to 9
  std::vector<MacObject> objects;
  std::uint16_t header = 112;
};

struct MacSearchLine {
  std::uint8_t file = 1, field = 1, mode = 4;
  bool has_value = false;
  std::string value;  // compiled
};

struct MacSearch {
  std::string name, description;
  std::vector<MacSearchLine> lines;
  std::uint16_t header = 26;
};

struct MacMenu {
  std::string name, description;
  std::vector<std::optional<MacProcedure>> procedures;
};

// A table format (kind 13) of 32-bit values, or any other kind's format as a head alone.
struct MacTable {
  std::string name;
  std::uint8_t kind = 13;
  std::vector<std::uint32_t> values;
};

struct MacApplication {
  std::uint8_t lock = 0;
  std::uint32_t identity = 0x12345678;
  std::array<std::uint16_t, 8> access{};  // users 1-8
  std::array<std::string, 9> passwords;   // [0] the master's
  std::vector<MacFileFormat> files;
  std::vector<MacWindow> windows;
  std::vector<MacReport> reports;
  std::vector<MacSearch> searches;
  std::vector<MacMenu> menus;
  std::vector<MacTable> tables;
  // Check words by name; a format not named here gets 0x5A5A.
  std::vector<std::pair<std::string, std::uint16_t>> check_words;
};

struct MacBuild {
  std::vector<std::uint8_t> bytes;
  // The first block of each format, by name, and where its head lies in the file.
  std::vector<std::pair<std::string, int>> first_blocks;
  int first_block(const std::string& name) const;
};

MacBuild build_macintosh_application(const MacApplication& app, void (*scramble)(std::span<std::uint8_t, 512> block));

}  // namespace z5::testing
