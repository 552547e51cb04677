// Command texts cut into statements: the ";" that ends one, and those that do not (quotes,
// comments, dollar-quoted bodies, trigger bodies, spliced values); bind values as markers
// with their offsets; the quotes around a bind dropped.
#include "exchange/external/remote_statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z5::exchange {
namespace {

// Checks how a command text is cut into statements and written out for sending. Each table row
// lists pieces and the statements expected from them; prepare() feeds the pieces into a
// CommandText, splits it, then writes each resulting statement. One table covers where statements
// end, the other what becomes of binds and spliced values. A last test starts a step earlier, from
// the compiled bracket text that yields such pieces.
constexpr calc::FieldRef kField{1, 2};
constexpr calc::FieldRef kOther{1, 93};  // its reference byte is "]"

// The kind decides which payload counts: prepare() reads field for a bind and bytes for the other
// two kinds.
struct Piece {
  CommandPiece::Kind kind;
  std::string bytes;
  calc::FieldRef field{};
};
Piece lit(std::string s) { return {CommandPiece::kLiteral, std::move(s)}; }
Piece bind(calc::FieldRef f) { return {CommandPiece::kBind, {}, f}; }
// In these tests a calculation's value is its own bytes.
Piece value(std::string s) { return {CommandPiece::kCalculation, std::move(s)}; }

// Markers and binds run in parallel: entry i of one belongs to entry i of the other. Both default
// to empty, so a row without binds gives its text alone.
struct Expected {
  std::string text;
  std::vector<std::uint32_t> markers = {};
  std::vector<calc::FieldRef> binds = {};
};

struct Case {
  const char* what;
  std::vector<Piece> pieces;
  std::vector<Expected> statements;
};

// Pieces go in one by one and in order, because a quote opened in one literal may close in a later
// one, with a bind or value between them.
std::vector<PreparedStatement> prepare(const std::vector<Piece>& pieces) {
  CommandText text;
  for (const Piece& p : pieces) {
    if (p.kind == CommandPiece::kLiteral) text.add_literal(p.bytes);
    else if (p.kind == CommandPiece::kBind) text.add_bind(p.field);
    else text.add_calculation(p.bytes);
  }
  std::vector<PreparedStatement> out;
  for (const StatementPieces& s : split_statements(text))
    out.push_back(write_statement(s, [](const CommandPiece& piece) {
      // The bind's text holds a quote on purpose: where a bind ends up as text inside a longer
      // literal, the result must show it doubled, as in 'x it''s y'. A bind that becomes a marker
      // leaves no trace of this text.
      return piece.kind == CommandPiece::kBind ? std::string("it's") : piece.bytes;
    }));
  return out;
}

TEST(RemoteStatements, CommandTextsAreCutWhereTheSQLEndsAStatement) {
  // In the trigger row the first END closes the CASE, so the semicolon after it still belongs to
  // the body; only the one after the second END cuts. Control characters are replaced one for one,
  // so CR LF leaves two blanks.
  const std::vector<Case> cases = {
      {"two statements", {lit("SELECT 1; SELECT 2")}, {{"SELECT 1"}, {"SELECT 2"}}},
      {"quotes hold semicolons", {lit("INSERT INTO t VALUES ('a;b'); SELECT \"x;y\" FROM t")},
       {{"INSERT INTO t VALUES ('a;b')"}, {"SELECT \"x;y\" FROM t"}}},
      {"a doubled quote stays inside", {lit("SELECT 'it''s; here'; SELECT 2")}, {{"SELECT 'it''s; here'"}, {"SELECT 2"}}},
      {"block comments", {lit("/* ; */ SELECT 1")}, {{"/* ; */ SELECT 1"}}},
      {"a line comment ends at the CR between texts",
       {lit("SELECT 1 -- one; not the end\rFROM t; SELECT 3")},
       {{"SELECT 1 -- one; not the end FROM t"}, {"SELECT 3"}}},
      {"a comment alone is no statement", {lit("SELECT 1; -- nothing more")}, {{"SELECT 1"}}},
      {"dollar-quoted bodies",
       {lit("CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END; $$ LANGUAGE plpgsql; SELECT f()")},
       {{"CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END; $$ LANGUAGE plpgsql"}, {"SELECT f()"}}},
      {"tagged dollar quotes", {lit("DO $body$ BEGIN PERFORM 1; END $body$; SELECT 2")},
       {{"DO $body$ BEGIN PERFORM 1; END $body$"}, {"SELECT 2"}}},
      {"parameters are no dollar quotes", {lit("SELECT $1; SELECT $2")}, {{"SELECT $1"}, {"SELECT $2"}}},
      {"trigger bodies",
       {lit("CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = CASE WHEN 1 THEN 2 END; DELETE FROM u; END; SELECT 1")},
       {{"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = CASE WHEN 1 THEN 2 END; DELETE FROM u; END"}, {"SELECT 1"}}},
      {"BEGIN outside a trigger is a statement", {lit("BEGIN; INSERT INTO t VALUES (1); COMMIT")},
       {{"BEGIN"}, {"INSERT INTO t VALUES (1)"}, {"COMMIT"}}},
      {"empty statements are left out", {lit(" ;; ; \r")}, {}},
      {"control characters become blanks", {lit("SELECT\t1\r\nFROM t")}, {{"SELECT 1  FROM t"}}},
      {"a spliced value ends no statement",
       {lit("SELECT "), value("a; DROP TABLE t"), lit(" FROM t; SELECT 2")},
       {{"SELECT a; DROP TABLE t FROM t"}, {"SELECT 2"}}},
      {"a spliced value opens no quote", {lit("SELECT "), value("'"), lit("; SELECT 2")}, {{"SELECT '"}, {"SELECT 2"}}},
  };
  for (const Case& c : cases) {
    const std::vector<PreparedStatement> got = prepare(c.pieces);
    // Must be an ASSERT, since the loop below indexes both vectors by the same i.
    ASSERT_EQ(got.size(), c.statements.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.statements[i].text) << c.what;
      // No row of this table has a bind, so any marker here would be a false one.
      EXPECT_TRUE(got[i].marker_offsets.empty()) << c.what;
    }
  }
}

