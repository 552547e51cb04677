// The calculation compiler: a walker over the source that collects words up to each operator
// character and turns each word into a field reference, a literal or a function token.
#include "lang/calc/compiler.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "lang/calc/decompiler.h"
#include "resources/text_names.h"

namespace z5::calc {

namespace {

// Texts of function names separated by "+", with the token of their first name; "???"
// holds the places of bytes that are no functions.
struct NameList {
  int text;
  int first_token;
};
// Tokens count up by one for each "+"-separated place, so the second place of the first list is
// token 16 and the second place of the second list is token 34.
constexpr std::array<NameList, 3> kNameLists = {{{texts::kTextFunctionNames1, 15}, {texts::kTextFunctionNames2, 33}, {texts::kTextFunctionNames3, 58}}};
constexpr std::string_view kPlaceholder = "???";
constexpr int kHighestToken = 79;

// The function names split out of the resource texts, kept for the whole program until
// reset_compiler_state empties them.
struct CompilerState {
  bool names_loaded = false;
  std::array<std::string, kHighestToken + 1> names;  // by token; empty for none
};

CompilerState& state() {
  static CompilerState s;
  return s;
}

// Splits the three name lists on the first call and serves the stored table afterwards. Places
// that would fall beyond the highest token are ignored.
const std::array<std::string, kHighestToken + 1>& names() {
  CompilerState& s = state();
  if (!s.names_loaded) {
    s.names = {};
    for (const NameList& list : kNameLists) {
      std::string text;
      support::copy_resource_text(list.text, text);
      int token = list.first_token;
      std::size_t at = 0;
      while (at <= text.size() && token <= kHighestToken) {
        std::size_t plus = text.find('+', at);
        std::string_view name = std::string_view(text).substr(at, plus == std::string::npos ? std::string::npos : plus - at);
        if (!name.empty() && name != kPlaceholder) s.names[static_cast<std::size_t>(token)] = std::string(name);
        ++token;
        if (plus == std::string::npos) break;
        at = plus + 1;
      }
    }
    s.names_loaded = true;
  }
  return s.names;
}

// Further parameters a function may take after its first.
int further_parameters(int token) {
  // The count is what compile_function_name puts into a level's `rest`. Each comma takes one away,
  // and close_level judges what is left.
  switch (token) {
    case kFnPos: case kFnPwr: case kFnCmp: case kFnDim: case kFnRnd: case kFnTot:
    case kFnAsc: case kFnAtan2: case kFnMod: case kFnTotc:
      return 1;
    case kFnChk: case kFnMid: case kFnLst:
      return 2;
    case kFnAnn: case kFnAnna:
      return 5;
    // In effect an open list: CON with three commas still has 96 left, well above the 1 to 9 that
    // close_level reports as too few.
    case kFnCon: case kFnFld: case kFnJst: case kFnChr: case kFnPick: case kFnMin: case kFnMax:
      return 99;
    default:
      return 0;
  }
}

// The operator characters end a word; their tokens are their places in the operator table.
std::optional<std::uint8_t> operator_token(std::uint8_t c) {
  switch (c) {
    case '+': return kTokenPlus;
    case '-': return kTokenMinus;
    case '*': return kTokenTimes;
    case '/': return kTokenDivide;
    case '(': return kTokenOpen;
    case ')': return kTokenClose;
    case '>': return kTokenGreater;
    case '<': return kTokenLess;
    case '=': return kTokenEqual;
    case '&': return kTokenAnd;
    case '|': return kTokenOr;
    case ',': return kTokenComma;
    default: return std::nullopt;
  }
}

// One character as the walker sees it.
struct SourceChar {
  bool end = false;        // the end of the calculation (or of the text)
  std::uint8_t c = 0;      // upper-cased outside strings; a delimiter is always "'"
  std::size_t at = 0;      // offset in the source
  bool delimiter = false;  // a quote that opens or closes a string
  bool opening = false;
  bool content = false;  // a character inside a string
};

// One open bracket, pushed by compile_function_name and popped by close_level. A plain bracket has
// kTokenOpen as token and allows no comma.
struct Level {
  int token = kTokenOpen;
  int rest = 0;            // further parameters still allowed
  bool names_only = true;  // the current parameter so far is field names only
};

// Each step() reads one word and the operator after it, then writes the word first and the
// operator's token second. A function name is the exception: its token stands for both the name
// and its "(". One object compiles one calculation; all offsets are in the whole source, so ranges
// need no shifting by the caller.
class Compiler {
 public:
  Compiler(std::string_view source, std::size_t start, std::size_t end) : src_(source), pos_(start), end_(end) {}

