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

// The forms one page has read, by object id: each form's content is inflated and lexed once and
// its operations shared by every painting of it, also across the expansions of the page that are
// handed the same cache. A cache handed another page starts afresh, so nothing carries over
// between pages. It holds every form's operations while it lives: the layout keeps its first
// reading of a page instead, so that they go once the page is expanded.
class FormCache {
 public:
  // Forms whose content was asked of the back end, and the decoded bytes it gave.
  size_t forms_inflated() const { return forms_inflated_; }
  uint64_t bytes_inflated() const { return bytes_inflated_; }

 private:
  friend class Expander;
  using SharedOps = std::shared_ptr<const OpList>;

  // Forgets every form when `page` is not the page the cache was filled for.
  void serve(backend::ObjectId page);

  std::optional<backend::ObjectId> page_;
  // Null for a form whose content could not be decoded.
  std::unordered_map<backend::ObjectId, SharedOps, raw::ObjectIdHash> forms_;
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

// The state of one page's expansion.
class Expander {
 public:
  // `undecodable_content_streams`: the page's own streams already lost; `budget`: operations the
  // expansion may add (expansion_budget of the page's own count).
  Expander(const backend::PdfBackend& backend, backend::ObjectId page,
           size_t undecodable_content_streams, size_t budget, size_t reserve = 0,
           FormCache* forms = nullptr);

  // Appends the expansion of `ops` with `owner` on every operation appended at this level. A Do
  // naming a form paints it (q, its matrix as cm, its box as re W n, its operations, Q); a form
  // already being painted, or one past the nesting depth, is left out. Once the budget is spent
  // no further form is painted; the page's own operations are still copied.
  void paint(const OpList& ops, std::optional<backend::ObjectId> owner);

  const OpList& ops() const { return ops_; }
  size_t undecodable_content_streams() const { return undecodable_content_streams_; }
  uint32_t form_op_count() const { return form_op_count_; }
  bool budget_exhausted() const { return exhausted_; }

  ExpandedPage finish() &&;

 private:
  using SharedOps = std::shared_ptr<const OpList>;

  void paint_form(const backend::NamedXObject& xobject, const backend::NamedXObject::Form& form,
                  std::optional<backend::ObjectId> owner);
  // The form's decoded operations, inflated and lexed once per page; null when they cannot be
  // decoded.
  SharedOps form_ops(const backend::NamedXObject& xobject, const backend::NamedXObject::Form& form);
  // Takes n operations from the budget; false (and the cap reported once) when they do not fit.
  bool charge(size_t n);
  void emit(const OpList& source, const raw::ContentOp& op, std::optional<backend::ObjectId> owner);
  void emit(std::string_view op, std::vector<raw::PdfValue> operands,
            std::optional<backend::ObjectId> owner);

  const backend::PdfBackend& backend_;
  backend::ObjectId page_;
  OpList ops_;
  // The forms this expansion has met; a form found undecodable counts once in each expansion.
  std::unordered_map<backend::ObjectId, SharedOps, raw::ObjectIdHash> decoded_forms_;
  FormCache own_forms_;
  FormCache& forms_;
  std::vector<backend::ObjectId> painting_;  // innermost last
  size_t undecodable_content_streams_ = 0;
  uint32_t form_op_count_ = 0;
  size_t budget_ = 0;
  size_t cap_ = 0;
  bool exhausted_ = false;
};

}  // namespace tavlo::parser::form_xobject
