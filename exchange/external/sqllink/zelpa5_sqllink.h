/* The interface between Zelpa 5 and an SQL link library, version 1.
 *
 * A link library is a shared object that exports two functions:
 *
 *   int zelpa5_sqllink_version(void);   returns Z5SQL_INTERFACE_VERSION it was built with
 *   int sqlmain(int operation, uintptr_t *link, void *argument, uint32_t value);
 *
 * The program calls sqlmain for one channel at a time, on the program's one thread, and
 * waits for it to return. `link` points at the channel's library link: a word that belongs to
 * the library, 0 when the channel is opened. The library sets it at Z5SQL_OPEN (usually to
 * the address of its own record of the channel) and reads it at every later operation.
 * `argument` and `value` carry what each operation below says; unused ones are NULL and 0.
 *
 * Results: 0 or more is success. A negative result is an error the program passes on to the
 * procedure: -1 to -100 make the procedure's flag false without a message; a result below
 * -100 is shown as the program's message number -result. The library writes the host's own
 * message where Z5SQL_INFO reads it (the text at Z5SQL_INFO_HOST_MESSAGE), so procedures can
 * show it.
 *
 * Texts cross in the program's character set, Windows-1252; the library converts them for
 * its host. Numbers, dates and times cross in binary (never as text in the user's country
 * format).
 *
 * Statement texts hold the marker "[][]" wherever a bind value stands; the statement gives
 * the offset of each marker, and the library replaces exactly those (a "[][]" inside a
 * quoted literal of the SQL is not a marker) by its host's parameter, and binds the values
 * as parameters. The values are never pasted into the SQL.
 */
#ifndef ZELPA5_SQLLINK_H
#define ZELPA5_SQLLINK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define Z5SQL_INTERFACE_VERSION 1

enum z5sql_operation {
  Z5SQL_OPEN = 0,         /* argument: NULL for the first channel of a connection, else a
                             pointer to the library link of the group's first channel */
  Z5SQL_LOGON = 1,        /* argument: struct z5sql_logon * */
  Z5SQL_BEGIN_TEXT = 2,   /* before the first statement of a command text */
  Z5SQL_EXECUTE = 3,      /* argument: const struct z5sql_statement * */
  Z5SQL_END_TEXT = 4,     /* after the last statement */
  Z5SQL_FETCH = 5,        /* argument: const struct z5sql_receiver *; one row */
  Z5SQL_LOGOFF = 6,
  Z5SQL_CLOSE = 7,        /* the channel; the library link is cleared by the program after */
  Z5SQL_RESET = 8,        /* drops the pending statement and its rows */
  Z5SQL_INFO = 9,         /* argument: unsigned char[Z5SQL_INFO_SIZE], zeroed */
  Z5SQL_COMMIT = 10,
  Z5SQL_ROLLBACK = 11,
  Z5SQL_TABLES = 12,      /* the host's tables become the rows to fetch: one column, the name */
  Z5SQL_COLUMNS = 13,     /* argument: const char * table name; the columns become rows of 7
                             columns: name, type name, length, decimals, (ignored), "INDEXED"
                             or "", description */
  Z5SQL_TYPE_NAME = 14,   /* argument: struct z5sql_type_name * */
  Z5SQL_AUTOCOMMIT = 15   /* value: 1 on, 0 off */
};

enum z5sql_result {
  Z5SQL_OK = 0,
  Z5SQL_NOT_NOW = -1,      /* not possible now (not logged on, nothing pending) */
  Z5SQL_INTERRUPTED = -2,  /* the user interrupted */
  Z5SQL_NO_MEMORY = -3,
  Z5SQL_NO_MORE_ROWS = -4,
  Z5SQL_LIST_FULL = -5,
  Z5SQL_HOST_ERROR = -10   /* the host refused; its message is in the channel information */
};

/* A date and time, 8 bytes: century (year / 100), year within the century, month (0: no
 * date), day, hour + 1 (0: no time), minute, second, 0. */
