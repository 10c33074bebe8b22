/* tavlo_convert: a small host program over the C interface of libtavlo.
 *
 *   tavlo_convert FILE.pdf [MODE]
 *
 * Modes (md when none is given):
 *   md [FLAGS | OPTIONS.json]  Markdown; FLAGS is the flag word (decimal or 0x hex), an
 *                              OPTIONS.json file holds render options
 *   text                       cleaned plain text
 *   json                       the document model as indented JSON
 *   tables | tsv               every table as comma- or tab-separated text, in a JSON list
 *   quality                    the extraction-quality report
 *   resources OUTDIR           writes every page image into OUTDIR and lists them
 *   render PAGE OUT.png        renders page PAGE into OUT.png
 *
 * The environment variable TAVLO_PARSE_OPTIONS may hold parse options JSON (for example
 * {"password": "secret"} or {"extract_resources": true}).
 *
 * A failure prints "error (kind N): message" on stderr and exits with status 1; a usage error
 * exits with status 2. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "tavlo.h"

/* Weak, so that the program still links and runs against a library built without the renderer:
 * the pointer is then NULL and the render mode says so. */
extern __typeof__(tavlo_render_page) tavlo_render_page __attribute__((weak));

static int usage(void) {
  fprintf(stderr,
          "usage: tavlo_convert FILE.pdf [md [FLAGS|OPTIONS.json] | text | json | tables | tsv |"
          " quality | resources OUTDIR | render PAGE OUT.png]\n");
  return 2;
}

static int library_error(void) {
  const char* message = tavlo_last_error();
  fprintf(stderr, "error (kind %d): %s\n", (int)tavlo_last_error_kind(),
          message != NULL ? message : "(no message)");
  return 1;
}

/* Prints a result string and frees it; NULL means the call failed. */
static int print_result(char* text) {
  if (text == NULL) return library_error();
  fputs(text, stdout);
  if (text[0] != '\0' && text[strlen(text) - 1] != '\n') fputc('\n', stdout);
  tavlo_free_string(text);
  return 0;
}

/* The whole file as a NUL-terminated text, or NULL with a message printed. */
static char* read_file(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) {
    fprintf(stderr, "cannot open %s: %s\n", path, strerror(errno));
    return NULL;
  }
  size_t cap = 4096, len = 0;
  char* buf = malloc(cap);
  size_t n;
  while (buf != NULL && (n = fread(buf + len, 1, cap - len - 1, f)) > 0) {
    len += n;
    if (cap - len - 1 == 0) {
      char* grown = realloc(buf, cap * 2);
      if (grown == NULL) {
        free(buf);
        buf = NULL;
        break;
      }
      buf = grown;
      cap *= 2;
    }
  }
  fclose(f);
  if (buf == NULL) {
    fprintf(stderr, "out of memory reading %s\n", path);
    return NULL;
  }
  buf[len] = '\0';
  return buf;
}

