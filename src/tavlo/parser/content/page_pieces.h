// A page's operations as a reader of the whole page takes them: held whole with its forms
// expanded when that is one piece, otherwise handed over a piece at a time: a page that paints no
// XObject lexed again from its decoded streams, one that paints XObjects expanded again as it is
// handed over (see PageExpansion). Such a page holds one piece of operations rather than all of
// them. The layout reads a page by the same rule.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "tavlo/error.h"
#include "tavlo/parser/backend/backend.h"
#include "tavlo/parser/content/form_xobject.h"
#include "tavlo/parser/raw/content/operation.h"

namespace tavlo::parser::page_pieces {

// Pieces taken as a lexing or an expansion hands them over: the first is kept while it is the only
// one; once a second comes, each piece (the first among them) goes to `see` in order, and only
// their number and size are kept.
class FirstPieceKeeper {
 public:
  explicit FirstPieceKeeper(std::function<void(const raw::ContentOps&)> see)
      : see_(std::move(see)) {}

  void take(raw::ContentOps& piece);

  // The only piece, or none when there were several (or none).
  std::optional<raw::ContentOps> first;
  size_t pieces = 0;
  size_t ops = 0;

 private:
  std::function<void(const raw::ContentOps&)> see_;
};

// A page that paints XObjects, expanded as often as its reader asks and each time handed over in
// pieces: its own operations kept when they are one piece, otherwise lexed again from its decoded
// streams; its forms read through one cache, so that each is inflated once for all expansions.
class PageExpansion {
 public:
  // `own`: the page's one piece of own operations, or none when it has several (`content` then
  // lexes them again; it is dropped otherwise); `own_ops`: how many it has in all; `lost`: its own
  // streams that could not be decoded. Charges the admission installed on this thread (see
  // form_xobject::admit_page_operations) for a piece of the page's own operations.
  PageExpansion(const backend::PdfBackend& backend, backend::ObjectId page,
                std::unique_ptr<backend::PageContentReader> content,
                std::optional<raw::ContentOps> own, size_t own_ops, size_t lost, size_t piece_ops);
  PageExpansion(const PageExpansion&) = delete;
  PageExpansion& operator=(const PageExpansion&) = delete;

  // The first expansion of the page: its counts; its one piece when it has no other; and how many
  // operations it has in all.
  struct Counted {
    form_xobject::ExpandedPage page;
    std::optional<raw::ContentOps> first;
    size_t ops = 0;
  };
  // Expands the page for the first time, keeping its first piece while it is the only one; once a
  // second comes, hands each piece (the first among them) to `see`, in order.
  Counted count(const std::function<void(const raw::ContentOps&)>& see);
  // Expands the page (again), handing it to `take` in pieces.
  form_xobject::ExpandedPage expand(const raw::content::PieceTaker& take);
  // Charges the admission for `ops` operations held at once, when more than it holds already.
  void hold(size_t ops);
  // Drops the page's own operations and its forms: the page is not expanded again.
  void release();

 private:
  const backend::PdfBackend& backend_;
  backend::ObjectId page_;
  std::unique_ptr<backend::PageContentReader> content_;
  std::optional<raw::ContentOps> own_;
  size_t own_ops_ = 0;
  size_t lost_ = 0;
  size_t piece_ops_ = 1;
  form_xobject::FormCache forms_;
  // What the page holds charged to the admission so far.
  size_t charged_ = 0;
};

class PageOperations {
 public:
  // Reads the page's content and lexes it once to count it: a page that paints an XObject is
  // expanded once to count that too. A page that fits in one piece of `piece_ops` operations (at
  // least 1), once expanded, is then held whole; a larger one waits for room for one piece (see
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
    if (expansion_) {
      const raw::content::PieceTaker feed = [&](raw::ContentOps& piece) {
        take(std::span<const raw::ContentOp>(piece));
      };
      expansion_->expand(feed);
      expansion_.reset();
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
  std::unique_ptr<PageExpansion> expansion_;
  size_t piece_ops_ = 0;
  size_t undecodable_content_streams_ = 0;
};

}  // namespace tavlo::parser::page_pieces