struct z5sql_datetime {
  uint8_t century;
  uint8_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour_plus_one;
  uint8_t minute;
  uint8_t second;
  uint8_t reserved;
};

/* The kinds of bind values. */
enum z5sql_bind_kind {
  Z5SQL_BIND_TEXT = 0,     /* data: the characters, then a NUL not counted in length */
  Z5SQL_BIND_NUMBER = 1,   /* data: a double */
  Z5SQL_BIND_BOOLEAN = 2,  /* data: uint16_t, 1 no, 2 yes */
  Z5SQL_BIND_DATE = 3,     /* data: struct z5sql_datetime */
  Z5SQL_BIND_TIME = 6,     /* data: struct z5sql_datetime */
  Z5SQL_BIND_PICTURE = 14  /* data: the picture's bytes */
};

struct z5sql_bind {
  const struct z5sql_bind *next; /* NULL for the last */
  int16_t kind;
  int16_t decimals;              /* the field's places (24 floating) */
  uint32_t length;               /* bytes of data */
  uint8_t empty;                 /* 1: the field is empty (an empty date, time or Boolean):
                                    the host's NULL */
  const unsigned char *data;
};

struct z5sql_statement {
  const char *text;              /* NUL-terminated */
  uint32_t length;
  const struct z5sql_bind *binds; /* NULL when none */
  uint32_t bind_count;
  const uint32_t *marker_offsets; /* bind_count offsets into text, ascending */
};

/* Passed with Z5SQL_LOGON. break_requested may be called while the library waits for its
 * host, from the log-on until the log-off: it returns 1 when the user asked to interrupt. */
struct z5sql_logon {
  const char *host;
  const char *user;
  const char *password;
  int (*break_requested)(void);
};

/* The kinds of values passed back. */
enum z5sql_value_kind {
  Z5SQL_VALUE_TEXT = 0,        /* characters; trailing blanks are dropped by the program */
  Z5SQL_VALUE_RAW = 1001,      /* bytes kept as they are (pictures, blobs) */
  Z5SQL_VALUE_DATETIME = 1002, /* struct z5sql_datetime */
  Z5SQL_VALUE_NUMBER = 1003,   /* a double */
  Z5SQL_VALUE_NULL = 1004      /* the host's NULL: the empty value */
};

/* Passed with Z5SQL_FETCH. The library calls pass_value once for each column of the row,
 * columns counted from 1, before it returns; a negative result asks it to stop. */
struct z5sql_receiver {
  int (*pass_value)(void *context, int column, const void *data, uint32_t length, int kind);
  void *context;
};

/* Passed with Z5SQL_TYPE_NAME: the host's name of a column type for a field (kinds as the
 * bind kinds, and 5 national text, 4 sequence), written NUL-terminated into name. */
struct z5sql_type_name {
  int16_t kind;
  int16_t decimals;
  uint32_t length;
  char name[256];
};

/* The channel information block of Z5SQL_INFO. Texts are a length byte then the characters. */
#define Z5SQL_INFO_SIZE 1038
#define Z5SQL_INFO_CHANNEL_NAME 0    /* written by the program */
#define Z5SQL_INFO_LIBRARY_TEXT 256  /* the library: its name and version */
#define Z5SQL_INFO_GROUP_NAME 512    /* written by the program */
#define Z5SQL_INFO_STATE 768         /* 16 bits, the library's */
#define Z5SQL_INFO_ROW_COUNT 770     /* 32 bits, written by the program */
#define Z5SQL_INFO_VALUE_A 774       /* 32 bits, the library's: rows changed by the last statement */
#define Z5SQL_INFO_VALUE_B 778       /* 32 bits, the library's: the host's last error code */
#define Z5SQL_INFO_HOST_MESSAGE 782  /* the host's last message */

typedef int (*z5sql_main_entry)(int operation, uintptr_t *link, void *argument, uint32_t value);
typedef int (*z5sql_version_entry)(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELPA5_SQLLINK_H */
