#include "morvel_shared/refine/cmark_guard.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm/registry.h>
#include <cmark-gfm/syntax_extension.h>
#include <pthread.h>
#include <setjmp.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Initial-exec: the variables sit in the static TLS block, so reaching them never allocates (a
 * lazily allocated dynamic TLS block could not be had once memory has run out). */
#define THREAD_STATE static __thread __attribute__((tls_model("initial-exec")))

/* The arena that the current guarded call allocates in, and where a failed allocation goes. */
THREAD_STATE morvel_cmark_arena* t_arena;
THREAD_STATE jmp_buf* t_target;

static _Noreturn void out_of_memory(const char* what) {
  if (t_target != NULL) longjmp(*t_target, 1);
  /* A cmark call that no wrapper guards: fail the way cmark-gfm's own allocator does. */
  fprintf(stderr, "[cmark] %s returned null pointer, aborting\n", what);
  abort();
}

static void link_after(morvel_cmark_block* at, morvel_cmark_block* block) {
  block->link.prev = at;
  block->link.next = at->link.next;
  at->link.next->link.prev = block;
  at->link.next = block;
}

static void unlink_block(morvel_cmark_block* block) {
  block->link.prev->link.next = block->link.next;
  block->link.next->link.prev = block->link.prev;
}

static morvel_cmark_block* header_of(void* p) { return (morvel_cmark_block*)p - 1; }

/* A block of `size` bytes after its header, not yet linked anywhere. */
static morvel_cmark_block* new_block(size_t size, const char* what) {
  if (size > SIZE_MAX - sizeof(morvel_cmark_block)) out_of_memory(what);
  morvel_cmark_block* block = morvel_cmark_block_allocate(sizeof(morvel_cmark_block) + size);
  if (block == NULL) out_of_memory(what);
  block->link.size = size;
  return block;
}

/* Into the current arena; outside a guarded call the block links to itself, owned by whoever
 * frees it through cmark. */
static void adopt(morvel_cmark_block* block) {
  if (t_arena != NULL) {
    link_after(&t_arena->sentinel, block);
  } else {
    block->link.prev = block;
    block->link.next = block;
  }
}

static void* arena_calloc(size_t count, size_t size) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) out_of_memory("calloc");
  morvel_cmark_block* block = new_block(bytes, "calloc");
  memset(block + 1, 0, bytes);
  adopt(block);
  return block + 1;
}

static void* arena_realloc(void* p, size_t size) {
  if (p == NULL) {
    morvel_cmark_block* block = new_block(size, "realloc");
    adopt(block);
    return block + 1;
  }
  morvel_cmark_block* old = header_of(p);
  /* On failure the old block stays where it is, as realloc leaves it. */
  morvel_cmark_block* block = new_block(size, "realloc");
  memcpy(block + 1, p, old->link.size < size ? old->link.size : size);
  if (old->link.next == old) {
    block->link.prev = block;
    block->link.next = block;
  } else {
    link_after(old, block);
    unlink_block(old);
  }
  morvel_cmark_block_release(old);
  return block + 1;
}

static void arena_free(void* p) {
  if (p == NULL) return;
  morvel_cmark_block* block = header_of(p);
  unlink_block(block);
  morvel_cmark_block_release(block);
}

static cmark_mem arena_mem = {arena_calloc, arena_realloc, arena_free};

void morvel_cmark_arena_init(morvel_cmark_arena* arena) {
  arena->sentinel.link.prev = &arena->sentinel;
  arena->sentinel.link.next = &arena->sentinel;
  arena->sentinel.link.size = 0;
}

void morvel_cmark_arena_release(morvel_cmark_arena* arena) {
  morvel_cmark_block* block = arena->sentinel.link.next;
  while (block != &arena->sentinel) {
    morvel_cmark_block* next = block->link.next;
    morvel_cmark_block_release(block);
    block = next;
  }
  morvel_cmark_arena_init(arena);
}

size_t morvel_cmark_arena_blocks(const morvel_cmark_arena* arena) {
  size_t n = 0;
  for (const morvel_cmark_block* b = arena->sentinel.link.next; b != &arena->sentinel;
       b = b->link.next)
    ++n;
  return n;
}

