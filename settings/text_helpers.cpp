// Implementation follows.
#include "settings/text_helpers.h"
