// The command text of a remote channel and its cutting into statements.
//
// The command text is kept as pieces, never as one byte string: literal SQL, a compiled
// calculation (from a "[...]" of the procedure's text, evaluated only when the text is
// executed) and a bind reference (a field whose value travels as a parameter). A field
// reference whose byte is "]" (field 93) or a calculation holding "]" therefore cannot end a
// piece early, and a value spliced into the SQL cannot end a statement or open a quote.
//
// Statements end at a ";" of the literal SQL outside single and double quotes, "/* */" and
// "--" comments, dollar-quoted bodies ("$$ ... $$", "$tag$ ... $tag$") and the BEGIN ... END
// body of a CREATE TRIGGER. The CR between appended texts ends a "--" comment, so a comment
// in one text never swallows the texts after it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/calc/field_ref.h"

namespace z5::exchange {

struct CommandPiece {
  enum Kind : std::uint8_t { kLiteral, kCalculation, kBind };
  Kind kind = kLiteral;
  std::string bytes;    // the characters, or the compiled calculation (without its "]")
  calc::FieldRef field{};  // kBind
};

class CommandText {
 public:
  const std::vector<CommandPiece>& pieces() const { return pieces_; }
  bool empty() const { return pieces_.empty(); }
  // Characters as the 32,000-character limit counts them: literals, and each calculation or
  // bind reference as written in the procedure ("[" + bytes + "]", "@[" + 2 + "]").
  std::size_t size() const { return size_; }
  void clear() {
    pieces_.clear();
    size_ = 0;
  }
  void add_literal(std::string_view text);
  void add_calculation(std::string_view compiled);
  void add_bind(calc::FieldRef field);

 private:
  std::vector<CommandPiece> pieces_;
  std::size_t size_ = 0;
};

// A compiled short bracket text (a procedure line's text) as pieces: "[[" becomes "[", each
// "[calc]" a calculation; a calculation that is one field reference right after a literal "@"
// becomes a bind reference (the "@" dropped). Appended to `out`.
void append_bracket_text(std::string_view compiled, CommandText& out);

// One statement, cut from the command text: its pieces in order.
struct StatementPieces {
  std::vector<CommandPiece> pieces;
  // For each bind piece: whether the SQL's scanner stood inside a quoted literal there, and
  // whether the bind is the whole of that literal ('@[F]'), whose quotes are then dropped.
  struct BindPlace {
    bool inside_quotes = false;
    char quote = 0;
    bool whole_literal = false;
  };
  std::vector<BindPlace> places;  // one per piece; used for binds and calculations
};

// The statements of the text, in order; statements with nothing but blanks are left out.
std::vector<StatementPieces> split_statements(const CommandText& text);

// A finished statement for the link library: its text with "[][]" where each bind stands,
// the offsets of those markers and the bind pieces in their order.
struct PreparedStatement {
  std::string text;
  std::vector<std::uint32_t> marker_offsets;
  std::vector<calc::FieldRef> binds;
};

// Writes the statement: literals as they are (control characters as blanks), binds as
// markers (a bind inside a longer quoted literal is written as its text with the quote
// doubled, since a parameter cannot stand there), calculations as the text `value_text`
// gives (quotes doubled inside a quoted literal). `value_text` gets the piece and returns
// the text.
PreparedStatement write_statement(const StatementPieces& s, const std::function<std::string(const CommandPiece&)>& value_text);

}  // namespace z5::exchange
