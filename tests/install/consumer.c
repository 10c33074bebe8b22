/*
 * Exits with zero if the version prints and no error is pending.
 */
#include <stdio.h>
#include <tavlo.h>

int main(void) { return puts(tavlo_version()) < 0 || tavlo_last_error_kind() != 0; }
