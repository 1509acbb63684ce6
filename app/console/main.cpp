// The console program for Linux and other POSIX systems: the conversion of
// the base in whose directory the program file lies, or of the one --base
// names.
//
// Exit code: 0 when the base was converted, 2 when it was refused as already
// converted, 1 when the run stopped on an error, 64 for options it does not
// know. Without options it does what the window program does.

#include <iostream>
#include <string>
#include <vector>

#include "app/console/ConsoleProgram.h"
#include "app/console/ConsoleStreams.h"
#include "platform/FileSystem.h"

// Given by the build from the project's version, the one the Windows
// program's version resource carries.
#ifndef O2T_VERSION_TEXT
#define O2T_VERSION_TEXT "(version unknown)"
#endif

int main(int argc, char** argv) {
  o2t::PrepareStandardStreams();
  const o2t::ConsoleEnvironment env{"orvesk2talvero",
                                    O2T_VERSION_TEXT,
                                    "/",
                                    std::cout,
                                    std::cerr,
                                    o2t::StandardErrorIsTerminal(),
                                    [] { return o2t::CreateSystemFileSystem(); }};
  return o2t::RunConsoleProgram(std::vector<std::string>(argv + 1, argv + argc), env);
}
