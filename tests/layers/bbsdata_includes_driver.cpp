// A file of bbsdata/ that reaches up into driver/: must not build.
#include "driver/tail.h"