/* Opens a guarded call on `arena`: a failed allocation in what follows returns
 * MORVEL_CMARK_OUT_OF_MEMORY from the enclosing wrapper. Only cmark calls may follow, up to
 * GUARD_END. The previous state is kept in locals that are not written after setjmp. */
#define GUARD_BEGIN(arena)                               \
  jmp_buf guard_target;                                  \
  morvel_cmark_arena* const guard_saved_arena = t_arena; \
  jmp_buf* const guard_saved_target = t_target;          \
  if (setjmp(guard_target) != 0) {                       \
    t_arena = guard_saved_arena;                         \
    t_target = guard_saved_target;                       \
    return MORVEL_CMARK_OUT_OF_MEMORY;                   \
  }                                                      \
  t_arena = (arena);                                     \
  t_target = &guard_target

#define GUARD_END()            \
  t_arena = guard_saved_arena; \
  t_target = guard_saved_target

/* Registration is the one thing here done under a process-wide lock; parses take none. */
static pthread_mutex_t registration_lock = PTHREAD_MUTEX_INITIALIZER;

/* A lock another thread held when the host called fork() would stay held in the child for good,
 * and a child whose registration had not gone through yet would wait on it at its first clean-up
 * pass: the forking thread takes the lock before the fork and releases it on both sides after
 * it. */
static void before_fork(void) { pthread_mutex_lock(&registration_lock); }

static void after_fork(void) { pthread_mutex_unlock(&registration_lock); }

static pthread_once_t fork_handlers_once = PTHREAD_ONCE_INIT;

/* Without memory for the handlers the lock works as before, only not across a fork. */
static void register_fork_handlers(void) {
  (void)pthread_atfork(before_fork, after_fork, after_fork);
}

/* cmark-gfm keeps the characters that can start an inline in two process-wide tables. A parser
 * adds the characters of its extensions ("~" of strikethrough) when it starts on the inlines, in
 * cmark_parser_finish, and takes them out again when it is done there, whatever other parsers
 * are still reading: one parse finishing would turn another's "~p~" into plain text halfway
 * through. The same lists of characters tell a parser which extension closes a delimiter, so
 * they cannot simply be taken off the extensions.
 *
 * So registration sets strikethrough's "~" in the tables for good, and a parse attaches a copy of
 * strikethrough of its own that starts with no characters: adding them changes nothing. The
 * copy's reading of "~" is strikethrough's, except that the delimiters it leaves carry NUL for
 * "~" (a byte that parsed text never holds: cmark reads it as U+FFFD), and from its first such
 * delimiter on the copy names NUL as its character, so that the delimiters reach strikethrough's
 * own closing. Taking the characters out at the end then stores a 0 over the 0 that NUL always
 * has in the tables. Every other extension attached here has no characters of its own. */
#define DELIMITER_MARK 0

static _Atomic(cmark_syntax_extension*) prepared_strikethrough;
static cmark_llist mark_characters = {NULL, (void*)(uintptr_t)DELIMITER_MARK};

static cmark_node* copy_match(cmark_syntax_extension* self, cmark_parser* parser,
                              cmark_node* parent, unsigned char character,
                              cmark_inline_parser* inline_parser) {
  cmark_syntax_extension* original =
      atomic_load_explicit(&prepared_strikethrough, memory_order_relaxed);
  delimiter* const before = cmark_inline_parser_get_last_delimiter(inline_parser);
  cmark_node* node = original->match_inline(original, parser, parent, character, inline_parser);
  delimiter* const pushed = cmark_inline_parser_get_last_delimiter(inline_parser);
  if (pushed != NULL && pushed != before && pushed->delim_char == '~') {
    pushed->delim_char = DELIMITER_MARK;
    self->special_inline_chars = &mark_characters;
  }
  return node;
}

static delimiter* copy_insert(cmark_syntax_extension* self, cmark_parser* parser,
                              cmark_inline_parser* inline_parser, delimiter* opener,
                              delimiter* closer) {
  (void)self;
  cmark_syntax_extension* original =
      atomic_load_explicit(&prepared_strikethrough, memory_order_relaxed);
  return original->insert_inline_from_delim(original, parser, inline_parser, opener, closer);
}

/* `extensions` holds null where the parse's own copy of strikethrough goes. The copy lives in the
 * arena, as long as the tree. */
