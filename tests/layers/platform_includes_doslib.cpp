// A file of platform/ that reaches up into doslib/: must not build.
#include "doslib/file.h"
