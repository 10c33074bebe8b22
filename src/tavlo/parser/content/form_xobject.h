// A page's content operations as one flat list, every painted form XObject replaced by its own
// operations, wrapped so that its matrix and bounding box take effect as PDF painting asks.
//
// Every reader of page content (the layout interpreter, scan detection, the rasterizer) works on
// this list, so form handling lives in one place. Each operation carries in `owner` the form whose
// resources its names refer to; a consumer builds its resource scope from that and the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "tavlo/error.h"
#include "tavlo/parser/backend/backend.h"
#include "tavlo/parser/raw/content/content.h"
#include "tavlo/parser/raw/content/operation.h"

namespace tavlo::parser::form_xobject {

using OpList = raw::ContentOps;

// One page's expanded operations and what the expansion could not take in.
struct ExpandedPage {
  OpList ops;
  // The page's own content streams and its forms' that could not be decoded, plus one when the
  // page's expansion was cut short at its operation cap.
  size_t undecodable_content_streams = 0;
  // Form paintings that passed the nesting guard, each painting counted.
  uint32_t form_op_count = 0;
};

// The expansion cap of a page with `own_ops` operations of its own (see limits.h).
size_t expansion_budget(size_t own_ops);

// The forms one page has read, by object id: each form's content is inflated once and, unless
// the form is large, lexed once and its operations shared by every painting of it, also across
// the expansions of the page that are handed the same cache. A form of more operations than an
// expansion in pieces holds at once keeps its decoded bytes instead, lexed a piece at a time each
// time it is painted. A cache handed another page starts afresh, so nothing carries over between
// pages. An expansion of a page that the cache has served before reports nothing the first one
// reported. It holds every form's operations or bytes while it lives: the layout keeps its first
// reading of a page instead, so that they go once the page is read.
class FormCache {
 public:
  // Forms whose content was asked of the back end, and the decoded bytes it gave.
  size_t forms_inflated() const { return forms_inflated_; }
  uint64_t bytes_inflated() const { return bytes_inflated_; }

 private:
  friend class Expander;
  using SharedOps = std::shared_ptr<const OpList>;
  using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

  // Both null for a form whose content could not be decoded.
  struct Form {
    SharedOps ops;
    SharedBytes bytes;
  };

  // Forgets every form when `page` is not the page the cache was filled for.
  void serve(backend::ObjectId page);

  std::optional<backend::ObjectId> page_;
  std::unordered_map<backend::ObjectId, Form, raw::ObjectIdHash> forms_;
  // Expansions of the page begun with this cache.
  size_t expansions_ = 0;
  size_t forms_inflated_ = 0;
  uint64_t bytes_inflated_ = 0;
};

// Told how many operations a page's own content holds once they are read, before its forms
// are expanded and the page is interpreted: the moment a page's memory starts to grow with its
// content. A page stream extracting pages in parallel installs one on each page job's thread so
// that a large page can wait while the pages before it hold the document's content budget.
class ContentAdmission {
 public:
  // Charges the operations when they fit at once; false (nothing charged) when the page would
  // have to wait. The page then waits in admit with at most its own operations read, but none of
  // the interpretation's memory (spans, lines) grown yet.
  virtual bool try_admit(size_t own_ops) = 0;
  // Charges the operations, waiting for room first.
  virtual void admit(size_t own_ops) = 0;

 protected:
  ~ContentAdmission() = default;
};

// The admission installed on this thread, or null.
ContentAdmission* current_content_admission();

// Installs `admission` for the pages read on this thread while the scope lives.
class ScopedContentAdmission {
 public:
  explicit ScopedContentAdmission(ContentAdmission& admission);
  ~ScopedContentAdmission();
  ScopedContentAdmission(const ScopedContentAdmission&) = delete;
  ScopedContentAdmission& operator=(const ScopedContentAdmission&) = delete;

 private:
  ContentAdmission* previous_;
};

// Reads the page's content, lexes it and expands its forms. Fails only when the page's content
// cannot be read at all (the back end's error, unchanged).
Result<ExpandedPage> page_operations(const backend::PdfBackend& backend, backend::ObjectId page);
// The same, reading forms through `forms`, which may already hold the page's forms.
Result<ExpandedPage> page_operations(const backend::PdfBackend& backend, backend::ObjectId page,
                                     FormCache& forms);

// Whether the operations paint any XObject (a form among them or not).
bool paints_xobjects(std::span<const raw::ContentOp> ops);

// What page_operations does once the page's own content is read: charges it to this thread's
// admission, then expands the page's forms. The forms' own operations are gone on return: the
// expanded list keeps only the storage of their operands.
ExpandedPage expand_page_operations(const backend::PdfBackend& backend, backend::ObjectId page,
                                    backend::PageContentOps content);
// The same, reading forms through `forms`, which may already hold the page's forms.
ExpandedPage expand_page_operations(const backend::PdfBackend& backend, backend::ObjectId page,
                                    backend::PageContentOps content, FormCache& forms);

// Charges a page's own operations to the admission installed on this thread, waiting for room
// when they do not fit at once; does nothing without one.
void admit_page_operations(size_t own_ops);

// The expansion of a page's content handed over a piece at a time (see Expander): the page's
// operations, with each painted form's operations and its wrappers inline, in the order and with
// the counts the whole expansion gives.
using PieceTaker = raw::content::PieceTaker;

// The state of one page's expansion.
class Expander {
 public:
  // `undecodable_content_streams`: the page's own streams already lost; `budget`: operations the
  // expansion may add (expansion_budget of the page's own count).
  Expander(const backend::PdfBackend& backend, backend::ObjectId page,
           size_t undecodable_content_streams, size_t budget, size_t reserve = 0,
           FormCache* forms = nullptr);

