#include "tests/gui/GuiTestSupport.h"
