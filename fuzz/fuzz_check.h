#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property ends the run with a message, so libFuzzer keeps the input as a crash and
// the seed replay fails.
#define FUZZ_CHECK(condition, message)                                                       \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #condition, \
                   message);                                                                 \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)