  // Compiles [start, end) or up to a "]" outside a string; appends the tokens to `out`.
  void run(std::string& out) {
    out_ = &out;
    // A calculation of blanks only is empty, like one of nothing.
    while (pos_ < end_ && src_[pos_] == ' ') ++pos_;
    // Returning here matters: step() would meet an empty word before the end and report a
    // misplaced operator.
    if (pos_ >= end_ || src_[pos_] == ']') {
      stop_ = pos_;
      return;
    }
    while (!stopped_) step();
    // A missing ")" replaces an unknown field name as the error, since it leaves no usable
    // calculation.
    if (error_ == 0 || error_ == texts::kTextFieldNameNotFound) {
      if (levels_count_ > 0) record(texts::kTextClosingBracketMissing, end_at_, end_at_);
    }
  }

  int error() const { return error_; }
  CharacterRange range() const { return range_; }
  // Where the calculation ended: the "]" that closed it, or the end.
  std::size_t stop() const { return stop_; }

 private:
  // ---- Reading characters ----

  SourceChar next() {
    while (pos_ < end_) {
      std::size_t at = pos_;
      auto c = static_cast<std::uint8_t>(src_[pos_++]);
      // Inside a string nothing is special but the quote that opened it: blanks, operators and "]"
      // come back as content, with their case unchanged.
      if (in_string_) {
        if (c == quote_) {
          in_string_ = false;
          return {false, '\'', at, true, false, false};
        }
        return {false, c, at, false, false, true};
      }
      if (c == '\'' || c == '"') {
        in_string_ = true;
        quote_ = c;
        return {false, '\'', at, true, true, false};
      }
      // Blanks outside strings vanish, so "A B" is read as the single word "AB" and "< =" as the
      // pair "<=".
      if (c == ' ') continue;
      if (c == ']') {
        --pos_;  // the "]" stays for the caller
        return {true, 0, at};
      }
      return {false, support::char_upper(c), at};
    }
    if (in_string_) {
      // The text ran out inside a string. The range is set to the last character read, and
      // record() stops the walk.
      record(texts::kTextQuoteMissing, end_ > 0 ? end_ - 1 : 0, end_);
      return {true, 0, end_};
    }
    return {true, 0, end_};
  }

  // ---- Errors ----

  void record(int error, std::size_t first, std::size_t last) {
    // An unknown field name is the one soft error: only the first is kept and compiling goes on.
    // Any other error overwrites it and stops the walk.
    if (error == texts::kTextFieldNameNotFound) {
      if (error_ == 0) set_error(error, first, last);
      return;
    }
    set_error(error, first, last);
    stopped_ = true;
  }
  void set_error(int error, std::size_t first, std::size_t last) {
    error_ = error;
    // CharacterRange holds 16-bit offsets, so larger ones are held at 65535 instead of wrapping
    // round.
    range_ = {static_cast<std::uint16_t>(std::min<std::size_t>(first, 0xFFFF)),
              static_cast<std::uint16_t>(std::min<std::size_t>(last, 0xFFFF))};
  }
  // Callers test this after each call that may record an error, because a soft error must not end
  // the step.
  bool hard_error() const { return error_ != 0 && error_ != texts::kTextFieldNameNotFound; }

