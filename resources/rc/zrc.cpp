// zrc: the resource compiler. Reads the readable resource files of resources/ and writes one
// C++ header of constexpr tables, sorted by number, that the resources library searches.
//
//   zrc [--namespace NAME] -o OUTPUT FILE...
//
// The source format is described in resources/README.md. Every error is reported as
// "file:line: message" on stderr; after any error no output is written and zrc exits with 1.
//
// Adding a kind of resource means: a member of `Resources`, a section parser registered in
// `Parser::sections`, and an emitter in `write_header`. Lines, tokens and diagnostics are shared.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kMaxTextBytes = 255;  // a text must fit the 256-byte text buffer with its NUL

struct Location {
  std::string file;
  int line = 0;
};

std::string where(const Location& at) { return at.file + ":" + std::to_string(at.line); }

class Diagnostics {
 public:
  void error(const Location& at, const std::string& message) {
    std::cerr << where(at) << ": " << message << '\n';
    ++count_;
  }
  void error(const std::string& message) {
    std::cerr << "zrc: " << message << '\n';
    ++count_;
  }
  bool failed() const { return count_ > 0; }

 private:
  int count_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Windows-1252

// Code points of bytes 0x80-0x9F; 0 where the code page leaves the byte undefined.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

std::optional<std::uint8_t> to_windows_1252(char32_t cp) {
  if (cp < 0x80) return static_cast<std::uint8_t>(cp);
  if (cp >= 0xA0 && cp <= 0xFF) return static_cast<std::uint8_t>(cp);
  for (std::size_t i = 0; i < kHighControls.size(); ++i)
    if (kHighControls[i] != 0 && kHighControls[i] == cp) return static_cast<std::uint8_t>(0x80 + i);
  return std::nullopt;
}

// Decodes one UTF-8 sequence starting at s[pos]; advances pos. nullopt on malformed input
// (overlong forms, surrogates and values above U+10FFFF included).
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  int extra;
  char32_t cp;
  char32_t min;
  if (lead < 0x80) { ++pos; return lead; }
  if ((lead & 0xE0) == 0xC0) { extra = 1; cp = lead & 0x1F; min = 0x80; }
  else if ((lead & 0xF0) == 0xE0) { extra = 2; cp = lead & 0x0F; min = 0x800; }
  else if ((lead & 0xF8) == 0xF0) { extra = 3; cp = lead & 0x07; min = 0x10000; }
  else return std::nullopt;
  if (pos + extra >= s.size()) return std::nullopt;
  for (int i = 1; i <= extra; ++i) {
    const unsigned char c = byte(pos + i);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += extra + 1;
  return cp;
}

std::string code_point_name(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// ---------------------------------------------------------------------------------------------
// Tokens: one source line at a time. Texts may not run over a line end; adjacent texts join.

enum class TokenKind { word, number, text };

struct Token {
  TokenKind kind;
  std::string spelling;   // word: as written; text: the Windows-1252 bytes
  std::int64_t value = 0; // number
};

bool is_word_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c) { return is_word_start(c) || is_digit(c); }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the text whose opening quote is at line[pos]; leaves pos after the closing quote.
std::optional<std::string> read_text(std::string_view line, std::size_t& pos, const Location& at,
                                     Diagnostics& diag) {
  std::string bytes;
  ++pos;  // opening quote
  while (true) {
    if (pos >= line.size()) {
      diag.error(at, "text has no closing quote");
      return std::nullopt;
    }
    const char c = line[pos];
    if (c == '"') {
      ++pos;
      return bytes;
    }
    if (c == '\\') {
      if (pos + 1 >= line.size()) {
        diag.error(at, "text has no closing quote");
        return std::nullopt;
      }
      const char e = line[pos + 1];
      pos += 2;
      switch (e) {
        case '"': bytes += '"'; break;
        case '\\': bytes += '\\'; break;
        case 't': bytes += '\t'; break;
        case 'n': bytes += '\n'; break;
        case 'x': {
          const int hi = pos < line.size() ? hex_value(line[pos]) : -1;
          const int lo = pos + 1 < line.size() ? hex_value(line[pos + 1]) : -1;
          if (hi < 0 || lo < 0) {
            diag.error(at, "bad escape: \\x needs two hexadecimal digits");
            return std::nullopt;
          }
          if (hi == 0 && lo == 0) {
            // The program hands texts around NUL-terminated: a NUL would cut the text short.
            diag.error(at, "bad escape: \\x00 cannot be part of a text");
            return std::nullopt;
          }
          bytes += static_cast<char>(hi * 16 + lo);
          pos += 2;
          break;
        }
        default: {
          std::string shown(1, e);
          if (static_cast<unsigned char>(e) < 0x20 || static_cast<unsigned char>(e) >= 0x7F)
            shown = "character " + std::to_string(static_cast<unsigned char>(e));
          diag.error(at, "bad escape: \\" + shown);
          return std::nullopt;
        }
      }
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      if (u < 0x20 && c != '\t') {
        diag.error(at, "control character " + std::to_string(u) + " in a text (use an escape)");
        return std::nullopt;
      }
      if (u == 0x7F) {
        diag.error(at, "control character 127 in a text (use \\x7F)");
        return std::nullopt;
      }
      bytes += c;
      ++pos;
      continue;
    }
    const std::optional<char32_t> cp = decode_utf8(line, pos);
    if (!cp) {
      diag.error(at, "malformed UTF-8 in a text");
      return std::nullopt;
    }
    const std::optional<std::uint8_t> ansi = to_windows_1252(*cp);
    if (!ansi) {
      diag.error(at, "character " + code_point_name(*cp) + " has no Windows-1252 form");
      return std::nullopt;
    }
    bytes += static_cast<char>(*ansi);
  }
}

std::optional<std::vector<Token>> tokenize(std::string_view line, const Location& at,
                                           Diagnostics& diag) {
  std::vector<Token> tokens;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const char c = line[pos];
    if (c == ' ' || c == '\t') {
      ++pos;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      std::optional<std::string> text = read_text(line, pos, at, diag);
      if (!text) return std::nullopt;
      if (!tokens.empty() && tokens.back().kind == TokenKind::text)
        tokens.back().spelling += *text;
      else
        tokens.push_back({TokenKind::text, std::move(*text)});
      if (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '#' &&
          line[pos] != '"') {
        diag.error(at, "expected a space after a text");
        return std::nullopt;
      }
    } else if (is_word_start(c)) {
      const std::size_t start = pos;
      while (pos < line.size() && is_word_char(line[pos])) ++pos;
      tokens.push_back({TokenKind::word, std::string(line.substr(start, pos - start))});
    } else if (is_digit(c) || (c == '-' && pos + 1 < line.size() && is_digit(line[pos + 1]))) {
      const std::size_t start = pos;
      const bool negative = c == '-';
      if (negative) ++pos;
      std::int64_t value = 0;
      bool overflow = false;
      const bool hex = line.substr(pos, 2) == "0x" || line.substr(pos, 2) == "0X";
      if (hex) {
        pos += 2;
        const std::size_t digits = pos;
        while (pos < line.size() && hex_value(line[pos]) >= 0) {
          value = value * 16 + hex_value(line[pos++]);
          overflow = overflow || value > 0xFFFFFFFFLL;
        }
        if (pos == digits) {
          diag.error(at, "0x needs hexadecimal digits");
          return std::nullopt;
        }
      } else {
        while (pos < line.size() && is_digit(line[pos])) {
          value = value * 10 + (line[pos++] - '0');
          overflow = overflow || value > 0xFFFFFFFFLL;
        }
      }
      if (pos < line.size() && is_word_char(line[pos])) {
        diag.error(at, "bad number '" + std::string(line.substr(start, pos + 1 - start)) + "'");
        return std::nullopt;
      }
      if (overflow) {
        diag.error(at, "number " + std::string(line.substr(start, pos - start)) + " is too large");
        return std::nullopt;
      }
      tokens.push_back({TokenKind::number, std::string(line.substr(start, pos - start)),
                        negative ? -value : value});
    } else {
      const auto u = static_cast<unsigned char>(c);
      std::string shown = u >= 0x21 && u < 0x7F ? "'" + std::string(1, c) + "'"
                                                 : "byte " + std::to_string(u);
      diag.error(at, "unexpected " + shown + " (texts go in double quotes)");
      return std::nullopt;
    }
  }
  return tokens;
}

