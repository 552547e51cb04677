/*
 * Checks row by row how the entry mode, the kind of field and its flags decide whether a control
 * is disabled, shown or greyed and which button role it has. A row of kCases is copied into a
 * FieldModeCase, passed to field_mode_outcome with the mode, and the outcome is compared with the
 * expected half of the row. Two smaller tests cover what the picture and edit controls ask of the
 * mode, and the mode the windows hand to the controls. That last mode is state kept outside the
 * tests, so the test that changes it resets it before and after.
 */
#include "shell/windows/field_modes.h"

#include <gtest/gtest.h>

namespace z5::windows {
namespace {

// The object kinds.
constexpr int kEntryField = 0;
constexpr int kCheckBox = 1;
constexpr int kRadioButton = 2;
constexpr int kPushButton = 3;
constexpr int kUserButton = 4;
constexpr int kListField = 5;
constexpr int kPictureField = 6;
constexpr std::uint8_t kStateDisabled = kFieldStateDisabled;

constexpr std::uint16_t kIn = kFlagShownEnteringData;
constexpr std::uint16_t kOut = kFlagShownInDisplay;
// Makes a button depend on has_record: in mode 0 a push button with kOut | kRec is disabled
// without a record and enabled with one.
constexpr std::uint16_t kRec = kFlagOnlyWithRecord;
// Trades greying for hiding. In mode 0 a disabled push button with kIn expects grey, but with kIn
// | kHide it expects neither shown nor grey. On a check box, which stays shown, it just takes the
// grey away.
constexpr std::uint16_t kHide = kFlagHideWhenUnavailable;
constexpr ButtonRole kNo = ButtonRole::kNone;
constexpr ButtonRole kOk = ButtonRole::kDefault;
constexpr ButtonRole kEsc = ButtonRole::kCancel;

struct ModeCase {
  // Filled from __LINE__ where the row is written, so a failure points at the row and not at the
  // loop that all rows share.
  int line;
  int mode;
  int kind;
  std::uint16_t flags;
  std::uint8_t state;
  // Leads to a role only where the button can be used: kDefaultButtonByte expects kOk in modes 1
  // and 2, but kNo in modes 0 and 3.
  int button_byte;
  bool has_record;
  // Matters in the prompted find rows: an entry field is enabled there when this is true and
  // disabled when it is false. kStateDisabled outweighs it.
  bool findable;
  // expected
  bool disabled;
  // False does not mean invisible by itself: a greyed push button expects shown false together
  // with grey true.
  bool shown;
  bool grey;
  ButtonRole role;
};

// One row per rule: mode x kind x the buttons' flag bits 11-14 x the main file's record.
const ModeCase kCases[] = {
    // display
    {__LINE__, 0, kEntryField, 0, 0, 0, false, false, true, true, false, kNo},
    {__LINE__, 0, kCheckBox, 0, 0, 0, false, false, true, true, true, kNo},
    {__LINE__, 0, kCheckBox, kHide, 0, 0, false, false, true, true, false, kNo},
    {__LINE__, 0, kRadioButton, 0, 0, 0, true, false, true, true, true, kNo},
    {__LINE__, 0, kPictureField, 0, kStateDisabled, 0, false, false, false, true, false, kNo},
    {__LINE__, 0, kListField, 0, 0, 0, false, false, false, true, false, kNo},
    {__LINE__, 0, kListField, 0, kStateDisabled, 0, false, false, true, true, false, kNo},
    {__LINE__, 0, kPushButton, 0, 0, kDefaultButtonByte, true, false, true, false, true, kNo},
    {__LINE__, 0, kPushButton, kHide, 0, kCancelButtonByte, true, false, false, false, false, kNo},
    {__LINE__, 0, kPushButton, kOut, 0, 0, false, false, false, true, false, kNo},
    {__LINE__, 0, kPushButton, kOut | kRec, 0, 0, false, false, true, false, true, kNo},
    {__LINE__, 0, kPushButton, kOut | kRec, 0, 0, true, false, false, true, false, kNo},
    {__LINE__, 0, kPushButton, kIn, 0, 0, true, false, true, false, true, kNo},
    {__LINE__, 0, kPushButton, kIn | kHide, 0, 0, true, false, false, false, false, kNo},
    {__LINE__, 0, kUserButton, kIn, 0, 0, true, false, true, false, false, kNo},
    {__LINE__, 0, kUserButton, kOut, 0, 0, true, false, false, true, false, kNo},
    // enter data
    {__LINE__, 1, kEntryField, 0, 0, 0, false, false, false, true, false, kNo},
    {__LINE__, 1, kEntryField, 0, kStateDisabled, 0, false, false, true, true, false, kNo},
    {__LINE__, 1, kCheckBox, 0, 0, 0, false, false, false, true, false, kNo},
    {__LINE__, 1, kRadioButton, kHide, kStateDisabled, 0, false, false, true, true, false, kNo},
    {__LINE__, 1, kPushButton, 0, 0, kDefaultButtonByte, false, false, false, true, false, kOk},
    {__LINE__, 1, kUserButton, kHide, kStateDisabled, kCancelButtonByte, false, false, false, true, false, kEsc},
    {__LINE__, 1, kPushButton, kIn, 0, 0, false, false, false, true, false, kNo},
    {__LINE__, 1, kPushButton, kIn | kRec, 0, 0, false, false, true, false, true, kNo},
    {__LINE__, 1, kPushButton, kIn | kRec | kHide, 0, 0, false, false, false, false, false, kNo},
    {__LINE__, 1, kPushButton, kOut, 0, 0, true, false, true, false, true, kNo},
    {__LINE__, 1, kUserButton, kOut, 0, 0, true, false, true, false, false, kNo},
    {__LINE__, 1, kUserButton, kIn | kRec, 0, 0, true, false, false, true, false, kNo},
    {__LINE__, 1, kListField, 0, 0, 0, false, false, false, true, false, kNo},
    {__LINE__, 1, kPictureField, 0, 0, 0, false, false, false, true, false, kNo},
    // prompted find
    {__LINE__, 2, kEntryField, 0, 0, 0, false, true, false, true, false, kNo},
    {__LINE__, 2, kEntryField, 0, 0, 0, false, false, true, true, false, kNo},
    {__LINE__, 2, kEntryField, 0, kStateDisabled, 0, false, true, true, true, false, kNo},
    {__LINE__, 2, kCheckBox, 0, 0, 0, false, true, false, true, false, kNo},
    {__LINE__, 2, kCheckBox, 0, 0, 0, false, false, true, true, true, kNo},
    {__LINE__, 2, kRadioButton, kHide, 0, 0, false, false, true, true, false, kNo},
    {__LINE__, 2, kPushButton, kIn | kOut, 0, kDefaultButtonByte, false, false, false, true, false, kOk},
    {__LINE__, 2, kPushButton, kIn | kOut, 0, 0, true, false, true, false, true, kNo},
    {__LINE__, 2, kPushButton, kIn | kOut | kHide, 0, 0, true, false, false, false, false, kNo},
    {__LINE__, 2, kUserButton, kIn | kOut, 0, 0, true, false, true, false, false, kNo},
    {__LINE__, 2, kListField, 0, 0, 0, true, true, true, true, false, kNo},
    {__LINE__, 2, kPictureField, 0, 0, 0, true, true, true, true, false, kNo},
    // import
    {__LINE__, 3, kEntryField, 0, 0, 0, false, false, false, true, false, kNo},
    {__LINE__, 3, kPictureField, 0, 0, 0, false, false, false, true, false, kNo},
    {__LINE__, 3, kCheckBox, 0, 0, 0, false, false, true, true, true, kNo},
    {__LINE__, 3, kListField, 0, 0, 0, false, false, true, true, false, kNo},
    {__LINE__, 3, kPushButton, kHide, 0, kDefaultButtonByte, false, false, true, true, false, kNo},
    {__LINE__, 3, kUserButton, 0, 0, 0, false, false, true, true, false, kNo},
};

TEST(FieldModesTest, EachModeEnablesShowsAndGreysByKindAndFlags) {
  for (const ModeCase& c : kCases) {
    // A new object for each row, so no input is carried over from the row before.
    FieldModeCase f;
    f.kind = c.kind;
    f.flags = c.flags;
    f.state = c.state;
    f.button_byte = c.button_byte;
    f.main_has_record = c.has_record;
    f.findable = c.findable;
    const FieldModeOutcome o = field_mode_outcome(c.mode, f);
    // EXPECT rather than ASSERT lets the loop go on, so one run reports every row and every answer
    // that differs.
    EXPECT_EQ(o.disabled, c.disabled) << "line " << c.line;
    EXPECT_EQ(o.shown, c.shown) << "line " << c.line;
    EXPECT_EQ(o.grey, c.grey) << "line " << c.line;
    EXPECT_EQ(o.role, c.role) << "line " << c.line;
    // This answer has no column because it follows from the kind and kHide alone. It is expected
    // whatever the mode, even for a button that is enabled and not grey at the moment.
    EXPECT_EQ(o.grey_style, is_button_kind(c.kind) && (c.flags & kHide) == 0) << "line " << c.line;
  }
}

// The picture control and the edit control ask different things of the mode: a picture takes
// input only while data is entered; an entry field takes typed text in every mode but display.
TEST(FieldModesTest, ThePictureCaretAndTheTextCursorFollowTheMode) {
  struct Case {
    int mode;
    bool caret;
    bool text_cursor;
  };
  // Modes 2 and 3 tell the two questions apart: the picture shows no caret there, while the edit
  // control still shows its text cursor.
  const Case cases[] = {{0, false, false}, {1, true, true}, {2, false, true}, {3, false, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(controls::picture_shows_caret(c.mode), c.caret) << c.mode;
    EXPECT_EQ(controls::edit_shows_text_cursor(c.mode), c.text_cursor) << c.mode;
  }
}

TEST(FieldModesTest, TheControlsSeeTheWindowsCurrentMode) {
  // The reset comes first because the mode outlives a single test; the next line relies on display
  // being the mode after a reset.
  reset_entry_mode_state();
  EXPECT_EQ(window_entry_mode_source().current_entry_mode(), controls::kDisplayMode);
  // Prompted find differs from the mode after a reset, so the second read cannot pass on a stale
  // value.
  set_current_entry_mode(controls::kPromptedFindMode);
  EXPECT_EQ(window_entry_mode_source().current_entry_mode(), controls::kPromptedFindMode);
  reset_entry_mode_state();
}

}  // namespace
}  // namespace z5::windows
