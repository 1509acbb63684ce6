// The console program for Windows, orvesk2talvero-console.exe: the
// conversion of the base in whose directory the program file lies, or of
// the one --base names, with the options and exit codes of the Linux
// program. wmain takes the arguments as UTF-16, so a Cyrillic --base
// arrives whole whatever the system's code page.

#include <iostream>
#include <string>
#include <vector>

#include "app/console/ConsoleProgram.h"
#include "app/console/ConsoleStreams.h"
#include "platform/FileSystem.h"
#include "platform/TextEncoding.h"

#ifndef O2T_VERSION_TEXT
#define O2T_VERSION_TEXT "(version unknown)"
#endif

int wmain(int argc, wchar_t** argv) {
  o2t::PrepareStandardStreams();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view wide(argv[i]);
    arguments.push_back(o2t::Utf16ToUtf8(std::u16string(wide.begin(), wide.end())));
  }
  const o2t::ConsoleEnvironment env{"orvesk2talvero-console",
                                    O2T_VERSION_TEXT,
                                    "\\",
                                    std::cout,
                                    std::cerr,
                                    o2t::StandardErrorIsTerminal(),
                                    [] { return o2t::CreateSystemFileSystem(); }};
  return o2t::RunConsoleProgram(arguments, env);
}
