/*
 * Turns DOS port names into device files, keeps the opened descriptors in one process-wide table
 * of 16 slots, and moves bytes through them without blocking. open_comm resolves the name, checks
 * the device and hands out the slot's index plus one as the id; later calls turn that id back into
 * a slot and do nothing or report failure when it is empty. Line settings travel separately, from
 * text to control block to termios, and are then applied to an open port.
 */
#include "platform/os/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/os/profile.h"
#include "platform/os/serial_termios.h"

namespace z5::platform {

namespace {

constexpr int kPortLimit = 16;

// A slot is free exactly when fd is negative; the other fields mean nothing then.
struct OpenPort {
  int fd = -1;
  std::string device;
  int input_queue = 0;
  int output_queue = 0;
};

std::array<OpenPort, kPortLimit>& ports() {
  static std::array<OpenPort, kPortLimit> p;
  return p;
}

// Id 1 is slot 0. The range test comes first, so 0 and the negative codes open_comm returns give
// null, as does a closed slot.
OpenPort* port(CommId id) {
  if (id < 1 || id > kPortLimit) return nullptr;
  OpenPort& p = ports()[static_cast<std::size_t>(id - 1)];
  return p.fd >= 0 ? &p : nullptr;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Strips spaces and control characters; the casts keep bytes above 127 from counting as negative.
// The result points into the caller's text.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// "COM3" -> {false, 3}; "LPT1:" -> {true, 1}.
struct PortName {
  bool parallel = false;
  int number = 0;
};
std::optional<PortName> parse_port_name(std::string_view name) {
  std::string n = upper(trimmed(name));
  if (!n.empty() && n.back() == ':') n.pop_back();
  PortName out;
  std::string_view digits;
  if (n.rfind("COM", 0) == 0) {
    digits = std::string_view(n).substr(3);
  } else if (n.rfind("LPT", 0) == 0) {
    out.parallel = true;
    digits = std::string_view(n).substr(3);
  } else {
    return std::nullopt;
  }
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    out.number = out.number * 10 + (c - '0');
  }
  // 128 is the limit because number - 1 has to fit seven bits of the port byte.
  if (out.number < 1 || out.number > 128) return std::nullopt;
  return out;
}

// The range test refuses what 16 bits cannot hold, so "115200" fails. Passing here does not mean
// the rate can be set: 14400 is accepted, and termios_speed turns it down later.
std::optional<std::uint16_t> parse_baud(std::string_view field) {
  if (field.empty() || field.size() > 6) return std::nullopt;
  long value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // The two-digit short forms of the mode command.
  switch (value) {
    case 11: return 110;
    case 15: return 150;
    case 30: return 300;
    case 60: return 600;
    case 12: return 1200;
    case 24: return 2400;
    case 48: return 4800;
    case 96: return 9600;
    case 19: return 19200;
    default: break;
  }
  if (value < 50 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// B0 is the answer for a rate without a constant. To termios it means hang up, so
// comm_block_to_termios must refuse it before setting a speed.
speed_t termios_speed(std::uint16_t baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    default: return B0;
  }
}

}  // namespace

// For "COM3" the key is "com3", and an empty value falls back to /dev/ttyS2, as the names count
// from 1 and the device files from 0.
std::string comm_device_path(std::string_view name) {
  const std::optional<PortName> parsed = parse_port_name(name);
  if (!parsed) return {};
  const std::string key = (parsed->parallel ? "lpt" : "com") + std::to_string(parsed->number);
  std::string mapped = std::string(trimmed(profile_string("ZELPA5", key, "")));
  if (!mapped.empty()) return mapped;
  return (parsed->parallel ? "/dev/lp" : "/dev/ttyS") + std::to_string(parsed->number - 1);
}

// Works on a copy that is stored back at the very end, so an early return leaves the caller's
// block untouched.
bool build_comm_control_block(std::string_view text, CommControlBlock& block) {
  const std::size_t colon = text.find(':');
  const std::optional<PortName> name = parse_port_name(text.substr(0, colon));
  if (!name) return false;
  CommControlBlock b = block;
  // COM3 gives 0x02 and LPT1 gives 0x80.
  b.port = static_cast<std::uint8_t>((name->parallel ? kCommParallel : 0) | ((name->number - 1) & 0x7F));
  if (b.baud == 0) b.baud = 9600;
  if (b.data_bits == 0) b.data_bits = 8;
  std::vector<std::string_view> fields;
  if (colon != std::string_view::npos) {
    std::string_view rest = text.substr(colon + 1);
    // Empty fields are kept so that positions hold: "9600,,7" gives three fields, the second
    // empty.
    for (;;) {
      const std::size_t comma = rest.find(',');
      fields.push_back(trimmed(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string_view{}; };
  if (!field(0).empty()) {
    const std::optional<std::uint16_t> baud = parse_baud(field(0));
    if (!baud) return false;
    b.baud = *baud;
  }
  if (const std::string p = upper(field(1)); !p.empty()) {
    // The letters stand in the order of the parity numbers, so the position is the value: "E" is
    // at 2, kParityEven.
    static constexpr std::string_view kLetters = "NOEMS";
    const std::size_t at = p.size() == 1 ? kLetters.find(p[0]) : std::string_view::npos;
    if (at == std::string_view::npos) return false;
    b.parity = static_cast<std::uint8_t>(at);
  }
  if (const std::string_view d = field(2); !d.empty()) {
    if (d.size() != 1 || d[0] < '5' || d[0] > '8') return false;
    b.data_bits = static_cast<std::uint8_t>(d[0] - '0');
  }
  if (const std::string_view s = field(3); !s.empty()) {
    if (s == "1") {
      b.stop_bits = kOneStopBit;
    } else if (s == "1.5") {
      b.stop_bits = kOneAndHalfStopBits;
    } else if (s == "2") {
      b.stop_bits = kTwoStopBits;
    } else {
      return false;
    }
  }
  if (const std::string f = upper(field(4)); !f.empty()) {
    if (f.size() > 9 || f.find_first_not_of("XPHN") != std::string::npos) return false;
    // The old handshaking is cleared first, so "N" needs no branch of its own. Beside other
    // letters it changes nothing: "XN" still turns XON/XOFF on.
    b.handshake_1 &= static_cast<std::uint8_t>(~(kCommCtsOutput | kCommDsrOutput));
    b.handshake_2 &= static_cast<std::uint8_t>(~(kCommXonOutput | kCommXonInput | kCommDtrInput | kCommRtsInput));
    if (f.find('X') != std::string::npos) {
      b.handshake_2 |= kCommXonOutput | kCommXonInput;
      b.xon_char = 17;
      b.xoff_char = 19;
    }
    if (f.find_first_of("PH") != std::string::npos) {
      b.handshake_1 |= kCommCtsOutput;
      b.handshake_2 |= kCommRtsInput;
    }
  }
  block = b;
  return true;
}

CommId open_comm(std::string_view name, int input_queue, int output_queue) {
  const std::string device = comm_device_path(name);
  if (device.empty()) return kCommBadName;
  auto& all = ports();
  // Compares devices rather than names, so two names mapped to the same path count as one port.
  for (const OpenPort& p : all) {
    if (p.fd >= 0 && p.device == device) return kCommInUse;
  }
  auto free = std::find_if(all.begin(), all.end(), [](const OpenPort& p) { return p.fd < 0; });
  if (free == all.end()) return kCommTooMany;
  int fd;
  do {
    // O_NOCTTY keeps the port from becoming the controlling terminal, O_NONBLOCK keeps the open
    // from waiting for a carrier, and O_CLOEXEC keeps the descriptor out of spawned programs.
    fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kCommNoDevice;
  struct stat st {};
  const bool parallel = parse_port_name(name)->parallel;
  // A serial port must be a terminal; a parallel port any character device.
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || (!parallel && ::isatty(fd) == 0)) {
    ::close(fd);
    return kCommNoDevice;
  }
  if (!parallel) {
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
      ::cfmakeraw(&t);
      // CLOCAL ignores the modem status lines and CREAD turns the receiver on; VMIN and VTIME at 0
      // let a read return at once.
      t.c_cflag |= CLOCAL | CREAD;
      t.c_cc[VMIN] = 0;
      t.c_cc[VTIME] = 0;
      static_cast<void>(::tcsetattr(fd, TCSANOW, &t));
    }
  }
  free->fd = fd;
  free->device = device;
  free->input_queue = input_queue;
  free->output_queue = output_queue;
  return static_cast<CommId>(free - all.begin() + 1);
}

bool set_comm_state(CommId id, const CommControlBlock& block) {
  OpenPort* p = port(id);
  if (p == nullptr) return false;
  if ((block.port & kCommParallel) != 0) return true;  // a parallel port has no line settings
  termios t{};
  if (::tcgetattr(p->fd, &t) != 0 || !comm_block_to_termios(block, t)) return false;
  // TCSADRAIN: bytes already written go out at the speed they were written for.
  return ::tcsetattr(p->fd, TCSADRAIN, &t) == 0;
}

// Checks the block's values before touching t, because data_bits - 5 indexes the size table: 7
// picks CS7 at index 2.
bool comm_block_to_termios(const CommControlBlock& block, termios& t) {
  const speed_t speed = termios_speed(block.baud);
  if (speed == B0 || block.data_bits < 5 || block.data_bits > 8 || block.parity > kParitySpace ||
      block.stop_bits > kTwoStopBits) {
    return false;
  }
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  // Clears the fields set below, because cfmakeraw leaves CS8 on and OR-ing a smaller size into it
  // would have no effect.
  t.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS));
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[block.data_bits - 5];
  switch (block.parity) {
    case kParityOdd: t.c_cflag |= PARENB | PARODD; break;
    case kParityEven: t.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: with PARODD it is 1 (mark), without it 0 (space).
    case kParityMark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case kParitySpace: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // termios has no one and a half stop bits; the line gets two, as the slower reading.
  if (block.stop_bits != kOneStopBit) t.c_cflag |= CSTOPB;
  // termios has one flag for hardware flow in both directions, so either bit turns on both.
  if ((block.handshake_1 & kCommCtsOutput) != 0 || (block.handshake_2 & kCommRtsInput) != 0) t.c_cflag |= CRTSCTS;
  t.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | IXANY));
  if ((block.handshake_2 & kCommXonOutput) != 0) t.c_iflag |= IXON;
  if ((block.handshake_2 & kCommXonInput) != 0) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = static_cast<cc_t>(block.xon_char != 0 ? block.xon_char : 17);
  t.c_cc[VSTOP] = static_cast<cc_t>(block.xoff_char != 0 ? block.xoff_char : 19);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return ::cfsetispeed(&t, speed) == 0 && ::cfsetospeed(&t, speed) == 0;
}

// The port is closed even if the drain fails. Emptying the slot sets fd to -1, which frees it for
// another open_comm.
bool close_comm(CommId id) {
  OpenPort* p = port(id);
  if (p == nullptr) return false;
  static_cast<void>(drain_comm(id));
  ::close(p->fd);
  *p = OpenPort{};
  return true;
}

int comm_input_count(CommId id) {
  OpenPort* p = port(id);
  if (p == nullptr) return -1;
  int n = 0;
  return ::ioctl(p->fd, FIONREAD, &n) == 0 ? n : 0;
}

int comm_output_count(CommId id) {
  OpenPort* p = port(id);
  if (p == nullptr) return -1;
  int n = 0;
  return ::ioctl(p->fd, TIOCOUTQ, &n) == 0 ? n : 0;
}

int comm_output_queue_size(CommId id) {
  OpenPort* p = port(id);
  return p == nullptr ? 0 : p->output_queue;
}

// A signal restarts the read, and EAGAIN means no data yet, so it gives 0.
int read_comm(CommId id, std::span<std::uint8_t> buffer) {
  OpenPort* p = port(id);
  if (p == nullptr) return -1;
  for (;;) {
    const ssize_t n = ::read(p->fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN ? 0 : -1;
  }
}

// May take fewer bytes than given, so the caller has to send the rest from the returned count on.
int write_comm(CommId id, std::span<const std::uint8_t> bytes) {
  OpenPort* p = port(id);
  if (p == nullptr) return -1;
  for (;;) {
    const ssize_t n = ::write(p->fd, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN ? 0 : -1;
  }
}

// A timeout, a signal and a device error all just return, so the caller learns the outcome from
// its next read or write.
void wait_comm(CommId id, bool for_output, int milliseconds) {
  OpenPort* p = port(id);
  if (p == nullptr) return;
  pollfd poll_fd{p->fd, static_cast<short>(for_output ? POLLOUT : POLLIN), 0};
  static_cast<void>(::poll(&poll_fd, 1, milliseconds));
}

void discard_comm_output(CommId id) {
  if (OpenPort* p = port(id)) static_cast<void>(::tcflush(p->fd, TCOFLUSH));
}

bool drain_comm(CommId id) {
  OpenPort* p = port(id);
  if (p == nullptr) return false;
  int rc;
  do {
    rc = ::tcdrain(p->fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// The table still owns the descriptor; a caller that closed it would leave the slot holding a dead
// number.
int comm_host_fd(CommId id) {
  OpenPort* p = port(id);
  return p == nullptr ? -1 : p->fd;
}

void reset_comm_state() {
  for (OpenPort& p : ports()) {
    if (p.fd >= 0) ::close(p.fd);
    p = OpenPort{};
  }
}

}  // namespace z5::platform