bool is_word(const Token& t, std::string_view w) { return t.kind == TokenKind::word && t.spelling == w; }

// ---------------------------------------------------------------------------------------------
// The compiled resources

struct StringResource {
  std::string text;  // Windows-1252
  Location at;
};

struct DataResource {
  std::vector<std::uint8_t> bytes;
  Location at;
};

struct Resources {
  std::map<std::uint16_t, StringResource> strings;
  std::map<std::uint16_t, DataResource> rcdata;
};

// ---------------------------------------------------------------------------------------------
// Parsing: the top level is a sequence of sections, each opened by its keyword.

class Parser {
 public:
  Parser(std::string file, std::string_view source, Resources& out, Diagnostics& diag)
      : file_(std::move(file)), out_(out), diag_(diag) {
    if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
    std::size_t start = 0;
    while (start <= source.size()) {
      std::size_t end = source.find('\n', start);
      if (end == std::string_view::npos) end = source.size();
      std::string_view line = source.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      start = end + 1;
    }
  }

  void run() {
    std::vector<Token> tokens;
    Location at;
    while (next_line(tokens, at)) {
      if (tokens.front().kind != TokenKind::word) {
        diag_.error(at, "expected a section keyword (STRINGTABLE or RCDATA)");
        continue;
      }
      const auto& known = sections();
      const auto section = std::find_if(known.begin(), known.end(), [&](const auto& s) {
        return tokens.front().spelling == s.first;
      });
      if (section == known.end()) {
        diag_.error(at, "unknown section '" + tokens.front().spelling + "'");
        continue;
      }
      (this->*section->second)(tokens, at);
    }
  }

