#include "tavlo/parser/backend/backend.h"

#include <algorithm>
#include <utility>

namespace tavlo::parser::backend {

std::string_view debug_text(TextSuppression s) {
  switch (s) {
    case TextSuppression::CompositeUnresolved:
      return "CompositeUnresolved";
    case TextSuppression::BinaryDensity:
      return "BinaryDensity";
  }
  return "";
}

Result<size_t> PdfBackend::read_page_content(ObjectId page, size_t piece_ops,
                                             const raw::content::PieceTaker& take) const {
  TAVLO_TRY_ASSIGN(PageContentOps content, decode_page_content(page));
  piece_ops = std::max<size_t>(piece_ops, 1);
  if (content.ops.size() <= piece_ops) {
    take(content.ops);
    return content.lost_streams;
  }
  for (size_t begin = 0; begin < content.ops.size(); begin += piece_ops) {
    const size_t end = std::min(content.ops.size(), begin + piece_ops);
    raw::ContentOps piece;
    piece.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
      piece.append(content.ops, content.ops[i], content.ops[i].owner);
    }
    take(piece);
  }
  return content.lost_streams;
}

}  // namespace tavlo::parser::backend
