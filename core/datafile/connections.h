// The main file and the files connected to it.
//
// For every other file the ConnectionTable holds the number of the main file's connection
// that leads to it (0 = not connected). A connection value in a record is the sequence number
// of the connected record; following the main record means giving each connected file that
// sequence number to be found at its next settling.
#pragma once

namespace z5::datafile {

void set_main_file(int file);
int main_file();
// The main file's connection leading to `file`, 0 when none.
int connection_of(int file);
void read_connected_records();
// Clears the table (the data files closed); the main file stays.
void clear_connection_table();

void reset_connections_state();

}  // namespace z5::datafile
