// Report fields, records and totals: an object's value by its attributes, the text objects'
// bracket parts, the sections a record brings (sort-field breaks with their subtotals, the
// subtotal heading, the record section) and the end of the report.
#include <algorithm>
#include <cmath>

#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "core/datafile/index_keys.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "lang/calc/bracket_text.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/working_value.h"
#include "resources/text_names.h"
#include "reports/page_buffer.h"
#include "reports/report_run.h"
#include "reports/screen_report.h"

namespace z5::reports {

namespace {

// Limits an object's own text before its brackets are expanded; a longer field value is also never
// looked up in the text's translations.
constexpr std::size_t kMaxObjectText = 240;
// Sort values are cut to this length before they are compared, so two values differing only after
// character 70 fall in the same group.
constexpr std::size_t kMaxSortValue = 70;
// File numbers from here up are left out of the find through an index, and all count as this one
// when matched with a sort field.
constexpr int kSpecialFile = 100;
constexpr int kRecordCounter = 62;  // #R

bool numeric_type(int type) { return type == 1 || type == 9 || type == 10 || type == 12; }

// The field read as text into `out`, zero shown empty when asked; its field type.
int read_field_text(int file, int field, bool zero_empty, std::string& out) {
  calc::WorkingValue& wv = calc::working_value();
  // The flag lives in the shared WorkingValue, so it is set for this one read and taken back
  // before anything else uses it.
  wv.descriptor.zero_shows_empty = zero_empty ? 1 : 0;
  calc::field_value(calc::kAsText, file, field);
  wv.descriptor.zero_shows_empty = 0;
  out = wv.text.size() > calc::kMaxShortText ? wv.text.substr(0, calc::kMaxShortText) : wv.text;
  return wv.descriptor.type;
}

// Text is empty when it has no characters, a number when it is zero as shown. Without a field the
// text itself is parsed, and text that is no number counts as empty. Otherwise the field is read
// again, which overwrites the WorkingValue.
bool value_is_empty(int type, const std::string& text, int file, int field) {
  if (!numeric_type(type)) return text.empty();
  if (field == 0) {
    double v = 0;
    int places = 0;
    return !support::text_to_number(text, v, places) || v == 0;
  }
  calc::field_value(calc::kAsNumber, file, field);
  const calc::WorkingValue& wv = calc::working_value();
  // Rounds to the field's decimals: with 2 decimals 0.004 becomes 0.4 and rounds to 0, empty,
  // while 0.006 becomes 0.6 and rounds to 1.
  const double scale = std::pow(10.0, std::min<int>(wv.descriptor.decimals, 15));
  return std::llround(wv.real * scale) == 0;
}

// "Shown like 1,234.5": the thousands character every three digits left of the decimal one.
void insert_thousands(std::string& text) {
  std::size_t at = text.find(support::decimal_character());
  if (at == std::string::npos) at = text.size();
  // The limit keeps a separator from landing before the first digit or right after a minus sign.
  // 1234567 goes from position 7 to 4 to 1, giving 1,234,567; -123 ends at 4, below 5, and stays
  // as it is.
  const std::size_t limit = !text.empty() && text[0] == '-' ? 5 : 4;
  while (at >= limit) {
    at -= 3;
    text.insert(at, 1, support::thousands_character());
  }
}

// Makes the record saved as the one printed last current again in the main file at start;
// a record no longer there (deleted, or its place holding another record) leaves none.
void restore_saved_record(const ReportState& s) {
  const int file = s.main_file_at_start;
  if (file < 1 || !datafile::valid_file_number(file)) return;
  datafile::FileEntry& e = datafile::file_entry(file);
  // No saved place means no record was current when the last one was printed, so the same
  // emptiness is brought back, connected files included.
  if (s.saved_record.empty()) {
    datafile::clear_current_record(file);
    datafile::read_connected_records();
    return;
  }
  e.current = s.saved_record;
  e.sequence = s.saved_sequence;
  if (datafile::fproc(datafile::kRecordReload, file, 0) == datafile::kRecordDone) datafile::read_connected_records();
}

}  // namespace

// Copies the plain text and replaces each marked calculation by its result. The mark followed by
// '[' stands for a literal '['. The evaluator gives back in `end` where the calculation stopped,
// and reading resumes one character later; if `end` is the text's length, the loop simply
// finishes.
std::string expand_report_text(std::string_view text) {
  std::string out;
  bool cut = false;
  const std::size_t n = text.size();
  std::size_t p = 0;
  while (p < n && !cut) {
    const std::size_t mark = text.find(calc::kLongBracketMark, p);
    const std::size_t literal_end = mark == std::string_view::npos ? n : mark;
    out.append(text.substr(p, literal_end - p));
    if (mark == std::string_view::npos) break;
    p = mark + 1;
    if (p < n && text[p] == '[') {
      out.push_back('[');
      ++p;
    } else {
      std::size_t end = n;
      calc::evaluate_calculation(1, 0, text, p, end);
      out.append(calc::working_value().full_text());
      p = end + 1;
    }
    if (out.size() > kMaxExpandedReportText) cut = true;
  }
  // Tests the length again instead of `cut`, because plain text after the last mark leaves the
  // loop before the check there.
  if (out.size() > kMaxExpandedReportText) {
    // Cut with a word, where the text once ended the program for want of memory.
    out.resize(kMaxExpandedReportText);
    support::show_error(texts::kTextReportTextCut);
  }
  return out;
}

// Leaves object k's text in field_text and its type in field_type. The result has two meanings:
// for an export it is the field type, with 0 for text; for a printed report it is the object's
// rule for empty values when that applies, otherwise 0. With `display` false the value is still
// worked out, with its finds and calculations, but not formatted.
int format_report_field(int k, bool display) {
  ReportState* s = report_state();
  if (s == nullptr || k < 1 || k > static_cast<int>(s->objects.size())) return 0;
  const ReportObject o = s->objects[static_cast<std::size_t>(k - 1)];
  std::string text = s->object_texts[static_cast<std::size_t>(k - 1)];
  if (text.size() > kMaxObjectText) text.resize(kMaxObjectText);
  const bool zero_empty = (o.attributes & kAttributeZeroEmpty) != 0;
  std::string value;
  int type = 0;
  if ((o.attributes & kAttributeAutomaticFind) != 0 && !text.empty()) {
    if (o.field == 0) {
      calc::expand_bracket_text(text, 1, 0, true);
      value = calc::working_value().text;
      type = 0;
    } else {
      calc::expand_bracket_text(text, o.file, o.field, true);
      // The main file is left out because a find there would move the report off its own record.
      // When the find fails, the current record is cleared, so the read below can't show a field
      // of the record that was current before.
      if ((o.attributes & kAttributeFindThroughIndex) != 0 && o.file != s->main_file_at_start && o.file < kSpecialFile) {
        const int index = datafile::index_number_of_field(o.file, o.field);
        if (index != 0 && datafile::fproc(datafile::kRecordFind, o.file, index) != datafile::kRecordDone) {
          datafile::clear_current_record(o.file);
        }
      }
      type = read_field_text(o.file, o.field, zero_empty, value);
    }
  } else {
    std::string translation = text.empty() ? std::string() : calc::expanded_bracket_text(text);
    if (o.field != 0) type = read_field_text(o.file, o.field, zero_empty, value);
    bool matched = false;
    // Looks the value up among "/value=text" pairs. With "Unknown/1=Yes/0=No", value 1 is found at
    // position 7, and the text from 10 to the next slash is "Yes"; value 5 has no pair and takes
    // "Unknown", the part before the first slash. A matched pair with no text gives an empty
    // value, but an empty default leaves the field's value alone.
    const std::size_t pair = translation.find("/" + value + "=");
    if (value.size() <= kMaxObjectText && pair != std::string::npos) {
      const std::size_t from = pair + value.size() + 2;
      const std::size_t to = translation.find('/', from);
      translation = translation.substr(from, to == std::string::npos ? std::string::npos : to - from);
      matched = true;
    } else {
      translation = translation.substr(0, translation.find('/'));
    }
    if (matched || !translation.empty()) {
      value = translation;
      type = 0;
    }
  }
  s = report_state();
  if (s == nullptr) return 0;
  s->field_type = type;
  s->field_text = value;
  // Must come before value_is_empty, which may read the field again as a number:
  // export_report_record takes the value from the WorkingValue as it stands here.
  if (s->print_as_export) return type;
  // The rule is bits 5 and 6 of the attributes, so 0x40 gives 2. A nonzero rule returns at once
  // for an empty value, without the formatting below.
  const int rule = (o.attributes >> 5) & 3;
  if (rule != 0 && value_is_empty(type, value, o.file, o.field)) return rule;
  if (display) {
    double number = 0;
    int places = 0;
    const bool is_number = (o.attributes & (kAttributeCommas | kAttributeParentheses)) != 0 &&
                           support::text_to_number(value, number, places);
    // Separators go in before parentheses because insert_thousands recognises a negative number by
    // its leading minus sign.
    if (is_number && (o.attributes & kAttributeCommas) != 0) insert_thousands(value);
    if (is_number && (o.attributes & kAttributeParentheses) != 0) {
      if (!value.empty() && value[0] == '-') {
        value[0] = '(';
        value.push_back(')');
      } else {
        // A positive number gets a non-breaking space where a negative one has its closing
        // parenthesis: -12.5 becomes (12.5), and 12.5 gains one character at its end, so
        // right-aligned digits stay in line.
        value.push_back(static_cast<char>(160));
      }
    }
    // Blanks a sort field's value when print_report_record found it the same as in the record
    // before.
    if ((o.attributes & kAttributeDuplicatesBlank) != 0) {
      for (int i = 0; i < kSortFieldCount; ++i) {
        const SortField& f = s->sort[static_cast<std::size_t>(i)];
        if (f.field != 0 && f.file == std::min<int>(o.file, kSpecialFile) && f.field == o.field &&
            s->sort_value_unchanged[static_cast<std::size_t>(i)]) {
          value.clear();
        }
      }
    }
    // Hidden only at the end, so an invisible object's finds and calculations have still been
    // carried out.
    if ((o.attributes & kAttributeInvisible) != 0) value.clear();
    s->field_text = value;
  }
  return 0;
}

// Expands the first object's text for that object's field without printing anything. It runs
// before a record's sort values are read, and again when print_totals_level changes the current
// record and when it puts it back.
void automatic_find_first_object() {
  ReportState* s = report_state();
  if (s == nullptr || !s->automatic_find || s->objects.empty()) return;
  std::string text = s->object_texts[0];
  if (text.size() > kMaxObjectText) text.resize(kMaxObjectText);
  if (!text.empty()) calc::expand_bracket_text(text, s->objects[0].file, s->objects[0].field, true);
}

// Takes the current record into the report. Sort breaks come first, so that subtotals of the
// finished group are printed before this record is counted, printed or added to the totals.
void print_report_record() {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  if (s == nullptr) return;
  automatic_find_first_object();
  if (s->print_as_export) {
    ++g.record_count;
    export_report_record();
    return;
  }
  const bool first = g.record_count == 0;
  bool broken = false;
  for (int i = 1; i <= kSortFieldCount; ++i) {
    const SortField& f = s->sort[static_cast<std::size_t>(i - 1)];
    if (f.field == 0) continue;
    std::string value;
    read_field_text(f.file, f.field, false, value);
    if (value.size() > kMaxSortValue) value.resize(kMaxSortValue);
    if ((f.upper_case & 1) != 0) support::string_upper(value);
    s = report_state();
    if (s == nullptr) return;
    std::string& previous = s->previous_sort_values[static_cast<std::size_t>(i - 1)];
    const bool unchanged = !first && value == previous;
    s->sort_value_unchanged[static_cast<std::size_t>(i - 1)] = unchanged;
    if (unchanged) continue;
    previous = value;
    // Only the first changed sort field prints subtotals, but the loop goes on so that the
    // remaining previous values are brought up to date.
    if (!first && !broken) {
      broken = true;
      // Section 12 - i belongs to sort field i, and the sections run from 3 up to it: a change in
      // sort field 3 prints sections 3 to 9, innermost group first.
      print_totals_level(12 - i);
      emit_report_page();
      s = report_state();
      if (s == nullptr || g.cancelled) return;
    }
  }
  ++g.record_count;
  // Saved only after the breaks. Until here the saved place is still that of the record printed
  // before, which print_totals_level makes current for the subtotals.
  const int file = s->main_file_at_start;
  if (file >= 1 && datafile::valid_file_number(file)) {
    const datafile::FileEntry& e = datafile::file_entry(file);
    s->saved_record = e.current;
    s->saved_sequence = e.sequence;
  } else {
    s->saved_record = {};
  }
  if (s->subtotal_heading_due) {
    // Under a new heading nothing counts as a repeat, so fields that blank duplicates show their
    // values again.
    s->sort_value_unchanged.fill(false);
    end_label_row();
    print_section(kSectionSubtotalHeading);
    emit_report_page();
    s = report_state();
    if (s == nullptr || g.cancelled) return;
    s->subtotal_heading_due = false;
  }
  // With a factor of 0 nothing is printed, yet field objects with attribute bit 2 set are still
  // worked out for what their calculations do.
  if (s->repeat_factor == 0) {
    for (int k = s->sections[kSectionRecord - 1].first_object;
         k != 0 && k <= s->sections[kSectionRecord - 1].last_object && k <= static_cast<int>(s->objects.size()); ++k) {
      const ReportObject& o = s->objects[static_cast<std::size_t>(k - 1)];
      if (o.kind == kObjectField && (o.attributes & 2) != 0) format_report_field(k, false);
      s = report_state();
      if (s == nullptr) return;
    }
  } else {
    for (int r = 0; r < s->repeat_factor && !g.cancelled; ++r) {
      print_section(kSectionRecord);
      emit_report_page();
      s = report_state();
      if (s == nullptr) return;
    }
  }
  if (g.cancelled) return;
  // Level 1 takes the record's values.
  s->totals[0] += 1.0;
  // Starts at 1 because entry 0 is the record count, raised just above.
  for (int t = 1; t < s->totalled_count; ++t) {
    calc::field_value(calc::kAsNumber, s->totalled_files[static_cast<std::size_t>(t)], s->totalled_fields[static_cast<std::size_t>(t)]);
    s = report_state();
    if (s == nullptr) return;
    s->totals[static_cast<std::size_t>(t)] += calc::working_value().real;
  }
}

// Prints sections 3 to `highest` that have a totals level, with the totals stored into their own
// fields while the record printed last is current. Each level's sums then move up to the next
// level. The caller's main file and record are put back before any new page is started.
void print_totals_level(int highest) {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  if (s == nullptr) return;
  bool saved = false;
  int saved_main = 0;
  datafile::DataLocation saved_at;
  std::uint32_t saved_sequence = 0;
  // The record count (#R) is a totalled field too: what the sections store into it is put
  // back, so that it counts the report's records again afterwards.
  const std::uint32_t record_count = g.record_count;
  bool new_page_due = false;
  for (int i = 3; i <= highest && i <= kSectionTotals; ++i) {
    s = report_state();
    if (s == nullptr || g.cancelled) break;
    const int level = s->sections[static_cast<std::size_t>(i - 1)].totals_level;
    if (level > 0) {
      // The switch to the last printed record happens once, at the first section with a level, so
      // a call that prints no totals leaves the current record alone.
      if (!saved) {
        saved = true;
        end_label_row();
        saved_main = datafile::main_file();
        if (saved_main >= 1) {
          const datafile::FileEntry& e = datafile::file_entry(saved_main);
          saved_at = e.current;
          saved_sequence = e.sequence;
        }
        if (saved_main != s->main_file_at_start && s->main_file_at_start >= 1) datafile::set_main_file(s->main_file_at_start);
        restore_saved_record(*s);
        automatic_find_first_object();
        s = report_state();
        if (s == nullptr) return;
      }
      // Totals lie in rows, one per level: with 3 totalled fields, level 2 occupies entries 3 to 5
      // and adds into 6 to 8.
      const std::size_t row = static_cast<std::size_t>(level - 1) * static_cast<std::size_t>(s->totalled_count);
      for (int t = 0; t < s->totalled_count; ++t) {
        calc::working_value().real = s->totals[row + static_cast<std::size_t>(t)];
        // The negative mode stores the WorkingValue into the field instead of reading it, so the
        // section prints totals through its ordinary field objects.
        calc::field_value(-calc::kAsNumber, s->totalled_files[static_cast<std::size_t>(t)], s->totalled_fields[static_cast<std::size_t>(t)]);
      }
      print_section(i);
      s = report_state();
      if (s == nullptr) return;
      // Adding upward and clearing lets the next group start from zero without losing its sums.
      // The final totals section and the highest level have nowhere to add to and keep theirs.
      if (i < kSectionTotals && level < s->totals_levels) {
        const std::size_t up = row + static_cast<std::size_t>(s->totalled_count);
        for (int t = 0; t < s->totalled_count; ++t) {
          s->totals[up + static_cast<std::size_t>(t)] += s->totals[row + static_cast<std::size_t>(t)];
          s->totals[row + static_cast<std::size_t>(t)] = 0.0;
        }
      }
    }
    // Index 11 - i is the sort field of section i, counted from 0: section 3 looks at sort field
    // 9. This is checked even when the section has no totals.
    if (i < kSectionTotals && (s->sort[static_cast<std::size_t>(12 - i - 1)].new_page & 1) != 0 &&
        s->sort[static_cast<std::size_t>(12 - i - 1)].field != 0) {
      new_page_due = true;
    }
  }
  g.record_count = record_count;
  s = report_state();
  if (saved && s != nullptr) {
    if (saved_main >= 1 && saved_main != datafile::main_file()) datafile::set_main_file(saved_main);
    if (saved_main >= 1) {
      datafile::FileEntry& e = datafile::file_entry(saved_main);
      // If no record was current before, the last printed one must not stay behind in its place.
      if (saved_at.empty()) {
        datafile::clear_current_record(saved_main);
      } else {
        e.current = saved_at;
        e.sequence = saved_sequence;
        if (datafile::fproc(datafile::kRecordReload, saved_main, 0) == datafile::kRecordDone) datafile::read_connected_records();
      }
    }
    automatic_find_first_object();
  }
  // Waits until the caller's record is back. The final totals are left out because end_report
  // starts the closing page itself.
  if (highest != kSectionTotals && new_page_due && report_state() != nullptr) {
    end_label_row();
    new_report_page();
  }
}

// Prints the final totals or ends the export, sends out the last page and closes the destination,
// unless a screen report stays open. A second call for a report already ended only closes it.
void end_report() {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  if (s == nullptr) return;
  if (s->report_ended) {
    // A finished screen report still in its window.
    close_report_destination();
    g.cancelled = true;
    return;
  }
  // A page number of 0 means nothing was begun, so there are no totals to print and no export to
  // end.
  if (g.page_number > 0 && !g.cancelled) {
    if (s->print_as_export) end_report_export();
    else print_totals_level(kSectionTotals);
    end_label_row();
    new_report_page();
    emit_report_page();
    s = report_state();
    if (s != nullptr) s->report_ended = true;
  }
  s = report_state();
  if (s != nullptr && g.destination == calc::kDestinationScreen && !g.printer_job && !g.cancelled) {
    // The finished screen report stays in its window for the user to read; closing the
    // window closes the destination.
    write_screen_lines();
    s = report_state();
    // Needs at least one written page to show; otherwise the report is closed below like the
    // others. Returning here leaves `cancelled` unset and the destination open.
    if (s != nullptr && s->screen && s->screen->pages_written > 0) {
      show_screen_pages(true);
      return;
    }
  }
  close_report_destination();
  g.cancelled = true;
}

}  // namespace z5::reports