/* A whole argument as an unsigned number (decimal, or hexadecimal after 0x). */
static int parse_number(const char* text, unsigned long* out) {
  char* end = NULL;
  errno = 0;
  *out = strtoul(text, &end, 0);
  return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

static int markdown(const TavloDocument* doc, const char* arg) {
  unsigned long flags = 0;
  if (arg == NULL) return print_result(tavlo_to_markdown(doc, 0));
  if (parse_number(arg, &flags)) {
    if (flags > 0xffffffffUL) {
      fprintf(stderr, "flags out of range: %s\n", arg);
      return 2;
    }
    return print_result(tavlo_to_markdown(doc, (uint32_t)flags));
  }
  char* options = read_file(arg);
  if (options == NULL) return 1;
  int status = print_result(tavlo_to_markdown_with_options(doc, options));
  free(options);
  return status;
}

/* Identifiers come from the file: only letters, digits, '.', '-' and '_' reach a file name. */
static void safe_name(const char* id, char* out, size_t cap) {
  size_t i = 0;
  for (; id[i] != '\0' && i + 1 < cap; ++i) {
    char c = id[i];
    int ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '-' || c == '_' || (c == '.' && i > 0);
    out[i] = ok ? c : '_';
  }
  out[i] = '\0';
}

static int write_bytes(const char* path, const uint8_t* data, size_t len) {
  FILE* f = fopen(path, "wb");
  if (f == NULL || (len > 0 && fwrite(data, 1, len, f) != len) || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
    return 1;
  }
  return 0;
}

/* The identifiers arrive as a JSON array of strings; the library escapes only '"', '\\' and
 * control characters, which an identifier made by the library never holds. */
static int resources(const TavloDocument* doc, const char* outdir) {
  if (mkdir(outdir, 0777) != 0 && errno != EEXIST) {
    fprintf(stderr, "cannot create %s: %s\n", outdir, strerror(errno));
    return 1;
  }
  char* ids = tavlo_get_resource_ids(doc);
  if (ids == NULL) return library_error();
  int status = 0;
  const char* p = ids;
  while (status == 0 && (p = strchr(p, '"')) != NULL) {
    const char* end = strchr(p + 1, '"');
    if (end == NULL) break;
    size_t n = (size_t)(end - p - 1);
    char* id = malloc(n + 1);
    if (id == NULL) {
      status = 1;
      break;
    }
    memcpy(id, p + 1, n);
    id[n] = '\0';
    p = end + 1;

    char* info = tavlo_get_resource_info(doc, id);
    size_t len = 0;
    uint8_t* data = info != NULL ? tavlo_get_resource_data(doc, id, &len) : NULL;
    if (info == NULL || data == NULL) {
      status = library_error();
    } else {
      char name[200];
      char path[4096];
      safe_name(id, name, sizeof name);
      /* The identifier already ends in the extension of its bytes (page1_Im0.jpg). */
      snprintf(path, sizeof path, "%s/%s", outdir, name);
      status = write_bytes(path, data, len);
      if (status == 0) printf("%s %s\n", path, info);
    }
    tavlo_free_bytes(data, len);
    tavlo_free_string(info);
    free(id);
  }
  tavlo_free_string(ids);
  return status;
}

static int render(const TavloDocument* doc, const char* page_arg, const char* out_path) {
  unsigned long page = 0;
  if (!parse_number(page_arg, &page) || page > 0x7fffffffUL) return usage();
  if (tavlo_render_page == NULL) {
    fprintf(stderr, "error: render is not available: this libtavlo has no tavlo_render_page\n");
    return 1;
  }
  size_t len = 0;
  char* report = NULL;
  uint8_t* png = tavlo_render_page(doc, (int32_t)page, NULL, &len, &report);
  if (png == NULL) return library_error();
  int status = write_bytes(out_path, png, len);
  if (status == 0 && report != NULL) printf("%s %s\n", out_path, report);
  tavlo_free_bytes(png, len);
  tavlo_free_string(report);
  return status;
}

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const char* mode = argc >= 3 ? argv[2] : "md";
  const char* a = argc >= 4 ? argv[3] : NULL;
  const char* b = argc >= 5 ? argv[4] : NULL;

  /* Check the mode's arguments before the (possibly long) parse. */
  int wanted = 0;
  if (strcmp(mode, "md") == 0) {
    wanted = a != NULL ? 1 : 0;
  } else if (strcmp(mode, "resources") == 0) {
    wanted = 1;
  } else if (strcmp(mode, "render") == 0) {
    wanted = 2;
  } else if (strcmp(mode, "text") != 0 && strcmp(mode, "json") != 0 &&
             strcmp(mode, "tables") != 0 && strcmp(mode, "tsv") != 0 &&
             strcmp(mode, "quality") != 0) {
    return usage();
  }
  if (argc != 3 + wanted && !(argc == 2 && wanted == 0)) return usage();

  TavloDocument* doc = tavlo_parse_file_with_options(argv[1], getenv("TAVLO_PARSE_OPTIONS"));
  if (doc == NULL) return library_error();

  int status;
  if (strcmp(mode, "md") == 0) {
    status = markdown(doc, a);
  } else if (strcmp(mode, "text") == 0) {
    status = print_result(tavlo_to_text(doc));
  } else if (strcmp(mode, "json") == 0) {
    status = print_result(tavlo_to_json(doc, 0));
  } else if (strcmp(mode, "tables") == 0) {
    status = print_result(tavlo_tables(doc, 0));
  } else if (strcmp(mode, "tsv") == 0) {
    status = print_result(tavlo_tables(doc, 1));
  } else if (strcmp(mode, "quality") == 0) {
    status = print_result(tavlo_get_extraction_quality(doc));
  } else if (strcmp(mode, "resources") == 0) {
    status = resources(doc, a);
  } else {
    status = render(doc, a, b);
  }
  tavlo_free_document(doc);
  return status;
}