  // Appends bytes; a token form beyond 240 bytes is refused with the range of what passed.
  void emit(std::string_view bytes, std::size_t first, std::size_t last) {
    // The size counted is that of the whole output string, including what stood in it before
    // run().
    if (out_->size() + bytes.size() > out_limit_) {
      record(texts::kTextCalculationTooComplex, first, last);
      return;
    }
    out_->append(bytes);
  }

  Level* level() { return levels_count_ > 0 ? &levels_[static_cast<std::size_t>(levels_count_ - 1)] : nullptr; }

  // ---- One word and the operator after it ----

  void step() {
    // Word state is cleared for every step, while the levels and after_bracket_ carry over from
    // the step before.
    word_.clear();
    delimiters_ = 0;
    word_first_ = word_last_ = 0;
    bool have_word = false;
    std::uint8_t token = kTokenEnd;
    std::size_t op_first = 0, op_last = 0;
    for (;;) {
      SourceChar ch = next();
      if (hard_error()) return;
      if (ch.end) {
        token = kTokenEnd;
        op_first = op_last = ch.at;
        end_at_ = ch.at;
        stop_ = ch.at;
        break;
      }
      if (!ch.content && !ch.delimiter) {
        if (auto t = operator_token(ch.c)) {
          // In "1.5E-3" the minus belongs to the number and is kept in the word; in "E-3" it is an
          // operator after the field name "E".
          if ((ch.c == '+' || ch.c == '-') && exponent_sign_allowed()) {
            add_to_word(ch, have_word);
            continue;
          }
          token = *t;
          op_first = ch.at;
          op_last = ch.at + 1;
          break;
        }
      }
      add_to_word(ch, have_word);
    }

    // An operator inside a parameter means it is more than a bare field name. A ")" is left out so
    // that close_level still sees the flag as the parameter left it: LST(A) passes, LST(A+B) does
    // not.
    if (token != kTokenClose) {
      if (Level* l = level()) l->names_only = false;
    }
    // Must come before the word is compiled, because it may turn "<" into "<=" or "<>" and move
    // op_last past the second character.
    if (!compile_operator(token, op_first, op_last)) return;

    if (token == kTokenOpen) {
      // The returned token replaces the "(", so a function call opens with one byte and a plain
      // bracket with kTokenOpen.
      token = static_cast<std::uint8_t>(compile_function_name(op_first, op_last));
    } else {
      token = compile_field_name(token, op_first, op_last);
    }
    if (hard_error()) return;
    // Errors were handled above, so this is the true end of the calculation; no end byte is
    // written.
    if (token == kTokenEnd) {
      stopped_ = true;
      return;
    }
    const char byte = static_cast<char>(token);
    emit(std::string_view(&byte, 1), op_first, op_last);
    if (hard_error()) return;
    // The next step uses this to insist on an operator after ")": ")*" is accepted, ")A" and ")("
    // are refused.
    after_bracket_ = token == kTokenClose;
    // Runs after the ")" byte is written. If it records an error, the callers discard the output.
    if (token == kTokenClose) close_level(op_first, op_last);
  }

  bool exponent_sign_allowed() const {
    // Only "E" needs testing, as next() has already upper-cased an "e" outside strings. The word
    // must begin like a number, with a digit or a decimal character.
    if (word_.size() < 2 || word_.back() != 'E') return false;
    auto first = static_cast<std::uint8_t>(word_[0]);
    return (first >= '0' && first <= '9') || first == '.' ||
           first == static_cast<std::uint8_t>(support::decimal_character());
  }

  void add_to_word(const SourceChar& ch, bool& have_word) {
    // Builds the word and its source range together. Its length can differ from the range's,
    // because blanks are dropped and quotes may grow.
    if (!have_word) {
      word_first_ = ch.at;
      have_word = true;
    }
    word_last_ = ch.at + 1;
    if (ch.delimiter) {
      word_ += '\'';
      ++delimiters_;
      // Strings are stored between single quotes whichever quote the source used; this extra byte
      // after the opening one records that it was a double quote.
      if (ch.opening && quote_ == '"') word_ += static_cast<char>(kTokenDoubleQuoteMark);
    } else if (ch.content && quote_ == '"' && ch.c == '\'') {
      // A single quote within a double-quoted string is doubled, as it would otherwise end the
      // stored string: "it's" is stored with it''s between its quotes.
      word_ += "''";
    } else {
      word_ += static_cast<char>(ch.c);
    }
  }

