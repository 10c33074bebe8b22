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
/* Written out by hand, so it must match the export's real signature: the C linker does not compare
   types. */
char* tavlo_test_fault(int32_t mode, const char* text);
/* The throwing modes and BROKEN_INVARIANT are expected to end as kind 101. ERROR_PAIR gives kind 7
   with the passed text as its message, whatever that text says. */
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

/* Plain counters without a lock, so CHECK belongs on the main thread only; the thread functions
   below report through flags that are checked after the join. */
static int failures = 0;
static int checks = 0;

/* Counts a failure and goes on, so a test that needs a pointer afterwards has to test it again and
   return. The condition is evaluated once, which matters because many of them call the library. */
#define CHECK(cond)                                                      \
  do {                                                                   \
    ++checks;                                                            \
    if (!(cond)) {                                                       \
      ++failures;                                                        \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                    \
  } while (0)

/* NULL equals only NULL: comparing NULL with "" gives 0, so a missing message and an empty one
   stay apart. */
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
  /* Compares addresses, not text: the same string is handed out again, and the caller does not
     free it. */
  CHECK(tavlo_version() == v);

  /* A thread that never called the library reads kind 0 and no message. */
  pthread_t t;
  int ok = 0;
  CHECK(pthread_create(&t, NULL, read_fresh_slot, &ok) == 0);
  /* The join comes before ok is read, so the thread's write is finished and the local variable
     outlives its use. */
  pthread_join(t, NULL);
  CHECK(ok);
}

static void test_frees_accept_null(void) {
  /* Memory that was never allocated on the heap: really freeing it would be an error that a
     sanitizer or the C library can catch. */
  uint8_t stack_bytes[4] = {1, 2, 3, 4};
  tavlo_free_document(NULL);
  tavlo_free_string(NULL);
  tavlo_free_bytes(NULL, 5);
  /* Length 0 means nothing to free, whatever the pointer. */
  tavlo_free_bytes(stack_bytes, 0);
  /* Frees do not clear the error slot, so this holds only while no earlier call on this thread has
     failed. That is why this test runs before the argument tests. */
  CHECK(tavlo_last_error_kind() == 0);
  CHECK(tavlo_last_error() == NULL);
}

/* --- Parsed fixtures --- */

static char* fixture(const char* name) {
  /* One buffer for all calls: the next call overwrites the path returned before. A test that keeps
     the pointer must not ask for a second fixture while it still needs the first. */
  static char path[4096];
  snprintf(path, sizeof path, "%s/%s", TAVLO_FIXTURES_DIR, name);
  return path;
}

static int starts_with(const char* text, const char* prefix) {
  return text != NULL && strncmp(text, prefix, strlen(prefix)) == 0;
}

/* With kind 0 and NULL this is the state expected after a successful call. */
static int has_error(int32_t kind, const char* message) {
  return tavlo_last_error_kind() == kind && same_text(tavlo_last_error(), message);
}

/* Compares a returned text with the expected one and frees it. */
static int take_equals(char* text, const char* expected) {
  /* The comparison and the printout come before the free, and the text is freed even when it
     differs. NULL may be passed for both arguments. */
  int same = same_text(text, expected);
  if (!same) fprintf(stderr, "  got: %s\n  wanted: %s\n", text ? text : "NULL", expected);
  tavlo_free_string(text);
  return same;
}

