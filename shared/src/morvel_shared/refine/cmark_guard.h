/* cmark-gfm calls with a way out when memory runs out.
 *
 * cmark-gfm's own allocator aborts the process when calloc or realloc fails. Trees parsed here
 * get their memory from an arena instead: every block is recorded, and a failed allocation
 * jumps back to the wrapper that made the cmark call, which reports the failure. The caller then
 * releases the arena, which frees whatever cmark had built, whole or not. Only cmark's C frames
 * lie between a wrapper and the allocation that jumps out of them.
 *
 * Every cmark call that can allocate goes through a wrapper here, with the arena of the tree it
 * works on; calls that only read the tree or free memory can be made directly. */
#pragma once

#include <cmark-gfm.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Precedes every block; padded so that the block after it is aligned for any type. */
typedef union morvel_cmark_block {
  struct {
    union morvel_cmark_block* prev;
    union morvel_cmark_block* next;
    size_t size;
  } link;
  max_align_t align;
} morvel_cmark_block;

/* The blocks handed out, in a circular list through `sentinel`. Must not move once used. */
typedef struct morvel_cmark_arena {
  morvel_cmark_block sentinel;
} morvel_cmark_arena;

typedef enum morvel_cmark_status {
  MORVEL_CMARK_OK = 0,
  MORVEL_CMARK_OUT_OF_MEMORY = 1,
  MORVEL_CMARK_NO_EXTENSION = 2,
} morvel_cmark_status;

void morvel_cmark_arena_init(morvel_cmark_arena* arena);
/* Frees every block the arena holds; the arena is empty and usable again afterwards. */
void morvel_cmark_arena_release(morvel_cmark_arena* arena);
/* Blocks the arena holds (for tests). */
size_t morvel_cmark_arena_blocks(const morvel_cmark_arena* arena);

/* Registers cmark-gfm's core extensions once per process, and sets strikethrough's characters in
 * cmark's process-wide tables for good (cmark_guard.c says why). A failed registration leaves
 * nothing behind and is tried again by the next call. */
morvel_cmark_status morvel_cmark_register_extensions(void);

/* Parses `text` with the named syntax extensions attached; `*document` is the tree's root. Parses
 * run side by side: none changes state of cmark's that another reads. MORVEL_CMARK_NO_EXTENSION
 * for an extension that is not registered, or that has characters of its own in cmark's tables
 * and is not the strikethrough that registration prepared; at most 16. */
morvel_cmark_status morvel_cmark_parse(morvel_cmark_arena* arena, const char* text, size_t length,
                                       int options, const char* const* extensions,
                                       size_t extension_count, cmark_node** document);

morvel_cmark_status morvel_cmark_iter_new(morvel_cmark_arena* arena, cmark_node* root,
                                          cmark_iter** iter);

/* The node's text fields: cmark copies a field into a string of its own on first reading. */
morvel_cmark_status morvel_cmark_get_literal(morvel_cmark_arena* arena, cmark_node* node,
                                             const char** value);
morvel_cmark_status morvel_cmark_get_url(morvel_cmark_arena* arena, cmark_node* node,
                                         const char** value);
morvel_cmark_status morvel_cmark_get_title(morvel_cmark_arena* arena, cmark_node* node,
                                           const char** value);
morvel_cmark_status morvel_cmark_get_fence_info(morvel_cmark_arena* arena, cmark_node* node,
                                                const char** value);
morvel_cmark_status morvel_cmark_set_url(morvel_cmark_arena* arena, cmark_node* node,
                                         const char* url);

/* Where the arena's blocks come from: null when there is no memory. Defined by the C++ side
 * (operator new's nothrow form), so that every allocation of the library goes one way. */
void* morvel_cmark_block_allocate(size_t size);
void morvel_cmark_block_release(void* block);

#ifdef __cplusplus
}
#endif