  // Pairs of comparison characters and the comma's parameter count; false on an error.
  bool compile_operator(std::uint8_t& token, std::size_t op_first, std::size_t& op_last) {
    if (token == kTokenGreater || token == kTokenLess || token == kTokenEqual) {
      const std::uint8_t first = token == kTokenGreater ? '>' : token == kTokenLess ? '<' : '=';
      // The look-ahead may step over blanks or open a string, so the position and both string
      // fields are restored when no second comparison character follows.
      std::size_t saved_pos = pos_;
      bool saved_in_string = in_string_;
      std::uint8_t saved_quote = quote_;
      SourceChar n = next();
      if (!n.end && !n.delimiter && !n.content && (n.c == '>' || n.c == '<' || n.c == '=')) {
        op_last = n.at + 1;
        // Only "<>", ">=" and "<=" are pairs; "=>", "=<", "==" and the like are refused.
        if (first == '<' && n.c == '>') token = kTokenNotEqual;
        else if (first == '>' && n.c == '=') token = kTokenGreaterEqual;
        else if (first == '<' && n.c == '=') token = kTokenLessEqual;
        else {
          record(texts::kTextInvalidOperator, op_first, op_last);
          return false;
        }
      } else {
        pos_ = saved_pos;
        in_string_ = saved_in_string;
        quote_ = saved_quote;
      }
    } else if (token == kTokenComma) {
      Level* l = level();
      // A comma needs an open function with parameters left, so one outside all brackets or
      // directly inside a plain bracket is an error.
      if (!l || l->rest <= 0) {
        record(texts::kTextCommaInWrongPlace, op_first, op_last);
        return false;
      }
      --l->rest;
    }
    return true;
  }

  int compile_function_name(std::size_t op_first, std::size_t op_last) {
    const bool empty = word_.empty();
    // A bracket or function straight after ")" lacks an operator. The range marks the "(" or, if
    // there is one, the word before it.
    if (after_bracket_) {
      if (empty) record(texts::kTextOperatorMissingAfterBracket, op_first, op_last);
      else record(texts::kTextOperatorMissingAfterBracket, word_first_, word_last_);
      return kTokenEnd;
    }
    int token = kTokenOpen;
    if (!empty) {
      token = function_token(word_);
      if (token == 0) {
        record(texts::kTextUnrecognizedFunction, word_first_, word_last_);
        return kTokenEnd;
      }
    }
    // Checked before the push, which keeps the index below within the fixed array.
    if (levels_count_ >= kMaxBracketLevels) {
      record(texts::kTextTooManyBracketLevels, empty ? op_first : word_first_, op_last);
      return kTokenEnd;
    }
    // names_only starts as true and is cleared by an operator or a literal in the parameter.
    levels_[static_cast<std::size_t>(levels_count_++)] = {token, token == kTokenOpen ? 0 : further_parameters(token), true};
    return token;
  }