 private:
  using SectionParser = void (Parser::*)(const std::vector<Token>&, const Location&);
  // Every section keyword and its parser; a new kind of resource adds its line here.
  using SectionTable = std::array<std::pair<std::string_view, SectionParser>, 2>;
  static const SectionTable& sections() {
    static const SectionTable table = {{
        {"STRINGTABLE", &Parser::parse_stringtable},
        {"RCDATA", &Parser::parse_rcdata},
    }};
    return table;
  }

  // The next line that holds tokens; lines with errors are reported and skipped.
  bool next_line(std::vector<Token>& tokens, Location& at) {
    while (index_ < lines_.size()) {
      at = {file_, static_cast<int>(index_ + 1)};
      std::optional<std::vector<Token>> t = tokenize(lines_[index_++], at, diag_);
      if (t && !t->empty()) {
        tokens = std::move(*t);
        return true;
      }
    }
    return false;
  }

  std::optional<std::uint16_t> resource_number(const Token& t, const Location& at) {
    if (t.kind != TokenKind::number || t.value < 0 || t.value > 0xFFFF) {
      diag_.error(at, t.kind == TokenKind::number
                          ? "resource number " + t.spelling + " is outside 0-65535"
                          : "expected a resource number");
      return std::nullopt;
    }
    return static_cast<std::uint16_t>(t.value);
  }

  template <typename Map>
  bool check_unique(const Map& map, std::uint16_t id, std::string_view kind, const Location& at) {
    const auto found = map.find(id);
    if (found == map.end()) return true;
    diag_.error(at, "duplicate " + std::string(kind) + " " + std::to_string(id) +
                        " (first defined at " + where(found->second.at) + ")");
    return false;
  }

