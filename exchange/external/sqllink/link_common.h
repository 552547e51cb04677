// What both link libraries do alike: the statement's markers turned into the host's
// parameters, dates and times as ISO text, and the channel information block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "exchange/external/sqllink/zelpa5_sqllink.h"

namespace z5sqllink {

inline constexpr std::string_view kMarker = "[][]";

// The statement's text with marker n (counted from 1) replaced by parameter(n). A marker
// offset that does not point at a marker, or that lies behind the previous one, leaves the
// statement refused (empty result, false).
template <typename Parameter>
bool replace_markers(const z5sql_statement& s, Parameter parameter, std::string& out) {
  const std::string_view text(s.text, s.length);
  out.clear();
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < s.bind_count; ++i) {
    const std::size_t offset = s.marker_offsets[i];
    if (offset < at || text.substr(offset, kMarker.size()) != kMarker) return false;
    out.append(text.substr(at, offset - at));
    out += parameter(i + 1);
    at = offset + kMarker.size();
  }
  out.append(text.substr(at));
  return true;
}

inline std::string iso_date(const z5sql_datetime& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.century * 100 + d.year, d.month, d.day);
  return buf;
}
inline std::string iso_time(const z5sql_datetime& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", d.hour_plus_one - 1, d.minute, d.second);
  return buf;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]", "YYYY-MM-DDTHH:MM..." or "HH:MM[:SS]".
inline bool parse_iso(std::string_view t, z5sql_datetime& out) {
  out = z5sql_datetime{};
  auto digits = [&](std::size_t at, std::size_t n, int& v) {
    if (at + n > t.size()) return false;
    v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      v = v * 10 + (t[i] - '0');
    }
    return true;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  std::size_t time_at = std::string_view::npos;
  if (t.size() >= 10 && t[4] == '-' && t[7] == '-') {
    if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d) || mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    out.century = static_cast<std::uint8_t>(y / 100);
    out.year = static_cast<std::uint8_t>(y % 100);
    out.month = static_cast<std::uint8_t>(mo);
    out.day = static_cast<std::uint8_t>(d);
    if (t.size() > 10 && (t[10] == ' ' || t[10] == 'T')) time_at = 11;
    else if (t.size() != 10) return false;
  } else {
    time_at = 0;
  }
  if (time_at != std::string_view::npos) {
    if (!digits(time_at, 2, h) || t.size() < time_at + 5 || t[time_at + 2] != ':' || !digits(time_at + 3, 2, mi) || h > 23 || mi > 59)
      return false;
    if (t.size() >= time_at + 8 && t[time_at + 5] == ':') digits(time_at + 6, 2, se);
    out.hour_plus_one = static_cast<std::uint8_t>(h + 1);
    out.minute = static_cast<std::uint8_t>(mi);
    out.second = static_cast<std::uint8_t>(se);
  }
  return true;
}

// A length-prefixed text (at most 255 characters) at `offset` of the information block.
inline void put_info_text(unsigned char* info, std::size_t offset, std::string_view text) {
  const std::size_t n = text.size() > 255 ? 255 : text.size();
  info[offset] = static_cast<unsigned char>(n);
  std::memcpy(info + offset + 1, text.data(), n);
}
// Low byte first, as the program reads it.
inline void put_info_number(unsigned char* info, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) info[offset + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// Channels opened with another channel's link share its connection (a group of channels);
// the connection closes with the last of them. Connection has `channels`, Channel has
// `connection`.
template <typename Channel>
Channel* channel_of(std::uintptr_t* link) {
  return link == nullptr ? nullptr : reinterpret_cast<Channel*>(*link);
}

template <typename Connection, typename Channel>
int open_channel(std::uintptr_t* link, void* first_link) {
  auto* ch = new (std::nothrow) Channel;
  if (ch == nullptr) return Z5SQL_NO_MEMORY;
  Channel* first = first_link != nullptr ? channel_of<Channel>(static_cast<std::uintptr_t*>(first_link)) : nullptr;
  ch->connection = first != nullptr ? first->connection : new (std::nothrow) Connection;
  if (ch->connection == nullptr) {
    delete ch;
    return Z5SQL_NO_MEMORY;
  }
  ++ch->connection->channels;
  *link = reinterpret_cast<std::uintptr_t>(ch);
  return Z5SQL_OK;
}

// `close_connection` runs only when this was the connection's last channel.
template <typename Channel, typename CloseConnection>
int close_channel(std::uintptr_t* link, Channel* ch, CloseConnection close_connection) {
  auto& c = *ch->connection;
  if (--c.channels == 0) {
    close_connection(c);
    delete &c;
  }
  delete ch;
  *link = 0;
  return Z5SQL_OK;
}

// The library's part of the channel information block.
inline int write_info(void* argument, std::string_view library, std::uint32_t changes, int code, std::string_view message) {
  auto* info = static_cast<unsigned char*>(argument);
  if (info == nullptr) return Z5SQL_NOT_NOW;
  put_info_text(info, Z5SQL_INFO_LIBRARY_TEXT, library);
  put_info_number(info, Z5SQL_INFO_VALUE_A, changes);
  put_info_number(info, Z5SQL_INFO_VALUE_B, static_cast<std::uint32_t>(code));
  put_info_text(info, Z5SQL_INFO_HOST_MESSAGE, message);
  return Z5SQL_OK;
}

template <typename TypeName>
int write_type_name(void* argument, TypeName type_name) {
  auto* t = static_cast<z5sql_type_name*>(argument);
  if (t == nullptr) return Z5SQL_NOT_NOW;
  std::strncpy(t->name, type_name(*t), sizeof t->name - 1);
  t->name[sizeof t->name - 1] = 0;
  return Z5SQL_OK;
}

}  // namespace z5sqllink
