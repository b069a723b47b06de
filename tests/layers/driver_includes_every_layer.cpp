// A file of driver/ that reaches down into every layer: builds.
#include "bbsdata/records.h"
#include "doslib/file.h"
#include "driver/tail.h"
#include "platform/sys.h"
