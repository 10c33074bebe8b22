/*
 * Reads a page's operations in bounded pieces and decides how they are held until handed over. The
 * first lexing counts them and looks for painted XObjects, with the first piece set aside while it
 * is alone. A page that paints XObjects is then expanded once to count the result, and the
 * expansion object is kept for a second run unless everything fitted in one piece. Without
 * XObjects, a single piece is held whole, and a longer page keeps its reader to be lexed again.
 */
#include "tavlo/parser/content/page_pieces.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tavlo::parser::page_pieces {

void FirstPieceKeeper::take(raw::ContentOps& piece) {
  ++pieces;
  // Counted before the move below, which takes the operations out of the caller's piece.
  ops += piece.size();
  if (pieces == 1) {
    first = std::move(piece);
    return;
  }
  // Only the second piece finds one still held; passing that on first keeps the order.
  if (first) {
    see_(*first);
    first.reset();
  }
  see_(piece);
}

PageExpansion::PageExpansion(const backend::PdfBackend& backend, backend::ObjectId page,
                             std::unique_ptr<backend::PageContentReader> content,
                             std::optional<raw::ContentOps> own, size_t own_ops, size_t lost,
                             size_t piece_ops)
    : backend_(backend),
      page_(page),
      // A page of one piece is not lexed again.
      content_(own ? nullptr : std::move(content)),
      own_(std::move(own)),
      own_ops_(own_ops),
      lost_(lost),
      piece_ops_(std::max<size_t>(piece_ops, 1)),
      charged_(std::min(own_ops, piece_ops_)) {
  // Charges at most one piece: with pieces of 100, a page of 250 own operations charges 100 and
  // one of 40 charges 40.
  form_xobject::admit_page_operations(charged_);
}

PageExpansion::Counted PageExpansion::count(
    const std::function<void(const raw::ContentOps&)>& see) {
  Counted counted;
  FirstPieceKeeper keeper(see);
  counted.page = expand([&](raw::ContentOps& piece) { keeper.take(piece); });
  counted.first = std::move(keeper.first);
  counted.ops = keeper.ops;
  // The expansion charged a piece of what it handed over as it grew.
  charged_ = std::max(charged_, std::min(counted.ops, piece_ops_));
  return counted;
}

form_xobject::ExpandedPage PageExpansion::expand(const raw::content::PieceTaker& take) {
  form_xobject::Expander expander(backend_, page_, lost_, form_xobject::expansion_budget(own_ops_),
                                  0, &forms_);
  // Must follow the latest `charged_`, which `count` and `hold` may have raised since the
  // constructor.
  expander.admitted(charged_);
  expander.hand_over_pieces(piece_ops_, take);
  if (own_) {
    expander.paint(*own_, std::nullopt);
  } else if (content_) {
    content_->lex(piece_ops_, [&](raw::ContentOps& piece) { expander.paint(piece, std::nullopt); });
  }
  return std::move(expander).finish();
}

// `ops` is a total, not an increase: with 100 charged, 80 does nothing and 250 is admitted as 250.
void PageExpansion::hold(size_t ops) {
  if (ops <= charged_) return;
  form_xobject::admit_page_operations(ops);
  charged_ = ops;
}

void PageExpansion::release() {
  own_.reset();
  content_.reset();
  forms_ = form_xobject::FormCache{};
}

Result<PageOperations> PageOperations::read(const backend::PdfBackend& backend,
                                            backend::ObjectId page, size_t piece_ops) {
  piece_ops = std::max<size_t>(piece_ops, 1);
  TAVLO_TRY_ASSIGN(std::unique_ptr<backend::PageContentReader> content,
                   backend.read_page_content(page));
  bool paints_xobject = false;
  FirstPieceKeeper keeper([&](const raw::ContentOps& piece) {
    paints_xobject = paints_xobject || form_xobject::paints_xobjects(piece);
  });
  const size_t lost = content->lex(piece_ops, [&](raw::ContentOps& piece) { keeper.take(piece); });
  // The keeper never shows a lone piece to its callback, so that piece is searched here.
  if (keeper.first) paints_xobject = form_xobject::paints_xobjects(*keeper.first);
  std::optional<raw::ContentOps>& first = keeper.first;
  const size_t pieces = keeper.pieces;
  const size_t own_ops = keeper.ops;

  PageOperations source;
  if (paints_xobject) {
    auto expansion = std::make_unique<PageExpansion>(backend, page, std::move(content),
                                                     std::move(first), own_ops, lost, piece_ops);
    // Only the counts and a possible lone piece matter here, so the callback discards what it
    // sees.
    PageExpansion::Counted counted = expansion->count([](const raw::ContentOps&) {});
    source.undecodable_content_streams_ = counted.page.undecodable_content_streams;
    if (counted.first) {
      // One piece once expanded: held as it is, without the page's own operations or its forms.
      source.whole_ = std::move(counted.first);
    } else {
      source.expansion_ = std::move(expansion);
    }
    return source;
  }
  // Also covers a page that gave no piece at all, which goes on with empty operations.
  if (pieces <= 1) {
    backend::PageContentOps own{{}, lost};
    if (first) own.ops = std::move(*first);
    content.reset();
    form_xobject::ExpandedPage expanded =
        form_xobject::expand_page_operations(backend, page, std::move(own));
    source.undecodable_content_streams_ = expanded.undecodable_content_streams;
    source.whole_ = std::move(expanded.ops);
    return source;
  }
  form_xobject::admit_page_operations(std::min(own_ops, piece_ops));
  source.undecodable_content_streams_ = lost;
  source.content_ = std::move(content);
  source.piece_ops_ = piece_ops;
  return source;
}

}  // namespace tavlo::parser::page_pieces
