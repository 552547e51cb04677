// dBASE III tables, a binary format of the file endpoint only: a 32-byte header (version,
// the date of the last update, the record count, the header's and a record's length), one
// 32-byte descriptor per field, a block starting 0Dh, then fixed-length records (a deletion
// flag and every field at its length) and the end mark 1Ah. Numbers low byte first.
//
// Texts longer than 254 characters go to a memo file beside the table, named after the
// table's own name up to its last "." with ".dbt": 512-byte blocks, block 0 holding the next
// free block's number, each memo from a block boundary ending in two 1Ah. The record's field
// holds the memo's block number right-aligned; an empty memo is blanks. The export creates
// (or truncates) the memo file, so nothing is ever written into an older file of the name;
// the import finds it without regard to case. It stays open for the whole run.
//
// Field types: C text, N number (19 characters, right-aligned), D date (eight digits, year
// month day), L logical (T or F), M memo. Field names are upper case, of letters, digits and
// "_", starting with a letter, at most ten characters and unique after that cut.
//
// The reader takes the records the header counts, each at the header's record length, and
// passes deleted records over. A record stays open until a value past its last field is
// asked for, which ends it without touching the next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/formats/driver.h"
#include "exchange/formats/transfer.h"

namespace z5::exchange {

inline constexpr int kMessageNotDbase = 10302;
inline constexpr int kMessageNoMemoFile = 10303;
inline constexpr int kMessageDbaseNumberTooLong = 10304;
inline constexpr int kMessageDbaseMemoCut = 10305;
inline constexpr int kMessageDbaseTooManyFields = 10306;
inline constexpr int kMaxDbaseFields = 128;
inline constexpr std::size_t kMaxDbaseName = 10;
inline constexpr std::uint32_t kDbtBlock = 512;
inline constexpr std::uint32_t kMaxMemoBytes = kMaxFieldBytes;

// The memo file's name for the table `table`: its last part up to its last "." and ".dbt".
std::string dbase_memo_name(std::string_view table);
// The table's field names as they are written: upper case, valid and unique in ten characters.
std::vector<std::string> dbase_field_names(const std::vector<std::string>& names);

// 0, 1 (no descriptors, the memo file cannot be made, a failed write), 10306 (more than 128
// fields) or 10101.
int begin_dbase_export(TransferStream& stream, FormatState& state, const std::vector<ExportField>* fields);
// 0, 1 (the memo cannot be written) or 10304 (a number longer than its field).
int write_dbase_value(TransferStream& stream, FormatState& state, int field_kind, int field_number);
// 0 or 1: the record's bytes go out.
int next_dbase_record(TransferStream& stream, FormatState& state);
// 0 or 1: the end mark, the header with its final record count, the memo file's block 0.
int end_dbase_export(TransferStream& stream, FormatState& state);

// 0, 2 (the header ends early), 10302 or 10303. The names the descriptors hold, when given.
int begin_dbase_import(TransferStream& stream, FormatState& state, std::vector<std::string>* names, int& count);
// 0 field `field_number`'s value (type 0 text, 2 Boolean, 8 memo), 1 the record ended, 2 the
// data ended (or a memo could not be read).
int read_dbase_value(TransferStream& stream, FormatState& state, int& value_type, int field_number);
// 0 the next record began, 2 the data ended.
int skip_dbase_record(TransferStream& stream, FormatState& state);

}  // namespace z5::exchange
