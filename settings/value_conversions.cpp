// Implementation follows.
#include "settings/xml_tree.h"