  std::uint8_t compile_field_name(std::uint8_t token, std::size_t op_first, std::size_t op_last) {
    if (word_.empty()) {
      // With no word, an operator is right only after ")" or when it is a minus, which becomes the
      // unary one: "A*-B" compiles, "A*+B" does not. "()" and a trailing "A+" are refused here
      // too.
      if (after_bracket_) return token;
      if (token == kTokenMinus) return kTokenUnaryMinus;
      record(texts::kTextOperatorInWrongPlace, op_first, op_last);
      return kTokenEnd;
    }
    if (after_bracket_) {
      record(texts::kTextOperatorMissingAfterBracket, word_first_, word_last_);
      return kTokenEnd;
    }
    auto first = static_cast<std::uint8_t>(word_[0]);
    // A word longer than a field name may be falls through to the number test, where letters make
    // it invalid.
    if (word_.size() <= static_cast<std::size_t>(kMaxFieldName) &&
        (first == '#' || (first >= 'A' && first <= 'Z') || first >= 128)) {
      NameResolution r = resolve_field_name(word_);
      FieldRef ref = r.ref();
      if (r.error != 0) {
        // The unknown name gets a placeholder reference of the same two bytes, so the rest of the
        // calculation compiles in its proper place.
        ref = {static_cast<std::uint16_t>(kSpecialFile), static_cast<std::uint16_t>(kUnknownVariable)};
        record(texts::kTextFieldNameNotFound, word_first_, word_last_);
      }
      auto bytes = ref.to_compiled();
      emit(std::string_view(reinterpret_cast<const char*>(bytes.data()), 2), word_first_, word_last_);
    } else if (word_.size() > 1 && word_.front() == '\'' && word_.back() == '\'') {
      // Only the opening and the closing quote may be delimiters: 'it''s' is two strings.
      if (delimiters_ != 2) {
        record(texts::kTextInvalidNumberOrString, word_first_, word_last_);
        return kTokenEnd;
      }
      emit(word_, word_first_, word_last_);
      if (Level* l = level()) l->names_only = false;
    } else {
      // The number is stored as text with "." and "e" whatever the national decimal character, so
      // "1.5E3" becomes "1.5e3". The value read below serves only as a check.
      std::string literal = word_;
      const char national = support::decimal_character();
      for (char& c : literal) {
        if (c == national) c = '.';
        else if (c == 'E') c = 'e';
      }
      double value = 0;
      int decimals = 0;
      bool valid = std::all_of(literal.begin(), literal.end(), [](char c) {
        return c == '+' || c == '-' || c == '.' || c == 'e' || (c >= '0' && c <= '9');
      });
      if (!valid || !read_number_literal(literal, value, decimals)) {
        record(texts::kTextInvalidNumberOrString, word_first_, word_last_);
        return kTokenEnd;
      }
      emit(literal, word_first_, word_last_);
      if (Level* l = level()) l->names_only = false;
    }
    if (hard_error()) return kTokenEnd;
    if (token == kTokenComma) {
      // Must come last: the comma itself and a literal before it have cleared the flag, and the
      // next parameter starts afresh.
      if (Level* l = level()) l->names_only = true;
    }
    return token;
  }

  void close_level(std::size_t op_first, std::size_t op_last) {
    Level* l = level();
    if (!l) {
      record(texts::kTextInvalidClosingBracket, op_first, op_last);
      return;
    }
    // An even number of parameters means an odd number of commas, which leaves `rest` even:
    // JST(A,B) leaves 98 and passes, JST(A) leaves 99 and is refused.
    if (l->token == kFnJst && l->rest % 2 != 0) {
      record(texts::kTextJstEvenParameters, op_first, op_last);
      return;
    }
    if (l->token == kFnLst || l->token == kFnTot) {
      // LST and TOT may be closed with fewer parameters than they allow, so the count check below
      // is switched off for them.
      l->rest = 0;
      if (!l->names_only) {
        record(texts::kTextListFieldNameExpected, op_first, op_last);
        return;
      }
    }
    if (l->token == kFnNam && !l->names_only) {
      record(texts::kTextNamFieldNameExpected, op_first, op_last);
      return;
    }
    // The last parameter of these functions is optional: ANN allows five after the first and is
    // accepted with four.
    if ((l->token == kFnAnn || l->token == kFnAnna || l->token == kFnTotc) && l->rest == 1) l->rest = 0;
    // Any other function must be given its full count: MID with only one comma leaves 1 and is
    // refused.
    if (l->rest >= 1 && l->rest <= 9) {
      record(texts::kTextTooFewParameters, op_first, op_last);
      return;
    }
    --levels_count_;
  }

