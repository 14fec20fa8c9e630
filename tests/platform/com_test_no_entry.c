/* A shared library that loads but exports none of the COM entry points. */
#include "com_test_plugin.h"

COM_EXPORT int ComTestNotAServer(void) { return 1; }
