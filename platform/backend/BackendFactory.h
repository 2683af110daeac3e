// Private header of the backend module: the constructors of the backends,
// called once by the selection in Backend.cpp on the UI thread.
#pragma once

#include "win/internal/backend.h"

// Never null.
P2WDisplayBackend* P2WCreateHeadlessBackend();
// Null when GTK cannot open the display.
P2WDisplayBackend* P2WCreateGtkBackend();
// The headless backend if it is the process's backend, else null.
class CHeadlessBackend;
CHeadlessBackend* P2WHeadlessBackendIfActive();
