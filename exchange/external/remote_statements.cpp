/*
 * Turns command text with bracketed calculations into separate SQL statements ready for a host.
 * append_bracket_text cuts the compiled text into literals, calculations and binds held by a
 * CommandText; split_statements divides these at the semicolons that really end a statement and
 * notes which values stand inside quotes; write_statement then produces the final text with a
 * marker for each bound field. The split relies on neighbouring literals being merged, and the
 * writer on each piece having its place at the same index.
 */
#include "exchange/external/remote_statements.h"

#include <cctype>

#include "lang/calc/compiler.h"
#include "lang/calc/decompiler.h"

namespace z5::exchange {

namespace {

// "@[" + two reference bytes + "]"
constexpr std::size_t kBindSourceSize = 5;

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void CommandText::add_literal(std::string_view text) {
  if (text.empty()) return;
  // Merging keeps two literals from standing side by side, so split_statements finds a closing
  // quote in the very next piece.
  if (!pieces_.empty() && pieces_.back().kind == CommandPiece::kLiteral) pieces_.back().bytes.append(text);
  else pieces_.push_back(CommandPiece{CommandPiece::kLiteral, std::string(text), {}});
  size_ += text.size();
}

void CommandText::add_calculation(std::string_view compiled) {
  pieces_.push_back(CommandPiece{CommandPiece::kCalculation, std::string(compiled), {}});
  // The size counts the source form, so the two brackets are added to the calculation's bytes.
  size_ += compiled.size() + 2;
}

void CommandText::add_bind(calc::FieldRef field) {
  pieces_.push_back(CommandPiece{CommandPiece::kBind, {}, field});
  size_ += kBindSourceSize;
}

void append_bracket_text(std::string_view compiled, CommandText& out) {
  std::string literal;
  std::size_t i = 0;
  while (i < compiled.size()) {
    const char c = compiled[i];
    if (c != '[') {
      literal += c;
      ++i;
      continue;
    }
    // A doubled bracket stands for one literal "[" and opens no calculation.
    if (i + 1 < compiled.size() && compiled[i + 1] == '[') {
      literal += '[';
      i += 2;
      continue;
    }
    if (i + 1 >= compiled.size()) break;  // a "[" that ends the text is dropped
    // The calculation's end, found token by token (a field byte or a string may be "]").
    std::size_t stop = 0;
    calc::decompile_calculation(compiled, i + 1, compiled.size(), &stop);
    if (stop > compiled.size()) stop = compiled.size();
    const std::string_view calculation = compiled.substr(i + 1, stop - (i + 1));
    // A lone field reference is exactly two bytes, the first at or above kTokenFieldLead. After
    // "@" it becomes a bind and the "@" is dropped: "a=@[F]" gives the literal "a=" and a bind.
    // "@[F+1]" stays a calculation and keeps its "@".
    const bool one_field = calculation.size() == 2 && static_cast<std::uint8_t>(calculation[0]) >= calc::kTokenFieldLead;
    if (one_field && !literal.empty() && literal.back() == '@') {
      literal.pop_back();
      out.add_literal(literal);
      literal.clear();
      out.add_bind(calc::FieldRef{static_cast<std::uint16_t>(static_cast<std::uint8_t>(calculation[0]) - calc::kTokenFieldLead),
                                  static_cast<std::uint8_t>(calculation[1])});
    } else {
      out.add_literal(literal);
      literal.clear();
      out.add_calculation(calculation);
    }
    // Goes past the closing bracket when there is one; otherwise reading resumes where the
    // calculation stopped.
    i = stop < compiled.size() && compiled[stop] == ']' ? stop + 1 : stop;
  }
  out.add_literal(literal);
}

// Scans all pieces with one state, so a quote, comment or dollar body opened in one literal
// continues behind a calculation into the next.
std::vector<StatementPieces> split_statements(const CommandText& text) {
  enum class Mode { kNormal, kSingle, kDouble, kBlock, kLine, kDollar };
  std::vector<StatementPieces> out;
  StatementPieces current;
  std::string literal;
  Mode mode = Mode::kNormal;
  std::string dollar_tag;
  bool just_opened = false;  // a quote opened and nothing followed it yet
  // CREATE TRIGGER bodies: the statement's words.
  std::string word;
  int words = 0;
  bool creating = false, trigger = false;
  int depth = 0;
  bool has_content = false;

  const auto end_word = [&] {
    if (word.empty()) return;
    const std::string w = upper(word);
    if (words == 0 && w == "CREATE") creating = true;
    if (creating && w == "TRIGGER") trigger = true;
    // CASE is counted too because it also closes with END; otherwise the END of a CASE inside the
    // body would seem to end the trigger.
    if (trigger && (w == "BEGIN" || w == "CASE")) ++depth;
    if (trigger && w == "END" && depth > 0) --depth;
    ++words;
    word.clear();
  };
  const auto flush_literal = [&] {
    if (literal.empty()) return;
    current.pieces.push_back(CommandPiece{CommandPiece::kLiteral, literal, {}});
    // Every piece gets a place, an empty one for literals, to keep both lists in step.
    current.places.emplace_back();
    literal.clear();
  };
  const auto end_statement = [&] {
    flush_literal();
    // A stretch of blanks or "--" comments alone is dropped, so "a;;b" gives two statements.
    if (has_content) out.push_back(std::move(current));
    current = StatementPieces{};
    has_content = false;
    words = 0;
    creating = trigger = false;
    depth = 0;
  };

  const auto& pieces = text.pieces();
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const CommandPiece& piece = pieces[p];
    if (piece.kind != CommandPiece::kLiteral) {
      // A value ends the word before it, so letters on its two sides do not join into one keyword.
      if (mode == Mode::kNormal) end_word();
      flush_literal();
      // A value alone between quotes is marked whole_literal so that the writer can remove the
      // quotes. A doubled quote after it belongs to the string: '@[F]' qualifies, '@[F]''s' does
      // not.
      StatementPieces::BindPlace place;
      if (mode == Mode::kSingle || mode == Mode::kDouble) {
        place.inside_quotes = true;
        place.quote = mode == Mode::kSingle ? '\'' : '"';
        // '@[F]': the quotes hold nothing but the bind.
        if (piece.kind == CommandPiece::kBind && just_opened && p + 1 < pieces.size() &&
            pieces[p + 1].kind == CommandPiece::kLiteral && !pieces[p + 1].bytes.empty() &&
            pieces[p + 1].bytes[0] == place.quote &&
            (pieces[p + 1].bytes.size() < 2 || pieces[p + 1].bytes[1] != place.quote))
          place.whole_literal = true;
      }
      current.pieces.push_back(piece);
      current.places.push_back(place);
      has_content = true;
      just_opened = false;
      continue;
    }
    const std::string& s = piece.bytes;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      const char next = i + 1 < s.size() ? s[i + 1] : '\0';
      switch (mode) {
        case Mode::kNormal:
          if (word_char(c)) {
            word += c;
          } else {
            // Must come before the semicolon test: in "END;" the END has to lower the depth first.
            // In "CREATE TRIGGER ... BEGIN x; y; END;" the depth is 1 at the two inner semicolons
            // and 0 at the last, which alone ends the statement.
            end_word();
          }
          if (c == ';' && depth == 0) {
            // The semicolon itself is not copied into the statement.
            end_statement();
            continue;
          }
          if (c == '\'') mode = Mode::kSingle, just_opened = true;
          else if (c == '"') mode = Mode::kDouble, just_opened = true;
          else if (c == '/' && next == '*') {
            mode = Mode::kBlock;
            literal += "/*";
            ++i;
            has_content = true;
            continue;
          } else if (c == '-' && next == '-') {
            mode = Mode::kLine;
          } else if (c == '$' && (literal.empty() || !word_char(literal.back()))) {
            // "$tag$" opens a body; "$1" (a parameter) does not.
            std::size_t j = i + 1;
            while (j < s.size() && word_char(s[j]) && !(j == i + 1 && std::isdigit(static_cast<unsigned char>(s[j])))) ++j;
            // For "$fn$" the whole tag is kept, since only the same tag closes the body; "$$" is a
            // tag with no name.
            if (j < s.size() && s[j] == '$') {
              dollar_tag = s.substr(i, j - i + 1);
              mode = Mode::kDollar;
              literal += dollar_tag;
              i = j;
              has_content = true;
              continue;
            }
          }
          break;
        case Mode::kSingle:
        case Mode::kDouble:
          just_opened = false;
          // A doubled quote needs no case of its own: the first closes the string and the second
          // opens it again at once.
          if (c == (mode == Mode::kSingle ? '\'' : '"')) mode = Mode::kNormal;
          break;
        case Mode::kBlock:
          if (c == '*' && next == '/') {
            literal += "*/";
            ++i;
            mode = Mode::kNormal;
            continue;
          }
          break;
        case Mode::kLine:
          if (c == '\r' || c == '\n') mode = Mode::kNormal;
          break;
        case Mode::kDollar:
          if (c == '$' && s.compare(i, dollar_tag.size(), dollar_tag) == 0) {
            literal += dollar_tag;
            i += dollar_tag.size() - 1;
            mode = Mode::kNormal;
            continue;
          }
          break;
      }
      literal += c;
      if (static_cast<unsigned char>(c) > ' ' && mode != Mode::kLine) has_content = true;
    }
  }
  end_word();
  // The last statement needs no semicolon.
  end_statement();
  return out;
}

