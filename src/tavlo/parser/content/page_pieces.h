// A page's operations as a reader of the whole page takes them: held whole with its forms
// expanded, or, for a large page that paints no XObject, lexed again from its decoded streams
// and handed over a piece at a time, so that such a page holds one piece of operations rather
// than all of them. The layout reads a page by the same rule.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "tavlo/error.h"
#include "tavlo/parser/backend/backend.h"
#include "tavlo/parser/raw/content/operation.h"

namespace tavlo::parser::page_pieces {

class PageOperations {
 public:
  // Reads the page's content and lexes it once to count it: a page that paints an XObject, or
  // that fits in one piece of `piece_ops` operations (at least 1), is then held whole and its
  // forms expanded; a larger one waits for room for one piece (see
  // form_xobject::admit_page_operations). Fails only when the page's content cannot be read (the
  // back end's error, unchanged).
  static Result<PageOperations> read(const backend::PdfBackend& backend, backend::ObjectId page,
                                     size_t piece_ops);

  // The page's content streams that could not be decoded, and its forms' (see
  // form_xobject::ExpandedPage).
  size_t undecodable_content_streams() const { return undecodable_content_streams_; }

  // Hands the operations to `take` in order, as one or more spans, each valid during its call
  // only; once.
  template <class Take>
  void hand_over(Take&& take) {
    if (whole_) {
      take(std::span<const raw::ContentOp>(*whole_));
      whole_.reset();
      return;
    }
    if (!content_) return;
    content_->lex(piece_ops_,
                  [&](raw::ContentOps& piece) { take(std::span<const raw::ContentOp>(piece)); });
    content_.reset();
  }

 private:
  PageOperations() = default;

  std::optional<raw::ContentOps> whole_;
  std::unique_ptr<backend::PageContentReader> content_;
  size_t piece_ops_ = 0;
  size_t undecodable_content_streams_ = 0;
};

}  // namespace tavlo::parser::page_pieces
