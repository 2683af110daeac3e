// Notice of kernel objects becoming signalled, for waits that watch a message
// queue and handles at once (MsgWaitForMultipleObjects). Internal to the layer.
#pragma once

#include "win/wintypes.h"

struct P2WObjectWatch;
typedef void (*P2WObjectWatchFn)(void* ctx);
// fn(ctx) is called on the signalling thread, with no lock of the object held
// but under the watch's own lock (so it must not block or call back into
// this file), each time the object may have become signalled (SetEvent,
// ReleaseMutex). *pNeedsPolling is set when the object can also become
// signalled without notice (a named mutex held by another process). Null for
// an invalid handle. The watch keeps the object alive until unwatched.
P2WObjectWatch* P2WWatchObject(HANDLE h, P2WObjectWatchFn fn, void* ctx, bool* pNeedsPolling);
// After it returns fn is not running and will not run again.
void P2WUnwatchObject(P2WObjectWatch* watch);