static morvel_cmark_status parse_guarded(morvel_cmark_arena* arena, const char* text, size_t length,
                                         int options, cmark_syntax_extension* const* extensions,
                                         size_t extension_count, cmark_node** document) {
  GUARD_BEGIN(arena);
  cmark_parser* parser = cmark_parser_new_with_mem(options, &arena_mem);
  for (size_t i = 0; i < extension_count; ++i) {
    cmark_syntax_extension* extension = extensions[i];
    if (extension == NULL) {
      extension = arena_calloc(1, sizeof *extension);
      *extension = *atomic_load_explicit(&prepared_strikethrough, memory_order_relaxed);
      extension->special_inline_chars = NULL;
      extension->emphasis = 0;
      extension->match_inline = copy_match;
      extension->insert_inline_from_delim = copy_insert;
    }
    cmark_parser_attach_syntax_extension(parser, extension);
  }
  cmark_parser_feed(parser, text, length);
  cmark_node* root = cmark_parser_finish(parser);
  cmark_parser_free(parser);
  GUARD_END();
  *document = root;
  return MORVEL_CMARK_OK;
}

static morvel_cmark_status add_characters_guarded(morvel_cmark_arena* arena,
                                                  cmark_syntax_extension* strikethrough);

/* The library links a copy of cmark-gfm of its own, so a host's parses with cmark-gfm's shared
 * library never reach these tables. Code built into the same program as these objects can still
 * attach the registry's strikethrough itself (tests read Markdown back that way), and takes "~"
 * out of the tables when its parse ends. So a parse here first reads "~a~" with its own copy,
 * which changes no table, and only when that is no strikethrough puts the characters back, under
 * the registration lock. */
static morvel_cmark_status keep_characters(cmark_syntax_extension* strikethrough) {
  morvel_cmark_arena arena;
  morvel_cmark_arena_init(&arena);
  cmark_syntax_extension* const copy[1] = {NULL};
  cmark_node* root = NULL;
  morvel_cmark_status status = parse_guarded(&arena, "~a~", 3, 0, copy, 1, &root);
  int intact = 0;
  if (status == MORVEL_CMARK_OK) {
    cmark_node* paragraph = cmark_node_first_child(root);
    cmark_node* first = paragraph != NULL ? cmark_node_first_child(paragraph) : NULL;
    intact = first != NULL && strcmp(cmark_node_get_type_string(first), "strikethrough") == 0;
  }
  morvel_cmark_arena_release(&arena);
  if (status != MORVEL_CMARK_OK || intact) return status;
  pthread_mutex_lock(&registration_lock);
  status = add_characters_guarded(&arena, strikethrough);
  morvel_cmark_arena_release(&arena);
  pthread_mutex_unlock(&registration_lock);
  return status;
}

/* Parses attach at most this many extensions (the core ones number five). */
#define MAX_ATTACHED 16

morvel_cmark_status morvel_cmark_parse(morvel_cmark_arena* arena, const char* text, size_t length,
                                       int options, const char* const* extensions,
                                       size_t extension_count, cmark_node** document) {
  *document = NULL;
  if (extension_count > MAX_ATTACHED) return MORVEL_CMARK_NO_EXTENSION;
  cmark_syntax_extension* const strikethrough =
      atomic_load_explicit(&prepared_strikethrough, memory_order_acquire);
  cmark_syntax_extension* found[MAX_ATTACHED];
  for (size_t i = 0; i < extension_count; ++i) {
    found[i] = cmark_find_syntax_extension(extensions[i]);
    if (found[i] == NULL) return MORVEL_CMARK_NO_EXTENSION;
    if (found[i] == strikethrough) {
      found[i] = NULL;
    } else if (found[i]->special_inline_chars != NULL) {
      /* It would set and clear its characters in cmark's tables while other threads parse. */
      return MORVEL_CMARK_NO_EXTENSION;
    }
  }
  for (size_t i = 0; i < extension_count; ++i) {
    if (found[i] != NULL) continue;
    const morvel_cmark_status kept = keep_characters(strikethrough);
    if (kept != MORVEL_CMARK_OK) return kept;
    break;
  }
  return parse_guarded(arena, text, length, options, found, extension_count, document);
}

