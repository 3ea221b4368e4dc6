// The run-time binding of the window-system toolkit into the record gtk.
#include "corvaneGtk.h"

GTK_PTRS gtk;  // the bound toolkit; not_initialized 1 and every pointer null until loadGtk

// Interim body until the binding lands.
int loadGtk(void) { return -1; }
