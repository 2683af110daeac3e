// The GTK 3 display backend (X11).
#include "../BackendFactory.h"

P2WDisplayBackend* P2WCreateGtkBackend() { return nullptr; }
