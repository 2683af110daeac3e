// Contract checks for debug builds. P2W_DCHECK(cond) stops the process with
// the file, the line and the condition when a promise that a header states
// ("UI thread only", "caller holds the lock", "delegate is not null") is
// broken. Release builds (NDEBUG) compile the condition away unevaluated.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void P2WCheckFailed(const char* cond, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, cond);
  std::abort();
}

#ifdef NDEBUG
#define P2W_DCHECK(cond) ((void)sizeof(!(cond)))
#else
#define P2W_DCHECK(cond) ((cond) ? (void)0 : P2WCheckFailed(#cond, __FILE__, __LINE__))
#endif
