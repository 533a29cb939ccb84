// Not a layer: not checked.
#include "plugin/Actions.h"
