#include "tavlo/parser/content/page_pieces.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "tavlo/parser/content/form_xobject.h"

namespace tavlo::parser::page_pieces {

Result<PageOperations> PageOperations::read(const backend::PdfBackend& backend,
                                            backend::ObjectId page, size_t piece_ops) {
  piece_ops = std::max<size_t>(piece_ops, 1);
  TAVLO_TRY_ASSIGN(std::unique_ptr<backend::PageContentReader> content,
                   backend.read_page_content(page));
  // The first piece is kept in case it is the only one.
  std::optional<raw::ContentOps> first;
  size_t pieces = 0;
  size_t own_ops = 0;
  bool paints_xobject = false;
  const size_t lost = content->lex(piece_ops, [&](raw::ContentOps& piece) {
    ++pieces;
    own_ops += piece.size();
    paints_xobject = paints_xobject || form_xobject::paints_xobjects(piece);
    if (pieces == 1) {
      first = std::move(piece);
    } else {
      first.reset();
    }
  });

  PageOperations source;
  if (pieces <= 1 || paints_xobject) {
    backend::PageContentOps own{{}, lost};
    if (first) {
      own.ops = std::move(*first);
    } else if (pieces > 1) {
      content->lex(SIZE_MAX, [&](raw::ContentOps& whole) { own.ops = std::move(whole); });
    }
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