static void test_parse_arguments(void) {
  CHECK(tavlo_parse_file(NULL) == NULL);
  CHECK(has_error(100, "path is null"));
  CHECK(tavlo_parse_bytes(NULL, 10) == NULL);
  CHECK(has_error(100, "data is null"));
  /* Both arguments are wrong here, and the answer names the data: it is checked before the
     options, and a length of 0 does not excuse a NULL pointer. */
  CHECK(tavlo_parse_bytes_with_options(NULL, 0, "{\"bad\": 1}") == NULL);
  CHECK(has_error(100, "data is null"));

  /* A non-NULL pointer with no bytes goes to the loader. */
  static const uint8_t nothing[1] = {0};
  CHECK(tavlo_parse_bytes(nothing, 0) == NULL);
  /* Any kind will do except 100, which would mean that the arguments were refused before loading. */
  CHECK(tavlo_last_error_kind() != 0 && tavlo_last_error_kind() != 100);

  /* The path is read before the options. */
  CHECK(tavlo_parse_file_with_options("/tmp/\xff.pdf", "null") == NULL);
  /* "/tmp/" takes indexes 0 to 4, so the bad byte is at 5. The options are invalid too, but are
     not what gets reported. */
  CHECK(has_error(100, "invalid utf-8 sequence of 1 bytes from index 5"));
  /* The text "null" is refused, although a NULL pointer stands for the defaults. A repeated key is
     refused as well, rather than letting one of the two values win. */
  const char* bad_options[] = {"null", "", "{\"parallel\": true, \"parallel\": false}",
                               "{\"cleanup_preset\": \"none\"}", "{\"ai_base_url\": \"x\"}"};
  for (size_t i = 0; i < sizeof bad_options / sizeof bad_options[0]; ++i) {
    /* The file itself is good, so only the options can make this fail. */
    CHECK(tavlo_parse_file_with_options(fixture("ffi/pages10.pdf"), bad_options[i]) == NULL);
    CHECK(tavlo_last_error_kind() == 100);
    CHECK(starts_with(tavlo_last_error(), "invalid options_json: "));
  }
  CHECK(tavlo_parse_file_with_options(fixture("ffi/pages10.pdf"),
                                      "{\"min_image_dimension\": -1}") == NULL);
  CHECK(tavlo_last_error_kind() == 100);

  CHECK(tavlo_parse_file(fixture("ffi/no such file.pdf")) == NULL);
  CHECK(tavlo_last_error_kind() == 2);
  /* Only the prefix is compared, since the rest of the message describes the system's error. */
  CHECK(starts_with(tavlo_last_error(), "I/O error: "));
}

static void test_encrypted(void) {
  const char* path = fixture("raw/aes_128.pdf");
  /* Kind 6 says that a password is needed, kind 7 that the one given was wrong, so a host can tell
     when to ask and when to ask again. */
  CHECK(tavlo_parse_file(path) == NULL);
  CHECK(has_error(6, "Document is encrypted"));
  CHECK(tavlo_parse_file_with_options(path, "{\"password\": \"wrong\"}") == NULL);
  CHECK(has_error(7, "Invalid password"));

  TavloDocument* doc = tavlo_parse_file_with_options(path, "{\"password\": \"user\"}");
  CHECK(doc != NULL);
  /* The slot still held kind 7 from the wrong password; the successful parse has to empty it. */
  CHECK(has_error(0, NULL));
  CHECK(take_equals(tavlo_get_title(doc), "Tavlo fixture"));
  CHECK(tavlo_section_count(doc) == 2);
  char* quality = tavlo_get_extraction_quality(doc);
  /* Still reported as encrypted after being opened with the right password. */
  CHECK(quality != NULL && strstr(quality, "\"encrypted\":true") != NULL);
  tavlo_free_string(quality);
  tavlo_free_document(doc);
}

static void test_metadata(void) {
  /* Extracted text loses its control characters, NUL among them, before it reaches the model;
   * the kind-102 refusal of a title holding NUL is checked on a built document in the C++
   * tests. */
  TavloDocument* doc = tavlo_parse_file(fixture("ffi/title_nul.pdf"));
  CHECK(doc != NULL);
  CHECK(take_equals(tavlo_get_title(doc), "ab"));
  CHECK(take_equals(tavlo_get_author(doc), "A. Writer"));
  CHECK(has_error(0, NULL));
  tavlo_free_document(doc);

  doc = tavlo_parse_file(fixture("ffi/empty_title.pdf"));
  CHECK(doc != NULL);
  CHECK(take_equals(tavlo_get_title(doc), ""));
  /* An absent author is NULL with no error set, while the empty title above is "". NULL alone is
     therefore no proof of failure; the kind has to be read too. */
  CHECK(tavlo_get_author(doc) == NULL);
  CHECK(has_error(0, NULL));
  tavlo_free_document(doc);
}

