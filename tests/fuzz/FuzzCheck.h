// Checks of the fuzz targets: a failed one reports and aborts, which
// libFuzzer records as a crash together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define O2T_FUZZ_CHECK(condition)                                                        \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)
