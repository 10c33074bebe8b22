/* libtavlo: PDF to Markdown, text, JSON, tables, images and rendered pages.
 *
 * Every text is NUL-terminated UTF-8. A function that fails returns its failure value (NULL, or
 * -1 for the two counting functions) and leaves a kind and a message in the calling thread's
 * last-error slot, read with tavlo_last_error_kind and tavlo_last_error. Every function except
 * the three free functions and the three diagnostic functions clears that slot first, so kind 0
 * after a NULL result means "nothing there" rather than a failure.
 *
 * Kinds: 1 to 17 the library's errors (2 I/O, 3 unknown format, ... 17 encoding, 1 other),
 * 100 invalid argument, 101 internal fault stopped at the boundary, 102 output holding a NUL byte.
 * Memory running out gives kind 101 with a message ending in ": out of memory", also when it ran
 * out while another failure was being reported; that message needs no memory, so a failure
 * always has one (NULL only for a message that would hold a NUL byte).
 *
 * Ownership: a handle is freed with tavlo_free_document, a returned string with
 * tavlo_free_string, a returned byte buffer with tavlo_free_bytes given its reported length.
 * tavlo_version and tavlo_last_error return text the library owns. Input buffers and strings are
 * only read, and only during the call.
 *
 * Options (parse, render, raster) are JSON texts; NULL means the defaults. */
#ifndef TAVLO_H
#define TAVLO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A parsed document. Opaque: only pointers to it cross the boundary. */
typedef struct TavloDocument TavloDocument;

/* --- Parsing --- */

/* A new handle owned by the caller (tavlo_free_document), or NULL on failure. */
TavloDocument* tavlo_parse_file(const char* path);
/* As tavlo_parse_file with parse options JSON (NULL: defaults); NULL on failure. */
TavloDocument* tavlo_parse_file_with_options(const char* path, const char* options_json);
/* Parses len bytes read only during the call; new handle, or NULL on failure. */
TavloDocument* tavlo_parse_bytes(const uint8_t* data, size_t len);
/* As tavlo_parse_bytes with parse options JSON (NULL: defaults); NULL on failure. */
TavloDocument* tavlo_parse_bytes_with_options(const uint8_t* data, size_t len,
                                              const char* options_json);

/* --- Release (accept NULL; never fail; leave the last-error slot alone) --- */

/* Frees a handle from a parse function; it must not be in use by another call. */
void tavlo_free_document(TavloDocument* doc);
/* Frees a string returned by this library, passed back unchanged. */
void tavlo_free_string(char* s);
/* Frees a byte buffer returned by this library; len must be the length reported with it. */
void tavlo_free_bytes(uint8_t* data, size_t len);

/* --- Diagnostics (never fail; never clear the last-error slot) --- */

/* The library's version text; static, never freed. */
const char* tavlo_version(void);
/* The calling thread's last error message, or NULL; owned by the library, valid until this
 * thread's next clearing call or its exit. */
const char* tavlo_last_error(void);
/* The calling thread's last error kind; 0 when the last clearing call succeeded. */
int32_t tavlo_last_error_kind(void);

/* --- Document outputs (doc is only read) --- */

/* The title as a new string; NULL with kind 0 when there is none, NULL on failure. */
char* tavlo_get_title(const TavloDocument* doc);
/* The author as a new string; NULL with kind 0 when there is none, NULL on failure. */
char* tavlo_get_author(const TavloDocument* doc);
/* The plain text of all pages as a new string; NULL on failure. */
char* tavlo_plain_text(const TavloDocument* doc);
/* The number of pages the document holds; -1 on failure. */
int32_t tavlo_section_count(const TavloDocument* doc);
/* The document as JSON (compact when mode is 1, indented otherwise), new string; NULL on
 * failure. */
char* tavlo_to_json(const TavloDocument* doc, int32_t mode);
/* The extraction-quality report as compact JSON, new string; NULL on failure. */
char* tavlo_get_extraction_quality(const TavloDocument* doc);

/* --- Resources (page images) --- */

/* The number of page images; -1 on failure. */
int32_t tavlo_resource_count(const TavloDocument* doc);
/* The resource identifiers as a JSON array, new string; NULL on failure. */
char* tavlo_get_resource_ids(const TavloDocument* doc);
/* A JSON description of one resource, new string; NULL on failure. */
char* tavlo_get_resource_info(const TavloDocument* doc, const char* resource_id);
/* The bytes of one resource, new buffer of *out_len bytes (tavlo_free_bytes); NULL on failure. */
uint8_t* tavlo_get_resource_data(const TavloDocument* doc, const char* resource_id,
                                 size_t* out_len);

/* --- Tables and pages --- */

/* Every table as delimited text (tab-separated when tsv is not 0), new string; NULL on failure. */
char* tavlo_tables(const TavloDocument* doc, int32_t tsv);
/* The statistics of page number `page` as JSON, new string; NULL on failure. */
char* tavlo_page_stats(const TavloDocument* doc, int32_t page);

/* --- Markdown and text --- */

/* The document as Markdown under a flag word (defined bits 0x3f), new string; NULL on failure. */
char* tavlo_to_markdown(const TavloDocument* doc, uint32_t flags);
/* The document as Markdown under render options JSON (NULL: defaults), new string; NULL on
 * failure. */
char* tavlo_to_markdown_with_options(const TavloDocument* doc, const char* options_json);
/* The cleaned plain text of the document, new string; NULL on failure. */
char* tavlo_to_text(const TavloDocument* doc);
/* Page number `page` as Markdown under a flag word, new string; NULL on failure. */
char* tavlo_page_to_markdown(const TavloDocument* doc, int32_t page, uint32_t flags);
/* The plain text of page number `page`, new string; NULL on failure. */
char* tavlo_page_to_text(const TavloDocument* doc, int32_t page);

/* --- Rendering --- */

/* Page number `page` of the file as PNG under raster options JSON (NULL: defaults): a new buffer
 * of *out_len bytes (tavlo_free_bytes). When out_report is not NULL it receives a new JSON
 * report string (tavlo_free_string) or NULL. NULL on failure, with *out_len set to 0. */
uint8_t* tavlo_render_page(const TavloDocument* doc, int32_t page, const char* options_json,
                           size_t* out_len, char** out_report);

#ifdef __cplusplus
}
#endif

#endif /* TAVLO_H */