static void test_pages_and_outputs(void) {
  const char* path = fixture("ffi/pages10.pdf");
  TavloDocument* all = tavlo_parse_file(path);
  TavloDocument* same = tavlo_parse_file_with_options(path, NULL);
  CHECK(all != NULL && same != NULL);
  /* CHECK only counts, so without this return the calls below would go on with a NULL document. */
  if (all == NULL || same == NULL) return;
  CHECK(tavlo_section_count(all) == 10);
  CHECK(take_equals(tavlo_get_title(all), "Ten pages"));
  CHECK(tavlo_get_author(all) == NULL);
  CHECK(has_error(0, NULL));

  /* NULL options are the defaults: the same document. */
  char* a = tavlo_to_json(all, 1);
  char* b = tavlo_to_json(same, 1);
  char* pretty = tavlo_to_json(all, 0);
  /* The test for NULL is needed because same_text counts two NULLs as equal, which would let two
     failed conversions pass. */
  CHECK(a != NULL && same_text(a, b));
  /* With 1 the JSON is compact, with 0 it is indented: a line break and two spaces before a key
     show the second form. */
  CHECK(pretty != NULL && !same_text(a, pretty) && strstr(pretty, "\n  \"") != NULL);
  tavlo_free_string(a);
  tavlo_free_string(b);
  tavlo_free_string(pretty);

  char* stats = tavlo_page_stats(all, 3);
  /* The comma ends the number, so "page":3, cannot match page 30, nor "rotation":90, match 900. */
  CHECK(stats != NULL && strstr(stats, "\"page\":3,") != NULL &&
        strstr(stats, "\"rotation\":90,") != NULL);
  tavlo_free_string(stats);
  /* The page number is signed, and the message repeats it as passed. Page 11 below is the first
     one past the end. */
  CHECK(tavlo_page_stats(all, -1) == NULL);
  CHECK(has_error(14, "page -1 out of range (document has 10 pages)"));
  CHECK(tavlo_page_stats(all, 11) == NULL);
  CHECK(has_error(14, "page 11 out of range (document has 10 pages)"));

  /* Resources are off by default. */
  CHECK(tavlo_resource_count(all) == 0);
  CHECK(take_equals(tavlo_get_resource_ids(all), "[]"));
  CHECK(tavlo_get_resource_info(all, "img1") == NULL);
  CHECK(has_error(16, "resource not found: img1"));
  /* Starts at a value other than 0, so the check below shows that the failing call itself set the
     length to 0. */
  size_t len = 5;
  CHECK(tavlo_get_resource_data(all, "img1", &len) == NULL);
  CHECK(len == 0);

  char* quality = tavlo_get_extraction_quality(all);
  const char* keys[] = {"char_count",
                        "word_count",
                        "replacement_char_count",
                        "encrypted",
                        "is_scan_pdf",
                        "suppressed_ocr_pages",
                        "suppressed_text_runs",
                        "undecodable_content_streams",
                        "pages_incomplete",
                        "declared_page_count",
                        "unresolved_page_nodes",
                        "skipped_object_count",
                        "unsupported_image_count",
                        "ai_fallback_count"};
  for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
    char quoted[64];
    /* The quotes matter: "char_count" is also the tail of "replacement_char_count", and without
       the opening quote the longer key would satisfy the search for the shorter one. */
    snprintf(quoted, sizeof quoted, "\"%s\":", keys[i]);
    CHECK(quality != NULL && strstr(quality, quoted) != NULL);
  }
  tavlo_free_string(quality);

  char* md = tavlo_to_markdown(all, 0x08);
  CHECK(md != NULL && strstr(md, "<!-- page 10 -->") != NULL);
  tavlo_free_string(md);
  CHECK(tavlo_to_markdown(all, 0x80) == NULL);
  /* 0x3f covers bits 0 to 5, and 0x80 is bit 7. An unknown bit fails the call instead of being
     ignored. */
  CHECK(has_error(100, "unknown flag bits 0x80 (this library defines 0x3f)"));
  char* text = tavlo_to_text(all);
  CHECK(text != NULL);
  tavlo_free_string(text);
  tavlo_free_document(all);
  tavlo_free_document(same);

  /* Pages are numbers, not positions. */
  TavloDocument* some =
      tavlo_parse_file_with_options(path, "{\"pages\": {\"range\": {\"from\": 4, \"to\": 6}}}");
  CHECK(some != NULL);
  if (some == NULL) return;
  /* Both ends of the range count: pages 4, 5 and 6 make three sections. */
  CHECK(tavlo_section_count(some) == 3);
  stats = tavlo_page_stats(some, 4);
  CHECK(stats != NULL);
  tavlo_free_string(stats);
  /* Page 1 exists in the file but was not selected, so it is out of range here, and the message
     counts the three parsed pages rather than ten. */
  CHECK(tavlo_page_stats(some, 1) == NULL);
  CHECK(has_error(14, "page 1 out of range (document has 3 pages)"));
  CHECK(tavlo_page_to_text(some, 1) == NULL);
  CHECK(has_error(14, "page 1 out of range (document has 3 pages)"));
  text = tavlo_page_to_text(some, 5);
  CHECK(text != NULL && has_error(0, NULL));
  tavlo_free_string(text);
  md = tavlo_page_to_markdown(some, 6, 0x09);
  /* 0x09 is 0x08, the bit used for page comments above, together with 0x01. The output has to open
     with the block between the --- lines, and the comment carries the page's own number, 6, not
     its position, 3. */
  CHECK(md != NULL && starts_with(md, "---\npages: 0\n---\n") && strstr(md, "<!-- page 6 -->"));
  tavlo_free_string(md);
  CHECK(tavlo_to_markdown_with_options(some, "{\"pages\": {\"pages\": [2]}}") == NULL);
  /* This wording has a capital P and "is", unlike the page calls above. Both forms are pinned, so
     one cannot be swapped for the other. */
  CHECK(has_error(14, "Page 2 is out of range (document has 3 pages)"));
  tavlo_free_document(some);

  /* The same from bytes. */
  FILE* f = fopen(path, "rb");
  CHECK(f != NULL);
  if (f == NULL) return;
  /* Holds 65536 bytes; a larger fixture would be cut off by the read, and the parses below would
     then see a damaged file. */
  static uint8_t bytes[1 << 16];
  size_t n = fread(bytes, 1, sizeof bytes, f);
  fclose(f);
  TavloDocument* from_bytes =
      tavlo_parse_bytes_with_options(bytes, n, "{\"pages\": {\"pages\": [2, 3]}}");
  CHECK(from_bytes != NULL && tavlo_section_count(from_bytes) == 2);
  tavlo_free_document(from_bytes);
  /* The first 100 bytes only, so the file breaks off early. Which kind results is left open, as
     long as it is not 0. */
  CHECK(tavlo_parse_bytes(bytes, 100) == NULL);
  CHECK(tavlo_last_error_kind() != 0);
  /* ...and a successful parse clears that failure. */
  from_bytes = tavlo_parse_bytes(bytes, n);
  CHECK(from_bytes != NULL && has_error(0, NULL));
  tavlo_free_document(from_bytes);
}

