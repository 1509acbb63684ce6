// A command over two or more bases.
#pragma once

namespace o2t {

class ConsoleShell;
class FileSystem;
struct ConsoleEnvironment;
struct Options;

// Converts (or with --dry-run looks at) every base of `options`, up to
// --jobs of them at once, each as a start of that base alone would: a base
// that fails or is busy stops no other. What would make the command unsafe
// or ambiguous stops it first, before any base is touched: bases that are
// one directory or lie in another's DBF or BackUp, a --report or
// --keep-original that a base would take (64), a template that cannot be
// read (1). Each base's lines are prefixed with its path; the summary
// follows on the error stream, unless quiet. Returns the exit code of the
// command (CombinedExitCode). `shell` reports what concerns no one base.
int RunManyBases(FileSystem& system, const Options& options, const ConsoleEnvironment& env,
                 ConsoleShell& shell);

}  // namespace o2t
