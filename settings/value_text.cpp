// Implementation follows.
#include "settings/value_text.h"