#ifdef TAVLO_FAULT_SEAM

static const char kPanic[] = "a panic was caught at the ABI boundary";
/* Running out of memory is the one case with a suffix of its own; the other faults share the plain
   text, and nothing from the thrown exception appears in it. */
static const char kOutOfMemory[] = "a panic was caught at the ABI boundary: out of memory";

static void test_barrier(void) {
  const struct {
    int mode;
    const char* message;
  } cases[] = {
      {THROW_RUNTIME_ERROR, kPanic},
      {THROW_BAD_ALLOC, kOutOfMemory},
      {THROW_INT, kPanic},
      {BROKEN_INVARIANT, kPanic},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* The call has to return normally with NULL: an exception that got through to this C code
       would have no handler here. */
    char* out = tavlo_test_fault(cases[i].mode, "x");
    CHECK(out == NULL);
    CHECK(tavlo_last_error_kind() == 101);
    CHECK(same_text(tavlo_last_error(), cases[i].message));
  }
}

static void test_slot_life(void) {
  /* A failure stays readable, at the same address, until the next clearing call. */
  CHECK(tavlo_test_fault(ERROR_PAIR, "Invalid password") == NULL);
  /* The text belongs to the slot and is not freed by the caller. Comparing the address later shows
     that reading neither copies nor moves it. */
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
  /* The result belongs to the caller and is freed further down, after the slot has been read. */
  char* ok = tavlo_test_fault(SUCCEED, "kept");
  CHECK(same_text(ok, "kept"));
  /* ...but a successful clearing call empties it. */
  CHECK(tavlo_last_error_kind() == 0);
  CHECK(tavlo_last_error() == NULL);
  tavlo_free_string(ok);

  /* Freeing after a failure keeps the failure. */
  char* keep = tavlo_test_fault(SUCCEED, "to free");
  CHECK(tavlo_test_fault(THROW_INT, "") == NULL);
  /* A real allocation this time, made before the failure, where the frees above had only NULL or a
     length of 0. */
  tavlo_free_string(keep);
  CHECK(tavlo_last_error_kind() == 101);
  CHECK(same_text(tavlo_last_error(), kPanic));

  /* A message holding NUL is dropped; its kind stays. */
  CHECK(tavlo_test_fault(ERROR_PAIR_WITH_NUL, "") == NULL);
  CHECK(tavlo_last_error_kind() == 8);
  /* A kind without a message is possible, so a host should decide by the kind and be ready for
     NULL text. */
  CHECK(tavlo_last_error() == NULL);

  /* A result text holding NUL is never handed out. */
  CHECK(tavlo_test_fault(OUTPUT_WITH_NUL, "") == NULL);
  /* A C string would end at the NUL and silently lose the rest, so the call fails with kind 102
     instead. */
  CHECK(tavlo_last_error_kind() == 102);
  CHECK(same_text(tavlo_last_error(), "output contains null byte"));
}