morvel_cmark_status morvel_cmark_iter_new(morvel_cmark_arena* arena, cmark_node* root,
                                          cmark_iter** iter) {
  GUARD_BEGIN(arena);
  cmark_iter* made = cmark_iter_new(root);
  GUARD_END();
  *iter = made;
  return MORVEL_CMARK_OK;
}

#define TEXT_GETTER(name, getter)                                                             \
  morvel_cmark_status name(morvel_cmark_arena* arena, cmark_node* node, const char** value) { \
    GUARD_BEGIN(arena);                                                                       \
    const char* got = getter(node);                                                           \
    GUARD_END();                                                                              \
    *value = got;                                                                             \
    return MORVEL_CMARK_OK;                                                                   \
  }

TEXT_GETTER(morvel_cmark_get_literal, cmark_node_get_literal)
TEXT_GETTER(morvel_cmark_get_url, cmark_node_get_url)
TEXT_GETTER(morvel_cmark_get_title, cmark_node_get_title)
TEXT_GETTER(morvel_cmark_get_fence_info, cmark_node_get_fence_info)

morvel_cmark_status morvel_cmark_set_url(morvel_cmark_arena* arena, cmark_node* node,
                                         const char* url) {
  GUARD_BEGIN(arena);
  cmark_node_set_url(node, url);
  GUARD_END();
  return MORVEL_CMARK_OK;
}

/* Registration.
 *
 * cmark-gfm registers extensions through its process-wide default allocator. For the time of the
 * registration, under a lock, that allocator's functions are replaced by ones that record the
 * blocks handed to this thread and jump out when one cannot be had. The blocks are plain C heap
 * blocks, so cmark can free them later through its own allocator. When the registration fails,
 * the extensions already entered in cmark's registry are released through cmark, every other
 * block recorded is freed, and the registry is empty again as before; the next call tries anew.
 * Other threads that use the default allocator meanwhile get cmark's usual behaviour. */

/* The registration makes a few dozen blocks; one beyond this fails it as if memory ran out. */
#define REGISTRATION_BLOCKS 256
/* Each attempt takes new node type numbers from cmark, of which there are some 16000; past this
 * many failed attempts the extensions are not registered any more. */
#define REGISTRATION_ATTEMPTS 1000

static atomic_bool registered;
static unsigned failed_registrations; /* under the lock */
static cmark_mem original_default;    /* under the lock, during a registration */
static void* registration_blocks[REGISTRATION_BLOCKS];
static size_t registration_block_count;
THREAD_STATE int t_registering;

static void record_block(void* p) {
  if (registration_block_count == REGISTRATION_BLOCKS) {
    free(p);
    out_of_memory("calloc");
  }
  registration_blocks[registration_block_count++] = p;
}

/* Forgets `p`; false when it was not recorded. */
static int forget_block(void* p) {
  for (size_t i = 0; i < registration_block_count; ++i) {
    if (registration_blocks[i] == p) {
      registration_blocks[i] = registration_blocks[--registration_block_count];
      return 1;
    }
  }
  return 0;
}

static void* registration_calloc(size_t count, size_t size) {
  if (!t_registering) return original_default.calloc(count, size);
  void* p = calloc(count, size);
  if (p == NULL) out_of_memory("calloc");
  record_block(p);
  return p;
}

static void* registration_realloc(void* p, size_t size) {
  if (!t_registering) return original_default.realloc(p, size);
  /* Recorded again below, under its new address: realloc may move it, or free it on success. */
  if (p != NULL && !forget_block(p)) {
    /* Not one of ours: leave it to cmark's own realloc. */
    return original_default.realloc(p, size);
  }
  void* q = realloc(p, size);
  if (q == NULL) {
    if (p != NULL) record_block(p);
    out_of_memory("realloc");
  }
  record_block(q);
  return q;
}

static void registration_free(void* p) {
  if (t_registering && p != NULL) forget_block(p);
  original_default.free(p);
}

/* The registration itself: a separate function, so that the lock and the saved allocator are
 * reached only through globals after a jump. */
static morvel_cmark_status register_guarded(void) {
  GUARD_BEGIN(NULL);
  cmark_gfm_core_extensions_ensure_registered();
  GUARD_END();
  return MORVEL_CMARK_OK;
}

