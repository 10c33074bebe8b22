/* The public header compiles as strict C99 on its own (built with -std=c99 -pedantic-errors). */
#include "tavlo.h"

int tavlo_header_compiles_as_c99(void) { return (int)sizeof(TavloDocument*); }