  std::string_view src_;
  std::size_t pos_;
  std::size_t end_;
  std::string* out_ = nullptr;
  // No limit unless set_output_limit is called before run(). Bracket texts leave it so and apply
  // their limit to the finished text.
  std::size_t out_limit_ = std::string::npos;

  bool in_string_ = false;
  std::uint8_t quote_ = 0;

  std::string word_;
  int delimiters_ = 0;
  std::size_t word_first_ = 0;
  std::size_t word_last_ = 0;

  std::array<Level, kMaxBracketLevels> levels_{};
  int levels_count_ = 0;
  bool after_bracket_ = false;

  bool stopped_ = false;
  // Set together with stop_ when the end is reached; it gives the position for a missing ")".
  std::size_t end_at_ = 0;
  std::size_t stop_ = 0;
  int error_ = 0;
  CharacterRange range_;

 public:
  void set_output_limit(std::size_t limit) { out_limit_ = limit; }
};

// Merges a part's result into the text's: a hard error ends, 4062 keeps its first range.
bool merge_error(CompileResult& total, const Compiler& part) {
  // False tells the caller to give up at once. The ranges are already offsets in the whole text.
  if (part.error() == 0) return true;
  if (part.error() == texts::kTextFieldNameNotFound) {
    if (total.error == 0) total = {part.error(), part.range()};
    return true;
  }
  total = {part.error(), part.range()};
  return false;
}

}  // namespace

// Comma, unary minus and quote lie within the first range of function tokens and have to be left
// out by hand.
bool is_function_token(int token) {
  return (token >= 15 && token <= 44 && token != kTokenComma && token != kTokenUnaryMinus && token != kTokenQuote) ||
         (token >= 58 && token <= kHighestToken);
}

bool is_per_argument_function(int token) {
  // These are the functions to which further_parameters gives 99.
  switch (token) {
    case kFnCon: case kFnFld: case kFnJst: case kFnChr: case kFnPick: case kFnMin: case kFnMax:
      return true;
    default:
      return false;
  }
}

std::string function_name(int token) {
  if (!is_function_token(token)) return {};
  return names()[static_cast<std::size_t>(token)];
}

int function_token(std::string_view name) {
  // A whole name only: "T" is not NOT, and the "???" places are no functions.
  if (name.empty()) return 0;
  // The comparison is exact, and the compiler's words arrive upper-cased. A result of 0 means no
  // such function, as function tokens start at 15.
  const auto& n = names();
  for (int t = 0; t <= kHighestToken; ++t) {
    if (is_function_token(t) && n[static_cast<std::size_t>(t)] == name) return t;
  }
  return 0;
}

bool read_number_literal(std::string_view literal, double& value, int& decimals) {
  std::string text;
  text.reserve(literal.size());
  const char national = support::decimal_character();
  for (std::size_t i = 0; i < literal.size(); ++i) {
    char c = literal[i];
    // A plus after the exponent letter is left out, so "1e+3" is read as "1e3"; a minus there is
    // kept.
    if (c == '+' && i > 0 && (literal[i - 1] == 'e' || literal[i - 1] == 'E')) continue;
    text += c == '.' ? national : c;
  }
  return support::text_to_number(text, value, decimals);
}

// On an unknown field name `compiled` still holds the usable token form; after any other error it
// is empty.
CompileResult compile_calculation(std::string_view source, std::string& compiled) {
  compiled.clear();
  Compiler c(source, 0, source.size());
  c.set_output_limit(kMaxCompiledLength);
  c.run(compiled);
  CompileResult r{c.error(), c.range()};
  // A "]" outside a string ends the calculation; whatever follows cannot be compiled.
  if (r.error == 0 || r.error == texts::kTextFieldNameNotFound) {
    // For "A]+1" the walk stops at offset 1 and the error's range is 1 to 2.
    if (c.stop() < source.size() && source[c.stop()] == ']') {
      r = {texts::kTextOperatorInWrongPlace, {static_cast<std::uint16_t>(c.stop()), static_cast<std::uint16_t>(c.stop() + 1)}};
    }
  }
  if (r.error != 0 && r.error != texts::kTextFieldNameNotFound) compiled.clear();
  return r;
}

namespace {

// Whether a "]" outside the quoted strings follows `from`: the end of the calculation there.
bool closing_bracket_follows(std::string_view source, std::size_t from) {
  // Follows quotes just as Compiler::next does, so both agree on which "]" ends a calculation.
  char quote = 0;
  for (std::size_t k = from; k < source.size(); ++k) {
    const char c = source[k];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ']') {
      return true;
    }
  }
  return false;
}

}  // namespace

