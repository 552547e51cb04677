// The transport under every exchange format: the format and endpoint tables, one transfer
// buffer per endpoint and direction, the refill of input and the flush of output, the field
// and line reader every text format reads through, and the value writers.
//
// Byte order: the ZDT items and the data file store their numbers high byte first; the ZDT
// number item is the one exception (an IEEE double, low byte first), as are the bitmap, the
// worksheet, dBASE and the clipboard-stream formats.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/services.h"
#include "platform/ui/clipboard.h"

namespace z5::exchange {

// ---- Formats and endpoints ----

enum ExchangeFormat : int {
  kFormatDif = 1,
  kFormatSylk = 2,
  kFormatDbase = 3,
  kFormatLotus = 4,
  kFormatCommas = 5,
  kFormatTabs = 6,
  kFormatOnePerLine = 7,
  kFormatZdt = 8,
  kFormatMetafile = 9,
  kFormatBitmap = 10,
};
inline constexpr int kLastTransferFormat = 8;   // the export and import formats are 1-8
inline constexpr int kLastFormat = 10;

// Numbered like the report destinations.
enum TransferEndpoint : int {
  kEndpointFile = 2,
  kEndpointPort = 3,
  kEndpointClipboard = 4,
  kEndpointChannel = 6,
  kEndpointReplyBlock = 8,
};

enum Direction : int { kOutput = 0, kInput = 1 };

bool is_document_endpoint(int endpoint);    // 2, 3, 4: header and trailer travel
bool is_rewritable_endpoint(int endpoint);  // 2, 4: a header can be patched at the end
bool endpoint_valid_for_direction(int endpoint, int direction);

// Resource texts of a format's name (10000 + n) and file extension (10050 + n).
inline constexpr int kFormatNameText = 10000;
inline constexpr int kFormatExtensionText = 10050;

// Fills the clipboard-format table once at start-up ("CSV" and "ZDT" registered by name).
void register_transfer_clipboard_formats();
// 0 when the format has no clipboard format (or the table is not filled yet).
platform::ClipboardFormat clipboard_format_of(int format);
// Searched from format 10 down, so CF_TEXT gives tabs (6); 0 when none.
int exchange_format_of_clipboard_format(platform::ClipboardFormat format);
bool has_exchange_format(platform::ClipboardFormat format);

// "Translate input/output": texts cross files, ports and the clipboard in the OEM code page.
void set_io_translation(bool on);
bool io_translation();

// ---- Messages of the transport ----

inline constexpr int kMessageFileWrite = 10110;      // an export file write failed
inline constexpr int kMessageNulInFile = 10111;      // a NUL byte ended the import file's data
inline constexpr int kMessageNoClipboardSource = 10112;
inline constexpr int kMessageOutOfMemory = 10101;
inline constexpr int kMessagePortWrite = 1047;
inline constexpr int kMessageClipboardBusy = 1042;
inline constexpr int kMessageClipboardRefused = 1043;
inline constexpr int kMessageChannelRefused = 8175;

// ---- The port and the DDE channel, served from above ----

// What the serial port and the DDE conversations do for a stream. The program installs the
// real links once they exist; until then the program's stand-in refuses every transfer.
class TransferLinks {
 public:
  virtual ~TransferLinks() = default;
  // Bytes waiting in the port's input queue; -1 when no port is open.
  virtual int port_input_count() = 0;
  // Reads at most buffer.size() bytes; the count read, negative on an error (its magnitude
  // still counts).
  virtual int port_read(std::span<std::uint8_t> buffer) = 0;
  // Writes the bytes (the caller waits for room); 0, -1 interrupted, or a message number.
  virtual int port_write(std::span<const std::uint8_t> bytes) = 0;
  // Sends one block (the 4-byte DDE data header first) as a poke on the current channel.
  virtual bool poke_channel_block(std::vector<std::uint8_t> block, platform::ClipboardFormat format) = 0;
  // Lets DDE messages arrive until the channel import's data ended or the user interrupted;
  // true when interrupted.
  virtual bool wait_for_channel_data() = 0;
  // True when the user asked to interrupt (polled while the port has nothing).
  virtual bool interrupted() = 0;
};
extern support::ServiceSlot<TransferLinks> transfer_links;

// ---- Streams ----

// Refills ask for this much; a field keeps at most kMaxFieldBytes of its characters.
inline constexpr std::uint32_t kRefillSize = 4096;
inline constexpr std::uint32_t kMaxFieldBytes = 32000;
inline constexpr std::uint32_t kStartBlockSize = 260;

struct TransferStream {
  int endpoint = 0;
  int format = 0;
  std::vector<std::uint8_t> data;  // its size is the allocated size
  std::uint32_t position = 0;
  std::uint32_t length = 0;

  // Input states beyond the bytes: the data have ended (every further read says so), a NUL
  // ended the file's data (the message is still to be given), and a CR line end was the last
  // byte held (an LF that starts the next refill belongs to it).
  bool at_end = false;
  bool nul_pending = false;
  bool skip_lf = false;
  // For endpoint 8 input: the received block's bytes were made readable once.
  bool block_taken = false;
  // Channel input: the received blocks, oldest first, each one record.
  std::vector<std::vector<std::uint8_t>> channel_queue;
  // Channel input: the sending program ended its data (it closed its conversation), so an
  // empty queue is the end of the import, not a wait.
  bool sender_ended = false;