static morvel_cmark_status list_extensions(morvel_cmark_arena* arena, cmark_llist** list) {
  GUARD_BEGIN(arena);
  cmark_llist* made = cmark_list_syntax_extensions(&arena_mem);
  GUARD_END();
  *list = made;
  return MORVEL_CMARK_OK;
}

/* Whether cmark's registry holds anything, without using its allocator. */
static morvel_cmark_status registry_empty(int* empty) {
  morvel_cmark_arena arena;
  morvel_cmark_arena_init(&arena);
  cmark_llist* list = NULL;
  const morvel_cmark_status status = list_extensions(&arena, &list);
  *empty = list == NULL;
  morvel_cmark_arena_release(&arena);
  return status;
}

/* Sets strikethrough's characters in cmark's tables for good, as a parser does when it starts on
 * the inlines: attached to a parser that reads nothing and is freed at once. */
static morvel_cmark_status add_characters_guarded(morvel_cmark_arena* arena,
                                                  cmark_syntax_extension* strikethrough) {
  GUARD_BEGIN(arena);
  cmark_parser* parser = cmark_parser_new_with_mem(0, &arena_mem);
  cmark_parser_attach_syntax_extension(parser, strikethrough);
  GUARD_END();
  cmark_manage_extensions_special_characters(parser, 1);
  cmark_parser_free(parser);
  return MORVEL_CMARK_OK;
}

/* Under the registration lock, with the extensions registered. */
static morvel_cmark_status prepare_extensions(void) {
  cmark_syntax_extension* strikethrough = cmark_find_syntax_extension("strikethrough");
  if (strikethrough == NULL) return MORVEL_CMARK_OK;
  morvel_cmark_arena arena;
  morvel_cmark_arena_init(&arena);
  const morvel_cmark_status status = add_characters_guarded(&arena, strikethrough);
  morvel_cmark_arena_release(&arena);
  if (status == MORVEL_CMARK_OK) {
    atomic_store_explicit(&prepared_strikethrough, strikethrough, memory_order_release);
  }
  return status;
}

morvel_cmark_status morvel_cmark_register_extensions(void) {
  if (atomic_load_explicit(&registered, memory_order_acquire)) return MORVEL_CMARK_OK;
  pthread_once(&fork_handlers_once, register_fork_handlers);
  pthread_mutex_lock(&registration_lock);
  morvel_cmark_status status = MORVEL_CMARK_OK;
  int empty = 0;
  if (atomic_load_explicit(&registered, memory_order_relaxed)) {
    status = MORVEL_CMARK_OK;
  } else if (cmark_find_syntax_extension("table") != NULL) {
    /* Someone else in the process registered them. */
    status = prepare_extensions();
    if (status == MORVEL_CMARK_OK) atomic_store_explicit(&registered, 1, memory_order_release);
  } else if (failed_registrations >= REGISTRATION_ATTEMPTS) {
    status = MORVEL_CMARK_OUT_OF_MEMORY;
  } else if ((status = registry_empty(&empty)) != MORVEL_CMARK_OK) {
    /* No memory even to look. */
  } else if (!empty) {
    /* Another user of cmark registered plugins of its own, which releasing the registry would
     * take away: register the way cmark does, without a way back. */
    cmark_gfm_core_extensions_ensure_registered();
    status = prepare_extensions();
    if (status == MORVEL_CMARK_OK) atomic_store_explicit(&registered, 1, memory_order_release);
  } else {
    cmark_mem* def = cmark_get_default_mem_allocator();
    original_default = *def;
    registration_block_count = 0;
    def->calloc = registration_calloc;
    def->realloc = registration_realloc;
    def->free = registration_free;
    t_registering = 1;
    status = register_guarded();
    if (status == MORVEL_CMARK_OK) status = prepare_extensions();
    if (status != MORVEL_CMARK_OK) {
      /* What reached the registry goes through cmark, the rest directly. */
      cmark_release_plugins();
      for (size_t i = 0; i < registration_block_count; ++i) free(registration_blocks[i]);
      ++failed_registrations;
    }
    registration_block_count = 0;
    t_registering = 0;
    *def = original_default;
    if (status == MORVEL_CMARK_OK) atomic_store_explicit(&registered, 1, memory_order_release);
  }
  pthread_mutex_unlock(&registration_lock);
  return status;
}
