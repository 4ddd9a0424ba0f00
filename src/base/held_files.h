#pragma once
// Kept apart from held_bytes.h so that code built in an older C++ (the
// qpdf reader) can call it.

namespace qv {

// Every mapped copy of a file that is alive (HeldBytes) hands the pages
// this process has read of it back to the system's file cache: long reads
// and writes of a whole document call it now and then, so that what they
// have read does not stay in the process's memory behind them.
void let_go_of_held_files();
// The same once every few megabytes that callers say they copied out of
// held files: for readers that copy a whole file out piece by piece.
void note_held_bytes_read(unsigned long long bytes);

}  // namespace qv