static void test_utf8_arguments(void) {
  /* The literal is split because "b" is a hex digit: written together, the escape would be read as
     \xffb, too large for a char. */
  CHECK(tavlo_test_fault(READ_TEXT,
                         "a\xff"
                         "b") == NULL);
  CHECK(tavlo_last_error_kind() == 100);
  CHECK(same_text(tavlo_last_error(), "invalid utf-8 sequence of 1 bytes from index 1"));

  CHECK(tavlo_test_fault(READ_TEXT, "ab\xe2\x82") == NULL);
  CHECK(tavlo_last_error_kind() == 100);
  /* \xe2 opens a three-byte sequence, but the text ends after two, hence "incomplete" from index
     2. The \xff above cannot begin a sequence at all and is reported as invalid. */
  CHECK(same_text(tavlo_last_error(), "incomplete utf-8 byte sequence from index 2"));

  char* text = tavlo_test_fault(READ_TEXT, "caf\xc3\xa9");
  CHECK(same_text(text, "caf\xc3\xa9"));
  CHECK(tavlo_last_error_kind() == 0);
  tavlo_free_string(text);
}

/* Thread A fails, then waits while thread B reads its own empty slot and fails differently;
 * A still reads its own failure. */
static pthread_barrier_t step;
/* Each flag is written by one thread and read by the main thread after the joins, so no lock is
   needed. */
