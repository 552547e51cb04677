/*
 * zelpa5_ext.h: the interface between Zelpa 5 and the libraries of external routines.
 *
 * Interface version 1 (ZELPA5_EXT_VERSION). A library may export
 *     int Z5_INTERFACE_VERSION(void) { return ZELPA5_EXT_VERSION; }
 * When it does and the number it returns is not the program's, the library is not used: no
 * routine of it is called and the procedure's flag becomes false.
 *
 * ---- Libraries and names ----
 *
 * A procedure names a routine as "LIBRARY/ROUTINE" (Call external routine, Load external
 * routine, Unload external routine, Load event handler). The name is upper-cased first, so a
 * library must export its routines under upper-case names ("TOTALORDER"). A name without
 * "/" means the library named last. The library is a shared object (".so") looked for without
 * regard to case, as "LIBRARY" and as "LIBRARY.so" ("ORDERS.DLL" also as "ORDERS.so"), only in
 * the application file's folder and in the whole paths [ZELPA5] routinefolders= of WIN.INI
 * lists, separated by ";". The current folder, PATH and LD_LIBRARY_PATH are never searched,
 * and a library part holding "\", ":" or a leading "." or "/" is refused.
 * A routine is known by its library and its name together.
 *
 * Build a library with the C compiler of the platform:
 *     cc -shared -fPIC -o orders.so orders.c
 *
 * ---- The two call forms ----
 *
 * A routine called by Call, Load or Unload external routine has the short form, z5_routine;
 * a routine installed by Load event handler has the long form, z5_event_handler. Both get:
 *   message       Z5_LOAD (loaded to stay, or installed as event handler), Z5_CALL (called,
 *                 or one window message offered to the event handler), Z5_UNLOAD (ended);
 *   routine_word  a word of the routine's own, kept by the program between the calls while
 *                 the routine stays loaded, set to 0 whenever it is loaded, installed or ended;
 *   main_window   the program's main window; top_child its front child window (0 none);
 *   instance      the program's instance (an opaque number);
 *   callback      the callback entry (below), valid during the call only.
 * A routine that is not loaded to stay (Call external routine alone) is loaded, called once
 * with Z5_CALL and its library freed again at once: keep nothing in the library's memory.
 *
 * The event handler gets a message block (z5_message_block) and the place of the window
 * procedure's result. For a window message (Z5_CALL) it may change the block's window,
 * message and parameters, which the program then handles instead; returning a value with bit
 * 0 set consumes the message: the program does not handle it and answers *result. For
 * Z5_LOAD and Z5_UNLOAD the block is all zeros. The handler sees every message taken from the
 * queue (by the program's message filter) and every message to the program's own windows
 * (by their window procedures), so a message taken from the queue for such a window is
 * offered twice, once at each place.
 *
 * ---- Text and byte conventions ----
 *
 * Texts are bytes of the Windows-1252 character set. A "length-prefixed" text is one length
 * byte followed by that many characters. Numbers are C doubles.
 *
 * ---- The callback entry ----
 *
 *     z5_word callback(w1, w2, w3, w4, w5, w6, w7, number)
 *
 * Seven argument words and the callback's number. Every word is pointer-sized: a pointer is
 * one word. In the table below a pointer takes the first of the two positions given for it
 * (for example "w4:w5 destination" means the pointer is w4; pass 0 for w5). Unused words
 * should be 0. A field reference is file * 256 + field (files 100 and up are the variables);
 * reference 0 is the program's working value itself. Results marked "-" mean nothing.
 *
 *  0 Z5_FIELD_REFERENCE  w1 length-prefixed field name -> reference, 0 when unknown (the
 *                        name is cut to 15 characters and upper-cased)
 *  2 Z5_GET_FIELD        w1 reference, w2 kind, w3 buffer size, w4 destination -> -
 *  3 Z5_GET_NUMBER       w1 reference, w2 destination double -> -
 *  4 Z5_SET_FIELD        w1 reference, w2 kind, w3 source -> -
 *  5 Z5_SET_NUMBER       w1 reference, w2 source double -> -
 *  6 Z5_GET_LIST         w1 list (0 current, 1-8), w2 line (0 current), w3 column
 *                        reference, w4 kind, w5 buffer size, w6 destination -> -
 *  7 Z5_GET_LIST_NUMBER  w1 list, w2 line, w3 column reference, w4 destination double -> -
 *  8 Z5_SET_LIST         w1 list, w2 line, w3 column reference, w4 kind, w5 source -> -
 *  9 Z5_SET_LIST_NUMBER  w1 list, w2 line, w3 column reference, w4 source double -> -
 * 10 Z5_GET_FLAG         -> the procedure flag (1 or 0)
 * 11 Z5_FIND             w1 0 Find first, 1 Find last, 2 Find, 3 Single file find, 4 Next,
 *                        5 Previous; w2 the command's parameter (a field reference for
 *                        Find); w3, w4 options 1 and 2 -> flag (0 for another selector)
 * 12 Z5_EDIT             w1 0 Edit, 1 Insert, 2 Insert with current values -> flag
 * 13 Z5_UPDATE_FILES     -> flag
 * 14 Z5_DELETE           -> flag
 * 15 Z5_CLEAR_FILES      w1 length-prefixed file name (empty: the main file) -> -
 * 16 Z5_SET_MAIN_FILE    w1 length-prefixed file name -> -
 * 17 Z5_DEFINE_LIST      w1 list, w2 length-prefixed list of field names -> -
 * 18 Z5_LIST_LINE        w1 0 Clear list, 1 Add line, 2 Insert line, 3 Delete line, 4 Clear
 *                        line, 5 Replace line, 6 Set final line number; w2 list; w3 line
 *                        -> flag
 * 19 Z5_CALL_PROCEDURE   w1 length-prefixed procedure name (it runs after the routine) -> -
 * 20 Z5_OK_MESSAGE       w1 0 Ok, 1 Yes/No, 2 No/Yes; w2-w4 options 1-3; w5 length-prefixed
 *                        text -> flag (Yes)
 * 21 Z5_WORKING_MESSAGE  w1-w4 options 1-4, w5 length-prefixed text -> -
 * 22 Z5_SHOW_COUNT       w1 signed increment of the working message's count -> -
 * 23 Z5_CLOSE_WORKING    -> -
 * 24 Z5_REDRAW           w1 option 1 -> -
 * 25 Z5_REQUEST_FINISH   -> -   the event handler is removed when this routine call returns
 * 26 Z5_CHECK_BREAK      -> 1 when the user interrupted (the procedures' cancel test)
 * 27 Z5_TEST_BREAK       -> 1 when the user interrupted (plain test)
 * Number 1 and numbers above 27 do nothing and return 0. Texts handed to commands 15-21 are
 * compiled as the procedure language's bracket texts ("Total [#1]"); one that does not
 * compile runs as an empty text. A command that fails reports its error as in a procedure.
 *
 * Value kinds of callbacks 2, 4, 6 and 8 (Z5_KIND_*):
 *  0 a double (8 bytes);
 *  1 a length-prefixed text of at most 255 characters;
 *  2 a NUL-terminated text;
 *  3 a 16-bit length (native byte order) followed by the characters;
 *  4 getting only: the 16-bit length of the whole text; setting: nothing is stored;
 *  5 a date: three 16-bit words year, month, day;
 *  6 a time: two bytes hour (0-23), minute (0-59).
 * When getting a text, the buffer size (w3, or w5 for lists) is the size of the whole
 * destination in bytes, its length byte, length word or NUL included: nothing is ever
 * written past it, and the text is cut to fit. A buffer size of 0 writes nothing.
 * Setting texts: at most 32000 characters are taken.
 * With reference 0, a getting kind of 0 or below reads the working value as it stands
 * (kind -1 as kind 1); a positive kind reads an empty value.
 * Lists: column reference #L (100 * 256 + 102) is the list's current line, #LM (+103) its
 * maximum line count, #LN (+104) its number of lines (getting only).
 *
 * ---- Errors inside a callback ----
 *
 * A fatal error of the program raised while a callback runs never unwinds through the
 * library: the callback returns 0 at once, every further callback of the same routine call
 * returns 0 at once without doing anything, and the program's fatal path goes on when the
 * routine returns. A routine should return soon after a callback has failed; it cannot tell
 * the failure apart from a 0 result, so it may ask Z5_GET_FLAG.
 */
