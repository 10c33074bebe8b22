// Included by the files that define exported functions: the declarations of the public header
// get default visibility, so their definitions leave the shared object (the version script then
// lets nothing else out).
#pragma once

#pragma GCC visibility push(default)
#include "tavlo.h"
#pragma GCC visibility pop
