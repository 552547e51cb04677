// DIF and SYLK, the two line-oriented spreadsheet formats. Every line ends with CR LF. On a
// document endpoint the whole file travels; on the DDE endpoints only the record lines.
//
// DIF: items of a topic, a number line "a,b" and a string line. The header is TABLE,
// VECTORS, TUPLES (rewritable endpoints only, its record count patched at the end), a LABEL
// per named field and DATA; each record opens with -1,0 BOT; a number value is 0,<text> and
// V, any other value 1,0 and the quoted text; -1,0 EOD ends the data.
//
// SYLK: "ID;PZ5", the B record (rewritable endpoints only, its row count patched at the end),
// one C line per value ("C;Y<row>;" on a record's first value, "X<field>;K<value>"), "E".
// Texts are quoted with their inner quotes as they are and every ";" doubled; Booleans travel
// as the texts TRUE and FALSE. SYLK lines are read by their own scanner, not the quote-grouping
// line reader, so that a text's inner quotes survive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/formats/transfer.h"

namespace z5::exchange {

inline constexpr int kMessageNotDif = 10103;
inline constexpr int kMessageNotSylk = 10203;
inline constexpr int kMaxDifVectors = 260;
inline constexpr std::size_t kExchangeNameLength = 15;

int begin_dif_export(TransferStream& stream, FormatState& state, const std::vector<std::string>* names, int count);
int write_dif_value(TransferStream& stream, FormatState& state, int field_kind);
int end_dif_tuple(FormatState& state);
int end_dif_export(TransferStream& stream, FormatState& state);

// 0 at the first record's first value, or 10103. The LABEL names, when `names` is given.
int begin_dif_import(TransferStream& stream, std::vector<std::string>* names, int& count);
// 0 a value (always text: type 0, or 8 above 254 characters), 1 the next record began, 2 the
// data ended, or 10103.
int read_dif_value(TransferStream& stream, int& value_type);
// 0 the next record began, 2 the data ended, or 10103.
// One value out of received DDE data: a whole DIF file's header (a peer may send one) and
// the BOT of its record are passed over first.
int read_dif_dde_value(TransferStream& stream, int& value_type);
int skip_dif_record(TransferStream& stream);

int begin_sylk_export(TransferStream& stream, FormatState& state, int count);
int write_sylk_value(TransferStream& stream, FormatState& state, int field_kind, int field_number);
int next_sylk_row(FormatState& state);
int end_sylk_export(TransferStream& stream, FormatState& state);

// 0 at the first cell, 2 no cell follows (no message), or 10203.
int begin_sylk_import(TransferStream& stream, FormatState& state, int& count);
// 0 a value of field `field_number` (empty when the row has no such cell; type 2 for TRUE and
// FALSE, else text), 1 the next row began, 2 the data ended.
int read_sylk_value(TransferStream& stream, FormatState& state, int& value_type, int field_number);
// 0 the next row began, 2 the data ended.
int skip_sylk_record(TransferStream& stream, FormatState& state);

}  // namespace z5::exchange
