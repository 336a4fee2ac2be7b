// Process entry: the toolkit's standard registration of the application.

#include "app/main.h"

wxIMPLEMENT_APP(OrvikUpdater);