  // STRINGTABLE / NUMBER "text" ... / END
  void parse_stringtable(const std::vector<Token>& header, const Location& header_at) {
    if (header.size() != 1) diag_.error(header_at, "STRINGTABLE takes nothing on its line");
    std::vector<Token> tokens;
    Location at;
    while (next_line(tokens, at)) {
      if (is_word(tokens.front(), "END")) {
        if (tokens.size() != 1) diag_.error(at, "unexpected text after END");
        return;
      }
      if (tokens.size() != 2 || tokens[0].kind != TokenKind::number ||
          tokens[1].kind != TokenKind::text) {
        diag_.error(at, "expected a number and a text in double quotes, or END");
        continue;
      }
      const std::optional<std::uint16_t> id = resource_number(tokens[0], at);
      if (!id) continue;
      const std::string& text = tokens[1].spelling;
      if (text.size() > kMaxTextBytes) {
        diag_.error(at, "text " + std::to_string(*id) + " is " + std::to_string(text.size()) +
                            " bytes long; at most " + std::to_string(kMaxTextBytes) + " are allowed");
        continue;
      }
      if (!check_unique(out_.strings, *id, "string", at)) continue;
      out_.strings.emplace(*id, StringResource{text, at});
    }
    diag_.error(header_at, "STRINGTABLE has no END");
  }

  // RCDATA NUMBER BYTES|WORDS|DWORDS value...   (one line), or with no values on the line,
  // the values follow on the next lines up to END. Words and double words are little-endian.
  void parse_rcdata(const std::vector<Token>& header, const Location& header_at) {
    if (header.size() < 3) {
      diag_.error(header_at, "expected RCDATA NUMBER BYTES|WORDS|DWORDS values");
      return;
    }
    const std::optional<std::uint16_t> id = resource_number(header[1], header_at);
    int width = 0;
    if (is_word(header[2], "BYTES")) width = 1;
    else if (is_word(header[2], "WORDS")) width = 2;
    else if (is_word(header[2], "DWORDS")) width = 4;
    else {
      diag_.error(header_at, "expected BYTES, WORDS or DWORDS after the RCDATA number");
      return;
    }

    DataResource data{{}, header_at};
    bool ok = id.has_value();
    const auto add_values = [&](const std::vector<Token>& tokens, std::size_t first,
                                const Location& at) {
      for (std::size_t i = first; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        const std::int64_t lowest = width == 1 ? 0 : -(std::int64_t{1} << (8 * width - 1));
        const std::int64_t highest = (std::int64_t{1} << (8 * width)) - 1;
        if (t.kind != TokenKind::number) {
          diag_.error(at, "expected a number in RCDATA");
          ok = false;
          return;
        }
        if (t.value < lowest || t.value > highest) {
          diag_.error(at, "value " + t.spelling + " does not fit in " + header[2].spelling);
          ok = false;
          continue;
        }
        const auto bits = static_cast<std::uint64_t>(t.value);
        for (int b = 0; b < width; ++b) data.bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
      }
    };

    if (header.size() > 3) {
      add_values(header, 3, header_at);
    } else {
      std::vector<Token> tokens;
      Location at;
      bool ended = false;
      while (next_line(tokens, at)) {
        if (is_word(tokens.front(), "END")) {
          if (tokens.size() != 1) diag_.error(at, "unexpected text after END");
          ended = true;
          break;
        }
        add_values(tokens, 0, at);
      }
      if (!ended) {
        diag_.error(header_at, "RCDATA has no END");
        return;
      }
    }
    if (!ok || !check_unique(out_.rcdata, *id, "RCDATA", header_at)) return;
    out_.rcdata.emplace(*id, std::move(data));
  }

  std::string file_;
  std::vector<std::string_view> lines_;
  std::size_t index_ = 0;
  Resources& out_;
  Diagnostics& diag_;
};

// ---------------------------------------------------------------------------------------------
// Output

