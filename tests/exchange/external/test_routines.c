/*
 * Routines the external-routine tests load through the program: each reaches the program only
 * through the callback entry and leaves what it saw in variables the tests read.
 */
#include <string.h>

#include "zelpa5_ext.h"

#define EXPORT __attribute__((visibility("default")))
#define VARIABLE(n) (100 * 256 + (n))
#define STRING_VARIABLE(n) (100 * 256 + 63 + (n))

static z5_callback cb;

static z5_word ref(const char* name) {
  unsigned char buffer[64];
  size_t n = strlen(name);
  buffer[0] = (unsigned char)n;
  memcpy(buffer + 1, name, n);
  return cb((z5_word)buffer, 0, 0, 0, 0, 0, 0, Z5_FIELD_REFERENCE);
}

static void set_number(z5_word reference, double value) {
  cb(reference, (z5_word)&value, 0, 0, 0, 0, 0, Z5_SET_NUMBER);
}

static double get_number(z5_word reference) {
  double value = -1;
  cb(reference, (z5_word)&value, 0, 0, 0, 0, 0, Z5_GET_NUMBER);
  return value;
}

static const unsigned char* prefixed(unsigned char* buffer, const char* text) {
  size_t n = strlen(text);
  buffer[0] = (unsigned char)n;
  memcpy(buffer + 1, text, n);
  return buffer;
}

#define SHORT_FORM(name)                                                                                     \
  EXPORT void name(int message, uintptr_t* word, uint16_t main_window, uint16_t top_child, uintptr_t instance, \
                   z5_callback callback)

/* The same name as the example library's routine, in another library. */
SHORT_FORM(TOTALORDER) {
  (void)word; (void)main_window; (void)top_child; (void)instance;
  cb = callback;
  if (message == Z5_CALL) set_number(VARIABLE(4), 4242);
}

/* Every message it gets and its routine word: #16 gathers the messages (one digit each,
   message + 1), #17 the routine word it sees, which it counts up at every call. #18 the
   main window was given. */
SHORT_FORM(LIFECYCLE) {
  (void)top_child; (void)instance;
  cb = callback;
  set_number(VARIABLE(16), get_number(VARIABLE(16)) * 10 + message + 1);
  if (message == Z5_CALL) ++*word;
  set_number(VARIABLE(17), (double)*word);
  set_number(VARIABLE(18), main_window != 0);
}

/* Texts out of NAME (12 characters) in every kind, into buffers with a guard after the size
   given; values of every kind into CITY, #9, DAY and AT and back. */
SHORT_FORM(VALUES) {
  (void)word; (void)main_window; (void)top_child; (void)instance;
  cb = callback;
  if (message != Z5_CALL) return;
  const z5_word name = ref("name"); /* upper-cased by the program */
  unsigned char buffer[32];

  memset(buffer, 0x55, sizeof buffer);
  cb(name, Z5_KIND_NUL_TERMINATED, 10, (z5_word)buffer, 0, 0, 0, Z5_GET_FIELD);
  set_number(VARIABLE(5), buffer[9] == 0 && buffer[10] == 0x55 && memcmp(buffer, "ABCDEFGHI", 9) == 0);

  memset(buffer, 0x55, sizeof buffer);
  cb(name, Z5_KIND_LENGTH_PREFIXED, 5, (z5_word)buffer, 0, 0, 0, Z5_GET_FIELD);
  set_number(VARIABLE(6), buffer[5] == 0x55 && memcmp(buffer + 1, "ABCD", 4) == 0 ? buffer[0] : -1);

  memset(buffer, 0x55, sizeof buffer);
  cb(name, Z5_KIND_LENGTH_WORD, 6, (z5_word)buffer, 0, 0, 0, Z5_GET_FIELD);
  uint16_t n = 0;
  memcpy(&n, buffer, 2);
  set_number(VARIABLE(7), buffer[6] == 0x55 && memcmp(buffer + 2, "ABCD", 4) == 0 ? n : -1);

  memset(buffer, 0x55, sizeof buffer);
  cb(name, Z5_KIND_LENGTH_ONLY, 2, (z5_word)buffer, 0, 0, 0, Z5_GET_FIELD);
  memcpy(&n, buffer, 2);
  set_number(VARIABLE(8), buffer[2] == 0x55 ? n : -1);

  memset(buffer, 0x55, sizeof buffer);
  cb(name, Z5_KIND_NUL_TERMINATED, 0, (z5_word)buffer, 0, 0, 0, Z5_GET_FIELD);
  set_number(VARIABLE(19), buffer[0] == 0x55);

  cb(ref("CITY"), Z5_KIND_LENGTH_PREFIXED, (z5_word)prefixed(buffer, "Rome"), 0, 0, 0, 0, Z5_SET_FIELD);
  cb(ref("NAME"), Z5_KIND_LENGTH_ONLY, (z5_word)"\x01x", 0, 0, 0, 0, Z5_SET_FIELD);
  set_number(VARIABLE(9), 3.25);
  uint16_t date[3] = {2026, 12, 27};
  cb(ref("DAY"), Z5_KIND_DATE, (z5_word)date, 0, 0, 0, 0, Z5_SET_FIELD);
  unsigned char time[2] = {13, 45};
  cb(ref("AT"), Z5_KIND_TIME, (z5_word)time, 0, 0, 0, 0, Z5_SET_FIELD);
  memset(date, 0, sizeof date);
  memset(time, 0, sizeof time);
  cb(ref("DAY"), Z5_KIND_DATE, 6, (z5_word)date, 0, 0, 0, Z5_GET_FIELD);
  cb(ref("AT"), Z5_KIND_TIME, 2, (z5_word)time, 0, 0, 0, Z5_GET_FIELD);
  set_number(VARIABLE(10), date[0] * 10000.0 + date[1] * 100 + date[2]);
  set_number(VARIABLE(11), time[0] * 100 + time[1]);
  set_number(VARIABLE(12), ref("NOSUCHFIELD") == 0 && cb(0, 0, 0, 0, 0, 0, 0, 1) == 0 && cb(0, 0, 0, 0, 0, 0, 0, 28) == 0);
}