  std::uint32_t available() const { return length - position; }
  const std::uint8_t* at(std::uint32_t offset) const { return data.data() + position + offset; }
};

// Lines of input end with CR, LF or CR LF. The LF of a CR LF that a refill split comes first
// in the next bytes held: passed over once they are there (true when bytes were there).
bool pass_split_line_feed(TransferStream& stream);
// Passes over the line before offset `end` and its line end there (a CR or an LF); a CR that
// is the last byte held leaves its LF to the next refill.
void pass_line_end(TransferStream& stream, std::uint32_t end);

// One worksheet cell as the reader gathered it: a number, or a text.
struct SheetCell {
  std::uint16_t row = 0;
  std::uint16_t column = 0;
  bool number = false;
  double real = 0;
  std::string text;
};

struct DbaseTable;

// The format state that the format writers and readers keep in the buffer.
struct FormatState {
  // Delimited text: the next value written is the first of its record; the separator.
  bool record_start = true;
  std::string separator;
  // ZDT: records written, fields, the record's start item written.
  std::int32_t record_count = 0;
  std::uint16_t field_count = 0;
  bool in_record = false;
  // DIF and SYLK writers: where the patched header item begins (-1 when unknown).
  std::int64_t header_place = -1;
  // SYLK reader: the current row, a cell line looked at but left for later, and whether the
  // last value read took its line.
  std::int32_t row = 0;
  std::string pending_line;
  bool line_pending = false;
  bool line_taken = false;
  // Worksheet writer: a label was cut, the sheet's last row or column was passed (the EOF is
  // written). Reader: the gathered cells in row and column order, the current row's first
  // cell and the row's next cell not yet passed.
  bool label_cut = false;
  bool sheet_full = false;
  std::vector<SheetCell> cells;
  std::size_t row_start = 0;
  std::size_t cursor = 0;
  // dBASE: the table's layout, the record in hand and the memo file (closed with the state).
  std::shared_ptr<DbaseTable> dbase;
};

struct TransferBuffer {
  int endpoint = 0;
  int format = 0;
  TransferStream stream;
  FormatState state;
  // Import only: the last value step reported the end of its record, or the end of the data;
  // a record end is consumed once by the next-record step.
  bool record_ended = false;
  bool data_ended = false;
  // A reader refused what it read: the data ended there, but not at their end.
  bool read_failed = false;
};

// The buffer of an endpoint and direction, or null.
TransferBuffer* transfer_buffer(int endpoint, int direction);
// Makes (or remakes, zeroed) the buffer; null when the pair or the format is refused.
TransferBuffer* open_transfer_buffer(int endpoint, int format, int direction);
void free_transfer_buffer(int endpoint, int direction);
void free_all_transfer_buffers();

// ---- Input ----

// Status of the readers below.
enum ReadStatus : int {
  kReadValue = 0,
  kReadDataEnded = 1,
  kReadLineEnded = 2,   // a line end came before any character (delimiter other than CR)
  kReadNulEnded = 3,    // a NUL ended the file's data: shown once, then the data have ended
  kReadFailed = -1,
};

// 0 data may follow, 1 end of data, -1 failure; `wanted` keeps the bytes that did not come.
int fill_transfer_input(TransferStream& stream, std::uint32_t& wanted, bool wait);
bool ensure_input_room(TransferStream& stream, std::uint32_t count);
// Holds at least `count` unread bytes (the binary formats' records); false when the data end
// first.
bool hold_input(TransferStream& stream, std::uint32_t count);
void discard_consumed_input(TransferStream& stream, std::uint32_t count);
void reset_stream(TransferStream& stream);

// Reads one field into the WorkingValue's text (the TextBlock and its first 255 characters).
// `wanted` 0 reads up to the delimiter (outside double quotes), CR and LF ending a line
// alike (CR LF once); above 0 it reads that many bytes as they are and gives the count
// stored back. A last value without a line end is delivered, and the end of the data comes
// at the next read.
int read_delimited_field(TransferStream& stream, std::uint32_t& consumed, std::uint32_t& wanted, std::uint8_t delimiter,
                         bool wait);
int read_text_line(TransferStream& stream, std::uint32_t wanted, bool wait, bool peek);
// The raw read of one field by the procedure commands: converted from OEM when translation
// is on. 2 when the endpoint has no input buffer.
int read_from_format_buffer(int endpoint, std::uint32_t wanted, bool wait, bool peek);
// Trailing blanks off (when asked) and OEM to ANSI when translation is on for the endpoint.
void value_to_ansi(int endpoint, bool trim);

// ---- Output ----

bool ensure_output_room(TransferStream& stream, std::uint32_t count);
void advance_write_position(TransferStream& stream, std::uint32_t count);
int write_output_bytes(TransferStream& stream, std::span<const std::uint8_t> bytes);
int write_output_text(TransferStream& stream, std::string_view text);
int write_quoted_text(TransferStream& stream, std::string_view text, bool quote, bool line_end);
// The WorkingValue as a value of the field type: numbers and Sequence bare, everything else in
// double quotes (inner quotes doubled unless the stream is SYLK), a picture as "".
int write_value(TransferStream& stream, int field_type, bool line_end);
void value_to_oem();
// 0, -1 (interrupted at the port) or a message number.
int flush_output(TransferStream& stream);
bool seek_output(TransferStream& stream, std::uint32_t position);
std::int64_t output_position(TransferStream& stream);

// The bytes of the export's trailer block for the DDE reply (the block that endpoint 8 built),
// taken out of its buffer; empty when there is none.
std::vector<std::uint8_t> take_reply_block();
// Makes a received DDE data block (4-byte header first) the data of endpoint 8's input.
bool set_reply_input_block(std::span<const std::uint8_t> block);
// Queues a received DDE data block for the channel import; false when no channel import runs.
bool queue_channel_block(std::span<const std::uint8_t> block);

}  // namespace z5::exchange