static int a_ok = 0;
static int b_ok = 0;

static void* thread_a(void* unused) {
  (void)unused;
  (void)tavlo_test_fault(THROW_RUNTIME_ERROR, "");
  const char* mine = tavlo_last_error();
  /* The two waits fix the order: A fails, B reads and fails, A reads again. Thread B must keep the
     same number of waits, or one side would block for good. */
  pthread_barrier_wait(&step); /* A has failed */
  pthread_barrier_wait(&step); /* B has read and failed */
  /* Kind, address and text are all compared, so an overwrite by B's failure would show even if the
     pointer stayed the same. */
  a_ok = tavlo_last_error_kind() == 101 && tavlo_last_error() == mine && same_text(mine, kPanic);
  return NULL;
}

static void* thread_b(void* unused) {
  (void)unused;
  pthread_barrier_wait(&step);
  /* Read before B makes its own failure: A's kind 101 is already set by now and must not be
     visible here. */
  b_ok = tavlo_last_error_kind() == 0 && tavlo_last_error() == NULL;
  (void)tavlo_test_fault(ERROR_PAIR, "Document is encrypted");
  /* Kind 7 differs from A's 101, so a shared slot could not satisfy both threads. */
  b_ok = b_ok && tavlo_last_error_kind() == 7;
  pthread_barrier_wait(&step);
  return NULL;
}

static void test_threads_have_own_slots(void) {
  pthread_t a, b;
  /* The count is 2, one for each thread started below. */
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
/* Kept apart from the other flag, so that a destructor that did not run can be told from one that
   read the wrong state. */
static int exit_call_done = 0;
static int exit_reads_empty = 0;

static void at_thread_exit(void* value) {
  (void)value;
  char* out = tavlo_test_fault(THROW_RUNTIME_ERROR, "");
  /* The failing call still returns NULL, but with the slot gone there is nowhere to keep its
     error, so the kind reads 0. */
  exit_reads_empty = out == NULL && tavlo_last_error_kind() == 0 && tavlo_last_error() == NULL;
  exit_call_done = 1;
}

static void* exiting_thread(void* unused) {
  (void)unused;
  (void)tavlo_test_fault(THROW_RUNTIME_ERROR, ""); /* the slot now holds a message */
  /* The value must not be NULL, because a key's destructor is skipped for NULL values. Any address
     would do; the destructor does not look at it. */
  pthread_setspecific(exit_key, &exit_key);
  return NULL;
}

static void test_call_after_slot_release(void) {
  pthread_t t;
  CHECK(pthread_key_create(&exit_key, at_thread_exit) == 0);
  CHECK(pthread_create(&t, NULL, exiting_thread, NULL) == 0);
  /* The join returns once the thread has fully ended, key destructors included, so both flags are
     final when they are read. */
  pthread_join(t, NULL);
  CHECK(exit_call_done);
  CHECK(exit_reads_empty);
  /* Deleting a key runs no destructors, so this has to wait until the thread is gone. */
  pthread_key_delete(exit_key);
}

#endif /* TAVLO_FAULT_SEAM */

int main(void) {
  test_version_and_fresh_thread();
  test_frees_accept_null();
  test_parse_arguments();
  test_encrypted();
  test_metadata();
  test_pages_and_outputs();
#ifdef TAVLO_FAULT_SEAM
  test_barrier();
  test_slot_life();
  test_utf8_arguments();
  test_threads_have_own_slots();
  test_call_after_slot_release();
#endif
  printf("%d passed, %d failed\n", checks - failures, failures);
  /* The exit status is how a test runner learns of failures, since a failed CHECK does not stop
     the program. */
  return failures == 0 ? 0 : 1;
}