// Copies plain text and compiles each bracketed part into the same output. `compiled` is filled
// only at the end, so it stays empty when a part fails.
CompileResult compile_bracket_text(std::string_view source, std::string& compiled) {
  compiled.clear();
  CompileResult total;
  std::string out;
  // Where each calculation (and each "[[") lies in `out`, to refuse a cut inside one.
  struct Part {
    std::size_t out_first, out_last;
    std::size_t src_first, src_last;
  };
  std::vector<Part> parts;
  std::size_t i = 0;
  while (i < source.size()) {
    char c = source[i];
    if (c != '[') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < source.size() && source[i + 1] == '[') {
      parts.push_back({out.size(), out.size() + 2, i, i + 2});
      out += "[[";
      i += 2;
      continue;
    }
    if (i + 1 >= source.size()) break;  // a "[" that ends the text is dropped
    std::size_t first = out.size();
    out += '[';
    // Without a closing "]" the calculation ends before the text's last character, which is
    // not read (it stands where the "]" should have been).
    std::size_t end = source.size();
    if (!closing_bracket_follows(source, i + 1)) end = std::max(i + 1, end - 1);
    Compiler part(source, i + 1, end);
    // The part appends straight to the shared output, between the "[" and "]" added here.
    part.run(out);
    if (!merge_error(total, part)) return total;
    out += ']';
    // Goes on after the "]", or ends the loop if there was none: in "Total [A+B] pcs" the part
    // starts at 6, its "]" is at 10 and copying resumes at 11.
    std::size_t after = part.stop() < end ? part.stop() + 1 : source.size();
    parts.push_back({first, out.size(), i, after});
    i = after;
  }
  if (out.size() > kMaxCompiledLength) {
    // Text outside the calculations is cut at 240; a calculation the cut would split is
    // refused instead.
    for (const Part& p : parts) {
      // A part lying across the limit is refused, for example one at output bytes 235 to 245. A
      // part starting at 240 or later is dropped with the text around it.
      if (p.out_first < kMaxCompiledLength && p.out_last > kMaxCompiledLength) {
        return {texts::kTextCalculationTooComplex, {static_cast<std::uint16_t>(std::min<std::size_t>(p.src_first, 0xFFFF)),
                                      static_cast<std::uint16_t>(std::min<std::size_t>(p.src_last, 0xFFFF))}};
      }
    }
    out.resize(kMaxCompiledLength);
  }
  compiled = std::move(out);
  return total;
}

int convert_calculation_text(std::string& text, CalculationForm form, TextConversion way) {
  const bool whole = form == CalculationForm::kWhole;
  if (way == TextConversion::kDecompile) {
    text = whole ? decompile_calculation(text) : decompile_bracket_text(text);
    return 0;
  }
  std::string out;
  CompileResult r = whole ? compile_calculation(text, out) : compile_bracket_text(text, out);
  // The range reaches the caller only through the WorkingValue; on success the old range is left
  // there.
  if (r.error != 0) working_value().error_range = r.range;
  // An unknown field name still replaces the text, although its error is returned. After any other
  // error the source text stays as it was.
  if (r.error == 0 || r.error == texts::kTextFieldNameNotFound) text = std::move(out);
  return r.error;
}

// Drops the split names as well, so the next lookup reads the resource texts again.
void reset_compiler_state() { state() = CompilerState{}; }

}  // namespace z5::calc
