/* A host program under a sweep of address-space limits: for each limit, child processes parse a
 * document (on the worker pool, and with {"parallel":false}), convert it to Markdown and render
 * its first page, with RLIMIT_AS set to that limit. Running out of memory must end the call with
 * a library error that has a message, never end the process: each child exits with a status that
 * says how its calls ended, and a child killed by a signal (an abort from the C library or from
 * std::terminate, a crash) fails the sweep. Built without sanitizers, since AddressSanitizer
 * reserves more address space at start than the limits allow.
 *
 * Built twice: linked against the library, and (with TAVLO_SWEEP_DLOPEN naming the library's
 * file) as a host that loads it with dlopen before the children start, as Python, Java or Node
 * do. Such a host has not loaded libstdc++ or the library's other dependencies itself, so their
 * thread-local storage is allocated per thread on first use, which glibc cannot fail gracefully.
 *
 *   address_space_sweep FILE FROM_MB TO_MB STEP_MB [JOBS]
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tavlo.h"

#ifdef TAVLO_SWEEP_DLOPEN
#include <dlfcn.h>
#endif

/* The library's functions the children call: linked, or looked up after dlopen. */
static struct {
  TavloDocument* (*parse_file_with_options)(const char*, const char*);
  char* (*to_markdown)(const TavloDocument*, uint32_t);
  uint8_t* (*render_page)(const TavloDocument*, int32_t, const char*, size_t*, char**);
  void (*free_string)(char*);
  void (*free_bytes)(uint8_t*, size_t);
  void (*free_document)(TavloDocument*);
  int32_t (*last_error_kind)(void);
  const char* (*last_error)(void);
} api;

#ifdef TAVLO_SWEEP_DLOPEN
/* dlsym gives object pointers, which POSIX lets convert to function pointers: copied bytewise. */
#define FIND(field, name)                           \
  do {                                              \
    void* symbol = dlsym(library, name);            \
    if (symbol == NULL) {                           \
      fprintf(stderr, "%s: %s\n", name, dlerror()); \
      return 0;                                     \
    }                                               \
    memcpy(&api.field, &symbol, sizeof symbol);     \
  } while (0)

static int load_api(void) {
  void* library = dlopen(TAVLO_SWEEP_DLOPEN, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 0;
  }
  FIND(parse_file_with_options, "tavlo_parse_file_with_options");
  FIND(to_markdown, "tavlo_to_markdown");
  FIND(render_page, "tavlo_render_page");
  FIND(free_string, "tavlo_free_string");
  FIND(free_bytes, "tavlo_free_bytes");
  FIND(free_document, "tavlo_free_document");
  FIND(last_error_kind, "tavlo_last_error_kind");
  FIND(last_error, "tavlo_last_error");
  return 1;
}
#else
static int load_api(void) {
  api.parse_file_with_options = tavlo_parse_file_with_options;
  api.to_markdown = tavlo_to_markdown;
  api.render_page = tavlo_render_page;
  api.free_string = tavlo_free_string;
  api.free_bytes = tavlo_free_bytes;
  api.free_document = tavlo_free_document;
  api.last_error_kind = tavlo_last_error_kind;
  api.last_error = tavlo_last_error;
  return 1;
}
#endif

/* How a child ended. */
enum {
  ALL_RESULTS = 0,  /* every call gave its result */
  SOME_ERRORS = 10, /* at least one call failed, each with a kind and a message */
  BAD_FAILURE = 20, /* a call failed without a kind or without a message */
  NOT_LIMITED = 30, /* the limit could not be set */
};

static const char* const kScenarios[] = {NULL, "{\"parallel\":false}"};
#define SCENARIO_COUNT (sizeof kScenarios / sizeof kScenarios[0])

/* A failed call: kind and message must both be there. */
static int failed(const char* call, int* outcome) {
  const int32_t kind = api.last_error_kind();
  const char* message = api.last_error();
  if (kind == 0 || message == NULL || message[0] == '\0') {
    /* Written without stdio, which may need memory the child no longer has. */
    static const char text[] = "a call failed without a kind or a message: ";
    (void)!write(2, text, sizeof text - 1);
    (void)!write(2, call, strlen(call));
    (void)!write(2, "\n", 1);
    *outcome = BAD_FAILURE;
  } else if (*outcome == ALL_RESULTS) {
    *outcome = SOME_ERRORS;
  }
  return *outcome;
}