  // From now on, each time the expanded list holds `piece_ops` operations (at least 1), hands it
  // to `take` and goes on with an empty one; finish hands over the rest. A form of more than
  // `piece_ops` operations is then never held whole: it is lexed as it is painted, in pieces, from
  // its decoded bytes, which the cache keeps for its next painting. Call before the first paint;
  // `take` must outlive the expansion.
  void hand_over_pieces(size_t piece_ops, const PieceTaker& take);
  // The operations of the page already charged to this thread's admission: the expansion charges
  // what it holds as it grows past them.
  void admitted(size_t ops) { charged_ = ops; }

  // Appends the expansion of `ops` with `owner` on every operation appended at this level. A Do
  // naming a form paints it (q, its matrix as cm, its box as re W n, its operations, Q); a form
  // already being painted, or one past the nesting depth, is left out. Once the budget is spent
  // no further form is painted; the page's own operations are still copied.
  void paint(const OpList& ops, std::optional<backend::ObjectId> owner);

  const OpList& ops() const { return ops_; }
  size_t undecodable_content_streams() const { return undecodable_content_streams_; }
  uint32_t form_op_count() const { return form_op_count_; }
  bool budget_exhausted() const { return exhausted_; }

  // The counts and the expanded list; handed over in pieces, the rest goes to the taker (an empty
  // list when nothing was handed over) and the list here is empty. Charges what the expansion
  // holds at its end.
  ExpandedPage finish() &&;

 private:
  using SharedOps = FormCache::SharedOps;

  // Where a painting of a form reads its operations: held whole, or lexed from decoded bytes.
  // Nothing (and nothing painted) for a form whose content cannot be decoded.
  struct FormSource {
    SharedOps ops;
    FormCache::SharedBytes bytes;
    // Read for this painting: lexed here for the first time, then cached by what it holds.
    std::optional<std::vector<uint8_t>> read;
    bool decodable() const { return ops || bytes || read; }
  };

  void paint_form(const backend::NamedXObject& xobject, const backend::NamedXObject::Form& form,
                  std::optional<backend::ObjectId> owner);
  // The form's content, inflated once per page; when it is no cache entry yet, the bytes to lex
  // and cache.
  FormSource form_source(const backend::NamedXObject& xobject,
                         const backend::NamedXObject::Form& form);
  // Paints the form read for the first time from its bytes and caches it.
  void paint_read_form(backend::ObjectId id, std::vector<uint8_t> bytes);
  // Takes n operations from the budget; false (and the cap reported once) when they do not fit.
  bool charge(size_t n);
  void emit(const OpList& source, const raw::ContentOp& op, std::optional<backend::ObjectId> owner);
  void emit(std::string_view op, std::vector<raw::PdfValue> operands,
            std::optional<backend::ObjectId> owner);
  // After an operation is appended: hands a full piece over, and charges the admission.
  void emitted();
  // Operations the expansion holds at once now.
  size_t held() const;
  // Pieces in which a form's bytes are lexed: one operation more than the expansion's pieces, so
  // that a form of at most one piece shows in its first.
  size_t lexed_piece_ops() const;
  void charge_admission();

  const backend::PdfBackend& backend_;
  backend::ObjectId page_;
  OpList ops_;
  // The forms this expansion has met, each true when it could not be decoded: such a form counts
  // once in each expansion.
  std::unordered_map<backend::ObjectId, bool, raw::ObjectIdHash> met_forms_;
  FormCache own_forms_;
  FormCache& forms_;
  std::vector<backend::ObjectId> painting_;  // innermost last
  size_t undecodable_content_streams_ = 0;
  uint32_t form_op_count_ = 0;
  size_t budget_ = 0;
  size_t cap_ = 0;
  bool exhausted_ = false;
  // Whether this expansion repeats one the cache has served: it reports nothing again.
  bool repeat_ = false;
  // Pieces: 0 while the list is held whole.
  size_t piece_ops_ = 0;
  const PieceTaker* take_ = nullptr;
  bool handed_ = false;
  // Operations appended in all, those already charged, and when to charge next.
  size_t appended_ = 0;
  size_t charged_ = 0;
  size_t next_charge_ = 0;
};

}  // namespace tavlo::parser::form_xobject
