#include "tools/font_tables.h"

#include "core/appfile/application.h"
#include "core/appfile/directory.h"
#include "core/support/messages.h"
#include "core/appfile/tools_services.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/paint.h"
#include "reports/printer.h"
#include "resources/text_names.h"
#include "shell/app/dispatcher.h"
#include "shell/app/format_lists.h"

namespace z5::tools {

namespace p = platform;

namespace {

// The character set of the first font of `face` the device offers, 0 when it has none.
std::uint8_t charset_of_face(p::DcHandle dc, const std::string& face) {
  std::uint8_t charset = 0;
  p::enum_fonts(dc, face, [&](const p::LogFont& font, const p::TextMetrics&) {
    charset = static_cast<std::uint8_t>(font.char_set);
    return false;
  });
  return charset;
}

}  // namespace

void load_font_table_entry_charset(int table, int entry) {
  if (entry < 0 || entry >= appfile::kFontEntries) return;
  appfile::FontTable& t = appfile::font_table(table);
  const std::string face = appfile::font_table_entry(t, entry).face;
  std::uint8_t charset = 0;
  if (table == appfile::kReportFontTable) {
    // The PDF printer is always there, so a machine without a printer of its own still
    // answers; without any printer the entry keeps no character set rather than stopping
    // the opening of the application.
    if (const p::DcHandle ic = reports::create_printer_ic()) {
      charset = charset_of_face(ic, face);
      p::delete_dc(ic);
    }
  } else {
    const p::WindowHandle main = shell::main_window();
    if (const p::DcHandle dc = p::get_dc(main)) {
      charset = charset_of_face(dc, face);
      p::release_dc(main, dc);
    }
  }
  t[appfile::kFontEntriesSize + static_cast<std::size_t>(entry)] = charset;
}

void install_font_tables() { appfile::tools_services().load_font_table_entry_charset = load_font_table_entry_charset; }

bool table_format_protected(std::string_view name, int text) {
  const std::uint16_t block = appfile::find_format_by_name(std::string(name)).first_block;
  if (block == 0 || !shell::format_number_changed(block)) return false;
  support::show_error(text);
  return true;
}

bool font_table_protected(int table) {
  return table_format_protected(appfile::font_format_name(table), texts::kTextFontTableProtected);
}

}  // namespace z5::tools