// Binds become the marker "[][]", with offset and field stored at the same index of two lists;
// other values are asked from value_text and written into the text. "n='@[F]'" gives "n=[][]" with
// offset 2.
PreparedStatement write_statement(const StatementPieces& s, const std::function<std::string(const CommandPiece&)>& value_text) {
  PreparedStatement out;
  bool skip_quote = false;
  for (std::size_t i = 0; i < s.pieces.size(); ++i) {
    const CommandPiece& piece = s.pieces[i];
    const StatementPieces::BindPlace& place = s.places[i];
    if (piece.kind == CommandPiece::kLiteral) {
      std::string_view bytes = piece.bytes;
      if (skip_quote && !bytes.empty()) bytes.remove_prefix(1);
      skip_quote = false;
      for (const char c : bytes) out.text += static_cast<unsigned char>(c) < ' ' ? ' ' : c;
      continue;
    }
    skip_quote = false;
    if (piece.kind == CommandPiece::kBind && (!place.inside_quotes || place.whole_literal)) {
      if (place.whole_literal && !out.text.empty() && out.text.back() == place.quote) {
        out.text.pop_back();
        // The opening quote has just been removed from the output; the closing one is the first
        // byte of the next literal.
        skip_quote = true;
      }
      out.marker_offsets.push_back(static_cast<std::uint32_t>(out.text.size()));
      out.text += "[][]";
      out.binds.push_back(piece.field);
      continue;
    }
    const std::string value = value_text(piece);
    if (!place.inside_quotes) {
      out.text += value;
      continue;
    }
    // Inside quotes the surrounding quote character is doubled, so that it does not end the
    // string: it's becomes it''s between single quotes.
    for (const char c : value) {
      out.text += c;
      if (c == place.quote) out.text += c;
    }
  }
  // Blanks around the statement carry nothing.
  std::size_t end = out.text.size();
  while (end > 0 && out.text[end - 1] == ' ') --end;
  std::size_t start = 0;
  while (start < end && out.text[start] == ' ') ++start;
  out.text = out.text.substr(start, end - start);
  // The offsets were taken before leading blanks were cut. With two blanks in front, an offset of
  // 4 becomes 2; a marker starts with "[", so the cut never reaches past one.
  for (std::uint32_t& offset : out.marker_offsets) offset -= static_cast<std::uint32_t>(start);
  return out;
}

}  // namespace z5::exchange