/* List 2: its count, a cell, its current line set, a line deleted, a column it lacks. */
SHORT_FORM(LISTS) {
  (void)word; (void)main_window; (void)top_child; (void)instance;
  cb = callback;
  if (message != Z5_CALL) return;
  double count = 0;
  cb(2, 0, Z5_REF_LIST_COUNT, (z5_word)&count, 0, 0, 0, Z5_GET_LIST_NUMBER);
  set_number(VARIABLE(13), count);
  unsigned char buffer[40];
  cb(2, 2, ref("NAME"), Z5_KIND_LENGTH_PREFIXED, sizeof buffer, (z5_word)buffer, 0, Z5_GET_LIST);
  cb(STRING_VARIABLE(2), Z5_KIND_LENGTH_PREFIXED, (z5_word)buffer, 0, 0, 0, 0, Z5_SET_FIELD);
  memset(buffer, 0x55, sizeof buffer);
  cb(2, 1, ref("CITY"), Z5_KIND_LENGTH_PREFIXED, sizeof buffer, (z5_word)buffer, 0, Z5_GET_LIST);
  set_number(VARIABLE(20), buffer[0]); /* not a column: an empty text */
  double three = 3;
  cb(2, 0, Z5_REF_LIST_LINE, (z5_word)&three, 0, 0, 0, Z5_SET_LIST_NUMBER);
  double pieces = 7;
  cb(2, 3, ref("PIECES"), (z5_word)&pieces, 0, 0, 0, Z5_SET_LIST_NUMBER);
  set_number(VARIABLE(21), cb(3, 2, 1, 0, 0, 0, 0, Z5_LIST_LINE)); /* delete line 1 of list 2 */
  cb(2, 0, Z5_REF_LIST_COUNT, (z5_word)&count, 0, 0, 0, Z5_GET_LIST_NUMBER);
  set_number(VARIABLE(14), count);
}

/* Commands: an Ok message with a bracket text, the flag, a Find that fails and one that does. */
SHORT_FORM(COMMANDS) {
  (void)word; (void)main_window; (void)top_child; (void)instance;
  cb = callback;
  if (message != Z5_CALL) return;
  unsigned char buffer[64];
  cb(0, 0, 0, 0, (z5_word)prefixed(buffer, "Hello [#1]"), 0, 0, Z5_OK_MESSAGE);
  set_number(VARIABLE(22), cb(6, 0, 0, 0, 0, 0, 0, Z5_FIND) == 0);
  set_number(VARIABLE(23), cb(0, ref("NAME"), 0, 0, 0, 0, 0, Z5_FIND));
  set_number(VARIABLE(24), cb(0, 0, 0, 0, 0, 0, 0, Z5_GET_FLAG));
  cb(0, 0, 0, 0, 0, 0, 0, Z5_REQUEST_FINISH);
}

/* An event handler whose callbacks fail on F11: it sets list 1's final line number to -1 (a
   procedure error inside the handler, so the fatal path), then tries to set #25.
   #26 counts the keys it saw, in its routine word. */
EXPORT int FAILING(z5_message_block* block, intptr_t* result, int message, uintptr_t* word, uint16_t main_window,
                   uint16_t top_child, uintptr_t instance, z5_callback callback) {
  (void)result; (void)main_window; (void)top_child; (void)instance;
  cb = callback;
  if (message != Z5_CALL || block->message != Z5_WM_KEYDOWN) return 0;
  ++*word;
  set_number(VARIABLE(26), (double)*word);
  if (block->wparam == 0x7A) { /* F11 */
    cb(6, 1, -1, 0, 0, 0, 0, Z5_LIST_LINE);
    set_number(VARIABLE(25), 1);
  }
  return 0;
}

EXPORT int Z5_INTERFACE_VERSION(void) { return ZELPA5_EXT_VERSION; }
