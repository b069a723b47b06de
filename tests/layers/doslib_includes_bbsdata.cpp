// A file of doslib/ that reaches up into bbsdata/: must not build.
#include "bbsdata/records.h"