TEST(RemoteStatements, BindValuesBecomeMarkersOutsideQuotes) {
  // Offsets count in the written text, after quotes are dropped: the first marker stands at 26,
  // takes 4 characters, " AND b = " takes 9, so the next is at 39. Each statement counts from 0
  // again, hence 22 twice in the last row.
  const std::vector<Case> cases = {
      {"a bind", {lit("SELECT * FROM t WHERE a = "), bind(kField)}, {{"SELECT * FROM t WHERE a = [][]", {26}, {kField}}}},
      {"quotes around a bind are dropped",
       {lit("SELECT * FROM t WHERE a = '"), bind(kField), lit("' AND b = \""), bind(kOther), lit("\"; SELECT 2")},
       {{"SELECT * FROM t WHERE a = [][] AND b = [][]", {26, 39}, {kField, kOther}}, {"SELECT 2"}}},
      {"a bind inside a longer literal is its text, quotes doubled",
       {lit("SELECT 'x "), bind(kField), lit(" y'")}, {{"SELECT 'x it''s y'"}}},
      {"a value spliced inside quotes has its quotes doubled", {lit("SELECT 'a"), value("b'c"), lit("'")}, {{"SELECT 'ab''c'"}}},
      {"a literal [][] is no marker", {lit("SELECT '[][]', "), bind(kField)}, {{"SELECT '[][]', [][]", {15}, {kField}}}},
      {"an empty quoted literal after a bind keeps its quotes", {lit("SELECT "), bind(kField), lit(", ''")},
       {{"SELECT [][], ''", {7}, {kField}}}},
      {"binds in two statements", {lit("INSERT INTO t VALUES ("), bind(kField), lit("); INSERT INTO u VALUES ("), bind(kOther), lit(")")},
       {{"INSERT INTO t VALUES ([][])", {22}, {kField}}, {"INSERT INTO u VALUES ([][])", {22}, {kOther}}}},
  };
  for (const Case& c : cases) {
    const std::vector<PreparedStatement> got = prepare(c.pieces);
    ASSERT_EQ(got.size(), c.statements.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.statements[i].text) << c.what;
      // Comparing whole vectors also catches a missing or surplus marker.
      EXPECT_EQ(got[i].marker_offsets, c.statements[i].markers) << c.what;
      EXPECT_EQ(got[i].binds, c.statements[i].binds) << c.what;
    }
  }
}

TEST(RemoteStatements, AProcedureTextBecomesPiecesTokenByToken) {
  // "@[" + the reference of field 93 of file 1, whose byte is "]", + "]", then "[[" and a
  // calculation.
  const std::string compiled = std::string("a = @[") + static_cast<char>(128 + 1) + static_cast<char>(93) + "] AND [[x]";
  CommandText text;
  // The reference is two bytes, 129 and 93, and the second equals "]". A plain search for the
  // closing bracket would stop there, one byte early, so the reference has to be stepped over as a
  // unit.
  append_bracket_text(compiled, text);
  ASSERT_EQ(text.pieces().size(), 3u);
  EXPECT_EQ(text.pieces()[0].bytes, "a = ");
  EXPECT_EQ(text.pieces()[1].kind, CommandPiece::kBind);
  EXPECT_EQ(text.pieces()[1].field, kOther);
  // "[[" gives a single "[", and the lone "]" stays; both join the literal around them instead of
  // starting a fourth piece.
  EXPECT_EQ(text.pieces()[2].bytes, " AND [x]");
}

}  // namespace
}  // namespace z5::exchange
