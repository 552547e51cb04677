/*
 * An example library of external routines for Zelpa 5 (interface: zelpa5_ext.h).
 *
 * TOTALORDER, called by "Call external routine ZORDERS/TOTALORDER": adds up the AMOUNT
 * column of the order lines in list 1 and puts the sum into the field TOTAL, the number of
 * lines into #2 and a line of text into #S1. Everything goes through the callbacks.
 *
 * COUNTKEYS, installed by "Load event handler ZORDERS/COUNTKEYS": counts the key-down
 * messages the program is offered while it is installed, in its routine word, and writes
 * the count into #3 at every key. It consumes nothing, except the F12 key, which it
 * swallows (the program never sees it).
 *
 * Build on its own with:  cc -shared -fPIC -o zorders.so orders.c
 */
#include <stdio.h>
#include <string.h>

#include "zelpa5_ext.h"

#define EXPORT __attribute__((visibility("default")))

/* A length-prefixed copy of a C string. */
static const unsigned char* name_of(unsigned char* buffer, const char* text) {
  size_t n = strlen(text);
  if (n > 255) n = 255;
  buffer[0] = (unsigned char)n;
  memcpy(buffer + 1, text, n);
  return buffer;
}

static z5_word reference(z5_callback callback, const char* name) {
  unsigned char buffer[256];
  return callback((z5_word)name_of(buffer, name), 0, 0, 0, 0, 0, 0, Z5_FIELD_REFERENCE);
}

static const z5_word kNumberVariable = 100 * 256; /* #n is 100 * 256 + n */
static const z5_word kStringVariable1 = 100 * 256 + 64;

EXPORT int Z5_INTERFACE_VERSION(void) { return ZELPA5_EXT_VERSION; }

EXPORT void TOTALORDER(int message, uintptr_t* routine_word, uint16_t main_window, uint16_t top_child,
                       uintptr_t instance, z5_callback callback) {
  (void)routine_word;
  (void)main_window;
  (void)top_child;
  (void)instance;
  if (message != Z5_CALL) return;
  const z5_word amount = reference(callback, "AMOUNT");
  const z5_word total = reference(callback, "TOTAL");
  if (amount == 0 || total == 0) return;
  double lines = 0;
  callback(1, 0, Z5_REF_LIST_COUNT, (z5_word)&lines, 0, 0, 0, Z5_GET_LIST_NUMBER);
  double sum = 0;
  for (int line = 1; line <= (int)lines; ++line) {
    double value = 0;
    callback(1, line, amount, (z5_word)&value, 0, 0, 0, Z5_GET_LIST_NUMBER);
    sum += value;
  }
  callback(total, (z5_word)&sum, 0, 0, 0, 0, 0, Z5_SET_NUMBER);
  callback(kNumberVariable + 2, (z5_word)&lines, 0, 0, 0, 0, 0, Z5_SET_NUMBER);
  char text[80];
  snprintf(text, sizeof text, "%d lines", (int)lines);
  callback(kStringVariable1, Z5_KIND_NUL_TERMINATED, (z5_word)text, 0, 0, 0, 0, Z5_SET_FIELD);
}

EXPORT int COUNTKEYS(z5_message_block* block, intptr_t* result, int message, uintptr_t* routine_word,
                     uint16_t main_window, uint16_t top_child, uintptr_t instance, z5_callback callback) {
  (void)main_window;
  (void)top_child;
  (void)instance;
  if (message != Z5_CALL || block->message != Z5_WM_KEYDOWN) return 0;
  if (block->wparam == 0x7B) { /* F12 */
    *result = 0;
    return Z5_CONSUMED;
  }
  ++*routine_word;
  double count = (double)*routine_word;
  callback(kNumberVariable + 3, (z5_word)&count, 0, 0, 0, 0, 0, Z5_SET_NUMBER);
  return 0;
}