// A C++ string literal of Windows-1252 bytes. Octal escapes are at most three digits long,
// so a following digit can never be swallowed into them.
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    }
  }
  return out + "\"";
}

std::string source_name(const Location& at) {
  return std::filesystem::path(at.file).filename().string() + ":" + std::to_string(at.line);
}

std::string write_header(const Resources& res, const std::string& ns,
                         const std::vector<std::string>& inputs) {
  std::ostringstream out;
  out << "// Generated by zrc from";
  for (const std::string& in : inputs) out << ' ' << std::filesystem::path(in).filename().string();
  out << ". Edit those files, not this one.\n"
         "#pragma once\n\n"
         "#include <array>\n\n"
         "#include \"resources/table.h\"\n\n"
         "namespace " << ns << " {\n\n";

  out << "inline constexpr std::array<z5::resources::StringEntry, " << res.strings.size()
      << "> strings{{\n";
  for (const auto& [id, s] : res.strings)
    out << "    {" << id << ", {" << cpp_literal(s.text) << ", " << s.text.size() << "}},  // "
        << source_name(s.at) << '\n';
  out << "}};\n\n";

  for (const auto& [id, d] : res.rcdata) {
    if (d.bytes.empty()) continue;
    out << "inline constexpr std::array<std::uint8_t, " << d.bytes.size() << "> rcdata_" << id
        << "{{";
    for (std::size_t i = 0; i < d.bytes.size(); ++i)
      out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(d.bytes[i]) << ',';
    out << "\n}};  // " << source_name(d.at) << '\n';
  }
  out << "\ninline constexpr std::array<z5::resources::DataEntry, " << res.rcdata.size()
      << "> rcdata{{\n";
  for (const auto& [id, d] : res.rcdata) {
    if (d.bytes.empty())
      out << "    {" << id << ", {}},\n";
    else
      out << "    {" << id << ", rcdata_" << id << "},\n";
  }
  out << "}};\n\n}  // namespace " << ns << '\n';
  return out.str();
}

bool valid_namespace(std::string_view ns) {
  if (ns.empty()) return false;
  std::size_t pos = 0;
  while (true) {
    if (pos >= ns.size() || !is_word_start(ns[pos])) return false;
    while (pos < ns.size() && is_word_char(ns[pos])) ++pos;
    if (pos == ns.size()) return true;
    if (ns.substr(pos, 2) != "::") return false;
    pos += 2;
  }
}

int usage() {
  std::cerr << "usage: zrc [--namespace NAME] -o OUTPUT FILE...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  std::string ns = "z5::resources::table";
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-o" && i + 1 < argc) output = argv[++i];
    else if (arg == "--namespace" && i + 1 < argc) ns = argv[++i];
    else if (arg == "-h" || arg == "--help") return usage();
    else if (!arg.empty() && arg[0] == '-') return usage();
    else inputs.emplace_back(arg);
  }
  if (output.empty() || inputs.empty()) return usage();
  if (!valid_namespace(ns)) {
    std::cerr << "zrc: '" << ns << "' is not a namespace name\n";
    return 2;
  }

  Diagnostics diag;
  Resources resources;
  for (const std::string& file : inputs) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      diag.error("cannot read " + file);
      continue;
    }
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Parser(file, source, resources, diag).run();
  }

  std::error_code ec;
  if (diag.failed()) {
    std::filesystem::remove(output, ec);  // no stale table survives a failed run
    return 1;
  }

  // Written beside the target and renamed over it, so a reader never sees half a table.
  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << write_header(resources, ns, inputs);
    if (!out.flush()) {
      std::cerr << "zrc: cannot write " << temporary << '\n';
      std::filesystem::remove(temporary, ec);
      return 1;
    }
  }
  std::filesystem::rename(temporary, output, ec);
  if (ec) {
    std::cerr << "zrc: cannot write " << output << ": " << ec.message() << '\n';
    std::filesystem::remove(temporary, ec);
    return 1;
  }
  return 0;
}
