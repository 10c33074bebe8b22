// Test helper: the dependency of curl_stand_in.c, whose relocation runs host code. Its pointer to
// a function chosen at load (an IFUNC) is set while the dynamic loader relocates this object, and
// the chooser first calls the host's tavlo_test_hold_relocation when the host defines one: a host
// thread loading the stand-in stops there, with the stand-in itself not yet relocated.
#include <dlfcn.h>
#include <stddef.h>

static int chosen(void) { return 1; }

typedef void (*HoldFn)(void);
typedef int (*ChosenFn)(void);

static ChosenFn choose(void) {
  HoldFn hold = (HoldFn)dlsym(RTLD_DEFAULT, "tavlo_test_hold_relocation");
  if (hold != NULL) hold();
  return chosen;
}

__attribute__((visibility("hidden"))) int stand_in_chosen(void) __attribute__((ifunc("choose")));

// Relocated by calling choose(), since the function it points at is chosen at load.
int (*const stand_in_dep_ready)(void) = stand_in_chosen;
