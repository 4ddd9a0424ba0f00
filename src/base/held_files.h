#pragma once
// Kept apart from held_bytes.h so that code built in an older C++ (the
// qpdf reader) can call it.

namespace qv {

// Every mapped copy of a file that is alive (HeldBytes) hands the pages
// this process has read of it back to the system's file cache: long reads
// and writes of a whole document call it now and then, so that what they
// have read does not stay in the process's memory behind them.
void let_go_of_held_files();
// The same once every 1,024 objects that readers of the whole document say
// they read (objects, page dictionaries), and once every few megabytes that
// they say they copied out of held files piece by piece.
void note_held_object_read();
void note_held_bytes_read(unsigned long long bytes);

}  // namespace qv
