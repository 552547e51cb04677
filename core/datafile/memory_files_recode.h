// The records of memory-only files follow the character map and the national order in force:
// when either changes (a data file opened with other tables, an application with its own
// Macintosh map), the text held in those records is put into the new tables' form, so that it
// still shows the same characters and National fields still sort by the order in force.
#pragma once

#include "core/appfile/charmap.h"

namespace z5::datafile {

// Re-encodes the current record of every memory-only file that has a control block: the
// Character and Long character fields from the old map and form to the new ones (when text
// changed), the National and Long national fields from the old order to the new one (when
// the order changed). Other fields, and the records of other files, are left alone.
void recode_memory_files(const appfile::RecodeRequest& request);
// Puts recode_memory_files in the character map's slot for memory-only files.
void install_memory_file_recoder();

}  // namespace z5::datafile
