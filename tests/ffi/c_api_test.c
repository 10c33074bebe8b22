/* The C interface seen from C: compiled as C11 and linked against the shared object, as a host
 * program would be. Built twice: against libtavlo.so itself, and (with TAVLO_FAULT_SEAM) against
 * the test-only copy that adds tavlo_test_fault, an export whose guarded body fails on command. */
#define _POSIX_C_SOURCE 200809L /* pthread barriers under strict C11 */

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavlo.h"

#ifdef TAVLO_FAULT_SEAM
char* tavlo_test_fault(int32_t mode, const char* text);
enum {
  SUCCEED = 0,
  THROW_RUNTIME_ERROR = 1,
  THROW_BAD_ALLOC = 2,
  THROW_INT = 3,
  BROKEN_INVARIANT = 4,
  ERROR_PAIR = 5,
  ERROR_PAIR_WITH_NUL = 6,
  OUTPUT_WITH_NUL = 7,
  READ_TEXT = 8,
};
#endif

static int failures = 0;
static int checks = 0;

#define CHECK(cond)                                                      \
  do {                                                                   \
    ++checks;                                                            \
    if (!(cond)) {                                                       \
      ++failures;                                                        \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                    \
  } while (0)

static int same_text(const char* a, const char* b) {
  if (a == NULL || b == NULL) return a == b;
  return strcmp(a, b) == 0;
}

static void* read_fresh_slot(void* out) {
  int* ok = out;
  *ok = tavlo_last_error_kind() == 0 && tavlo_last_error() == NULL;
  return NULL;
}

static void test_version_and_fresh_thread(void) {
  const char* v = tavlo_version();
  CHECK(same_text(v, "0.41.0"));
  CHECK(tavlo_version() == v);

  /* A thread that never called the library reads kind 0 and no message. */
  pthread_t t;
  int ok = 0;
  CHECK(pthread_create(&t, NULL, read_fresh_slot, &ok) == 0);
  pthread_join(t, NULL);
  CHECK(ok);
}

static void test_frees_accept_null(void) {
  uint8_t stack_bytes[4] = {1, 2, 3, 4};
  tavlo_free_document(NULL);
  tavlo_free_string(NULL);
  tavlo_free_bytes(NULL, 5);
  /* Length 0 means nothing to free, whatever the pointer. */
  tavlo_free_bytes(stack_bytes, 0);
  CHECK(tavlo_last_error_kind() == 0);
  CHECK(tavlo_last_error() == NULL);
}

#ifdef TAVLO_FAULT_SEAM

static const char kPanic[] = "a panic was caught at the ABI boundary";

static void test_barrier(void) {
  const int modes[] = {THROW_RUNTIME_ERROR, THROW_BAD_ALLOC, THROW_INT, BROKEN_INVARIANT};
  for (size_t i = 0; i < sizeof modes / sizeof modes[0]; ++i) {
    char* out = tavlo_test_fault(modes[i], "x");
    CHECK(out == NULL);
    CHECK(tavlo_last_error_kind() == 101);
    CHECK(same_text(tavlo_last_error(), kPanic));
  }
}

static void test_slot_life(void) {
  /* A failure stays readable, at the same address, until the next clearing call. */
  CHECK(tavlo_test_fault(ERROR_PAIR, "Invalid password") == NULL);
  const char* first = tavlo_last_error();
  CHECK(tavlo_last_error_kind() == 7);
  CHECK(same_text(first, "Invalid password"));
  CHECK(tavlo_last_error() == first);
  CHECK(tavlo_last_error_kind() == 7);

  /* Frees and diagnostics leave it in place. */
  uint8_t stack_bytes[2] = {0, 0};
  tavlo_free_string(NULL);
  tavlo_free_document(NULL);
  tavlo_free_bytes(NULL, 5);
  tavlo_free_bytes(stack_bytes, 0);
  (void)tavlo_version();
  CHECK(tavlo_last_error_kind() == 7);
  CHECK(tavlo_last_error() == first);
  char* ok = tavlo_test_fault(SUCCEED, "kept");
  CHECK(same_text(ok, "kept"));
  /* ...but a successful clearing call empties it. */
  CHECK(tavlo_last_error_kind() == 0);
  CHECK(tavlo_last_error() == NULL);
  tavlo_free_string(ok);

  /* Freeing after a failure keeps the failure. */
  char* keep = tavlo_test_fault(SUCCEED, "to free");
  CHECK(tavlo_test_fault(THROW_INT, "") == NULL);
  tavlo_free_string(keep);
  CHECK(tavlo_last_error_kind() == 101);
  CHECK(same_text(tavlo_last_error(), kPanic));

  /* A message holding NUL is dropped; its kind stays. */
  CHECK(tavlo_test_fault(ERROR_PAIR_WITH_NUL, "") == NULL);
  CHECK(tavlo_last_error_kind() == 8);
  CHECK(tavlo_last_error() == NULL);

  /* A result text holding NUL is never handed out. */
  CHECK(tavlo_test_fault(OUTPUT_WITH_NUL, "") == NULL);
  CHECK(tavlo_last_error_kind() == 102);
  CHECK(same_text(tavlo_last_error(), "output contains null byte"));
}

static void test_utf8_arguments(void) {
  CHECK(tavlo_test_fault(READ_TEXT,
                         "a\xff"
                         "b") == NULL);
  CHECK(tavlo_last_error_kind() == 100);
  CHECK(same_text(tavlo_last_error(), "invalid utf-8 sequence of 1 bytes from index 1"));

  CHECK(tavlo_test_fault(READ_TEXT, "ab\xe2\x82") == NULL);
  CHECK(tavlo_last_error_kind() == 100);
  CHECK(same_text(tavlo_last_error(), "incomplete utf-8 byte sequence from index 2"));

  char* text = tavlo_test_fault(READ_TEXT, "caf\xc3\xa9");
  CHECK(same_text(text, "caf\xc3\xa9"));
  CHECK(tavlo_last_error_kind() == 0);
  tavlo_free_string(text);
}

/* Thread A fails, then waits while thread B reads its own empty slot and fails differently;
 * A still reads its own failure. */
static pthread_barrier_t step;
static int a_ok = 0;
static int b_ok = 0;

static void* thread_a(void* unused) {
  (void)unused;
  (void)tavlo_test_fault(THROW_RUNTIME_ERROR, "");
  const char* mine = tavlo_last_error();
  pthread_barrier_wait(&step); /* A has failed */
  pthread_barrier_wait(&step); /* B has read and failed */
  a_ok = tavlo_last_error_kind() == 101 && tavlo_last_error() == mine && same_text(mine, kPanic);
  return NULL;
}

static void* thread_b(void* unused) {
  (void)unused;
  pthread_barrier_wait(&step);
  b_ok = tavlo_last_error_kind() == 0 && tavlo_last_error() == NULL;
  (void)tavlo_test_fault(ERROR_PAIR, "Document is encrypted");
  b_ok = b_ok && tavlo_last_error_kind() == 7;
  pthread_barrier_wait(&step);
  return NULL;
}

static void test_threads_have_own_slots(void) {
  pthread_t a, b;
  CHECK(pthread_barrier_init(&step, NULL, 2) == 0);
  CHECK(pthread_create(&a, NULL, thread_a, NULL) == 0);
  CHECK(pthread_create(&b, NULL, thread_b, NULL) == 0);
  pthread_join(a, NULL);
  pthread_join(b, NULL);
  pthread_barrier_destroy(&step);
  CHECK(a_ok);
  CHECK(b_ok);
}

/* pthread key destructors run after the thread's C++ thread_local objects are gone, so a call
 * from one meets a released slot: it must neither crash nor touch freed memory (AddressSanitizer
 * watches), and reads as empty. */
static pthread_key_t exit_key;
static int exit_call_done = 0;
static int exit_reads_empty = 0;

static void at_thread_exit(void* value) {
  (void)value;
  char* out = tavlo_test_fault(THROW_RUNTIME_ERROR, "");
  exit_reads_empty = out == NULL && tavlo_last_error_kind() == 0 && tavlo_last_error() == NULL;
  exit_call_done = 1;
}

static void* exiting_thread(void* unused) {
  (void)unused;
  (void)tavlo_test_fault(THROW_RUNTIME_ERROR, ""); /* the slot now holds a message */
  pthread_setspecific(exit_key, &exit_key);
  return NULL;
}

static void test_call_after_slot_release(void) {
  pthread_t t;
  CHECK(pthread_key_create(&exit_key, at_thread_exit) == 0);
  CHECK(pthread_create(&t, NULL, exiting_thread, NULL) == 0);
  pthread_join(t, NULL);
  CHECK(exit_call_done);
  CHECK(exit_reads_empty);
  pthread_key_delete(exit_key);
}

#endif /* TAVLO_FAULT_SEAM */

int main(void) {
  test_version_and_fresh_thread();
  test_frees_accept_null();
#ifdef TAVLO_FAULT_SEAM
  test_barrier();
  test_slot_life();
  test_utf8_arguments();
  test_threads_have_own_slots();
  test_call_after_slot_release();
#endif
  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