static int run_child(const char* path, const char* options, rlim_t limit) {
  const struct rlimit rl = {limit, limit};
  if (setrlimit(RLIMIT_AS, &rl) != 0) return NOT_LIMITED;
  /* A call that never returns fails the sweep too: the default action of SIGALRM ends the child. */
  alarm(60);
  int outcome = ALL_RESULTS;
  TavloDocument* doc = api.parse_file_with_options(path, options);
  if (doc == NULL) {
    failed("tavlo_parse_file_with_options", &outcome);
    return outcome;
  }
  char* markdown = api.to_markdown(doc, 0);
  if (markdown == NULL) failed("tavlo_to_markdown", &outcome);
  api.free_string(markdown);
  /* 0x10: the refinement pass, whose parser has an allocator of its own. */
  markdown = api.to_markdown(doc, 0x10);
  if (markdown == NULL) failed("tavlo_to_markdown", &outcome);
  api.free_string(markdown);
  size_t len = 0;
  char* report = NULL;
  uint8_t* png = api.render_page(doc, 1, "{\"dpi\":72}", &len, &report);
  if (png == NULL) failed("tavlo_render_page", &outcome);
  api.free_bytes(png, len);
  api.free_string(report);
  api.free_document(doc);
  return outcome;
}

struct Child {
  pid_t pid;
  unsigned mb;
  size_t scenario;
};

/* Waits for one child; answers whether it ended as allowed, and counts how. */
static int reap(struct Child* running, size_t* count, unsigned* results, unsigned* errors) {
  int status = 0;
  pid_t pid;
  do {
    pid = wait(&status);
  } while (pid < 0 && errno == EINTR);
  if (pid < 0) {
    perror("wait");
    exit(2);
  }
  size_t i = 0;
  while (i < *count && running[i].pid != pid) ++i;
  if (i == *count) return 1;
  const struct Child child = running[i];
  running[i] = running[--*count];
  const char* options = kScenarios[child.scenario] ? kScenarios[child.scenario] : "default";
  if (WIFSIGNALED(status)) {
    printf("%u MB, %s: killed by signal %d (%s)\n", child.mb, options, WTERMSIG(status),
           strsignal(WTERMSIG(status)));
    return 0;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == ALL_RESULTS) {
    ++*results;
    return 1;
  }
  if (code == SOME_ERRORS) {
    ++*errors;
    return 1;
  }
  printf("%u MB, %s: exit status %d\n", child.mb, options, code);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    fprintf(stderr, "usage: %s FILE FROM_MB TO_MB STEP_MB [JOBS]\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  const unsigned from = (unsigned)strtoul(argv[2], NULL, 10);
  const unsigned to = (unsigned)strtoul(argv[3], NULL, 10);
  const unsigned step = (unsigned)strtoul(argv[4], NULL, 10);
  size_t jobs = argc == 6 ? (size_t)strtoul(argv[5], NULL, 10) : 2;
  if (step == 0 || from > to || jobs == 0 || jobs > 64) {
    fprintf(stderr, "bad sweep %s %s %s\n", argv[2], argv[3], argv[4]);
    return 2;
  }
  if (access(path, R_OK) != 0) {
    perror(path);
    return 2;
  }
  if (!load_api()) return 2;
  /* Nothing is pending in stdio when a child starts, so no output is written twice. */
  fflush(stdout);

  struct Child running[64];
  size_t count = 0;
  unsigned results = 0, errors = 0, bad = 0, runs = 0;
  for (unsigned mb = from; mb <= to; mb += step) {
    for (size_t s = 0; s < SCENARIO_COUNT; ++s) {
      while (count == jobs) bad += !reap(running, &count, &results, &errors);
      const pid_t pid = fork();
      if (pid < 0) {
        perror("fork");
        return 2;
      }
      if (pid == 0) _exit(run_child(path, kScenarios[s], (rlim_t)mb << 20));
      running[count++] = (struct Child){pid, mb, s};
      ++runs;
    }
  }
  while (count > 0) bad += !reap(running, &count, &results, &errors);
  printf(
      "%u runs from %u MB to %u MB by %u MB: %u gave every result, %u ended with library "
      "errors, %u ended otherwise\n",
      runs, from, to, step, results, errors, bad);
  return bad == 0 ? 0 : 1;
}
