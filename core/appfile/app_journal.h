// Changes to the application file that reach it whole or not at all.
//
// A format save, and a directory operation that adds, renames or deletes a format, is one
// change. While a change is open the format code's block writes are held in memory (its reads
// see them). Its commit writes the old image of every block it overwrites to the journal beside
// the file (the layout is the data file's, core/support/data_journal.h, with the header's kind
// saying "application file"), syncs the journal, writes the commit mark, syncs, writes the
// blocks, flushes the file and deletes the journal. With [ZELPA5] durability = normal the two
// journal syncs are left out (a killed program still loses nothing; a power cut may). A change
// given up — a failed save, a fatal error on the way — writes nothing, cuts off the blocks the
// file grew by and forgets the cached directory, so the file stays as it was.
//
// Changes nest: only the outermost one commits, and giving up an inner one gives up the
// outermost. A device that keeps no journal gets every write as the format code makes it (the
// code orders its writes so that a crash then loses at most some blocks).
//
// A journal a crash left behind is rolled back when the application opens, and in multi-user
// mode whenever the application semaphore is taken (the workstation that died in a change may
// be another one). A journal of another file, or a damaged one, is refused: nothing is written
// and the journal stays where it is.
#pragma once

#include <cstdint>
#include <string>

#include "core/appfile/block_device.h"
#include "core/support/blocks.h"

namespace z5::appfile {

// The message of a refused journal: "Application format damaged (bad header block)".
inline constexpr int kJournalRefused = 1055;

class AppFileChange {
 public:
  AppFileChange();
  // A change not ended is given up (a fatal error on its way).
  ~AppFileChange();
  AppFileChange(const AppFileChange&) = delete;
  AppFileChange& operator=(const AppFileChange&) = delete;

  // Ends the change; the outermost one writes it unless some part of it was given up. A journal
  // that cannot be written is fatal 1002, the file untouched.
  void commit();
  // Ends the change and gives up the outermost one.
  void give_up();

 private:
  bool ended_ = false;
};

bool app_change_open();

// The view the format code writes through while a change is open on `base`; null otherwise.
AppBlockDevice* open_change_view(AppBlockDevice& base);

// Rolls back a journal left beside the current application file. 0 when there was none or it
// was rolled back (or never got as far as a commit mark); kJournalRefused when it is another
// file's or damaged (file and journal are left as they are); 1001 or 1002 when a transfer
// failed (the journal stays for the next try; a failed block write is fatal 1002). Nothing is
// done while a change is open.
[[nodiscard]] int recover_app_journal();

// [ZELPA5] durability for the changes that follow (the opening sets it from WIN.INI).
void set_app_file_durability(support::Durability durability);

// The journal's name for a file name.
std::string app_journal_name(const std::string& file_name);

}  // namespace z5::appfile