#ifndef ZELPA5_EXT_H
#define ZELPA5_EXT_H

#include <stdint.h>

#define ZELPA5_EXT_VERSION 1

#ifdef __cplusplus
extern "C" {
#endif

/* One argument word of the callback entry: an integer or a pointer. */
typedef intptr_t z5_word;

typedef z5_word (*z5_callback)(z5_word w1, z5_word w2, z5_word w3, z5_word w4, z5_word w5, z5_word w6,
                               z5_word w7, int number);

/* The message the event handler is offered. */
typedef struct z5_message_block {
  uint16_t window;    /* the window the message is for (0 none) */
  uint16_t message;   /* the message number, Windows 3.0 numbering (Z5_WM_*) */
  uint16_t wparam;    /* the word parameter */
  uint16_t unused_a;  /* 0 */
  intptr_t lparam;    /* the long parameter: two 16-bit halves, low word in bits 0-15 */
  uint16_t unused_b[2]; /* 0 */
  uint32_t unused_c;  /* 0 */
} z5_message_block;

typedef void (*z5_routine)(int message, uintptr_t* routine_word, uint16_t main_window, uint16_t top_child,
                           uintptr_t instance, z5_callback callback);
typedef int (*z5_event_handler)(z5_message_block* block, intptr_t* result, int message, uintptr_t* routine_word,
                                uint16_t main_window, uint16_t top_child, uintptr_t instance, z5_callback callback);

/* Routine messages. */
enum { Z5_LOAD = 0, Z5_CALL = 1, Z5_UNLOAD = 2 };

/* Bit 0 of an event handler's result: the message is consumed. */
#define Z5_CONSUMED 1

/* Value kinds. */
enum {
  Z5_KIND_NUMBER = 0,
  Z5_KIND_LENGTH_PREFIXED = 1,
  Z5_KIND_NUL_TERMINATED = 2,
  Z5_KIND_LENGTH_WORD = 3,
  Z5_KIND_LENGTH_ONLY = 4,
  Z5_KIND_DATE = 5,
  Z5_KIND_TIME = 6
};

/* Callback numbers. */
enum {
  Z5_FIELD_REFERENCE = 0,
  Z5_GET_FIELD = 2,
  Z5_GET_NUMBER = 3,
  Z5_SET_FIELD = 4,
  Z5_SET_NUMBER = 5,
  Z5_GET_LIST = 6,
  Z5_GET_LIST_NUMBER = 7,
  Z5_SET_LIST = 8,
  Z5_SET_LIST_NUMBER = 9,
  Z5_GET_FLAG = 10,
  Z5_FIND = 11,
  Z5_EDIT = 12,
  Z5_UPDATE_FILES = 13,
  Z5_DELETE = 14,
  Z5_CLEAR_FILES = 15,
  Z5_SET_MAIN_FILE = 16,
  Z5_DEFINE_LIST = 17,
  Z5_LIST_LINE = 18,
  Z5_CALL_PROCEDURE = 19,
  Z5_OK_MESSAGE = 20,
  Z5_WORKING_MESSAGE = 21,
  Z5_SHOW_COUNT = 22,
  Z5_CLOSE_WORKING = 23,
  Z5_REDRAW = 24,
  Z5_REQUEST_FINISH = 25,
  Z5_CHECK_BREAK = 26,
  Z5_TEST_BREAK = 27
};

/* The list's own numbers as column references. */
#define Z5_REF_LIST_LINE (100 * 256 + 102)
#define Z5_REF_LIST_MAXIMUM (100 * 256 + 103)
#define Z5_REF_LIST_COUNT (100 * 256 + 104)

/*
 * Window messages an event handler sees most, with their parameters:
 *   Z5_WM_KEYDOWN, Z5_WM_KEYUP, Z5_WM_SYSKEYDOWN, Z5_WM_SYSKEYUP: wparam the virtual-key code
 *     (Windows numbering: 0x0D Enter, 0x1B Escape, 0x41-0x5A letters); lparam bits 0-15 the
 *     repeat count, 16-23 the scan code, bit 29 Alt held, bit 30 the key was down, bit 31
 *     the key is being released.
 *   Z5_WM_CHAR, Z5_WM_SYSCHAR: wparam the character (Windows-1252); lparam as for the key.
 *   Z5_WM_COMMAND: wparam the menu item's or control's id; lparam low word the control's
 *     window (0 for a menu), high word the control's notification code.
 *   Z5_WM_MOUSEMOVE and the button messages: wparam the keys and buttons held (1 left
 *     button, 2 right button, 4 Shift, 8 Control, 16 middle button); lparam low word x, high
 *     word y, in the window's client coordinates.
 *   Z5_WM_TIMER: wparam the timer's id.
 * Messages from Z5_WM_USER up are the program's and its controls' own.
 */
#define Z5_WM_CREATE 0x0001
#define Z5_WM_DESTROY 0x0002
#define Z5_WM_MOVE 0x0003
#define Z5_WM_SIZE 0x0005
#define Z5_WM_ACTIVATE 0x0006
#define Z5_WM_SETFOCUS 0x0007
#define Z5_WM_KILLFOCUS 0x0008
#define Z5_WM_PAINT 0x000F
#define Z5_WM_CLOSE 0x0010
#define Z5_WM_KEYDOWN 0x0100
#define Z5_WM_KEYUP 0x0101
#define Z5_WM_CHAR 0x0102
#define Z5_WM_SYSKEYDOWN 0x0104
#define Z5_WM_SYSKEYUP 0x0105
#define Z5_WM_SYSCHAR 0x0106
#define Z5_WM_COMMAND 0x0111
#define Z5_WM_TIMER 0x0113
#define Z5_WM_MOUSEMOVE 0x0200
#define Z5_WM_LBUTTONDOWN 0x0201
#define Z5_WM_LBUTTONUP 0x0202
#define Z5_WM_LBUTTONDBLCLK 0x0203
#define Z5_WM_RBUTTONDOWN 0x0204
#define Z5_WM_RBUTTONUP 0x0205
#define Z5_WM_USER 0x0400

#ifdef __cplusplus
}
#endif

#endif /* ZELPA5_EXT_H */
