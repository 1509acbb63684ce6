// The standard streams of the console programs, one backend per system.
#pragma once

namespace o2t {

// Makes std::cout and std::cerr carry the program's UTF-8 text correctly:
// on a Windows console as text of the console (WriteConsoleW), written to a
// file or a pipe as UTF-8 bytes. POSIX systems pass the bytes through.
void PrepareStandardStreams();

// Whether standard error is a terminal (on Windows: a console), where
// progress and the summary are shown.
bool StandardErrorIsTerminal();

}  // namespace o2t
