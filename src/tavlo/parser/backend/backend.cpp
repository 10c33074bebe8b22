/*
 * Supplies the back end's default operations, each built on a simpler virtual one. Both piecewise
 * paths obtain a complete operation list first and pass it through hand_over, so they bound the
 * size of a piece but not the memory held.
 */
#include "tavlo/parser/backend/backend.h"

#include <algorithm>
#include <memory>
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

namespace {

// A whole list handed over in pieces that view its storage.
void hand_over(const raw::ContentOps& ops, size_t piece_ops, const raw::content::PieceTaker& take) {
  // With a size of zero, begin would never advance and the loop would not end.
  piece_ops = std::max<size_t>(piece_ops, 1);
  size_t begin = 0;
  // The body runs once even for an empty list, which gives the taker its one empty piece. Ten
  // operations in pieces of four arrive as 4, 4 and 2.
  do {
    // Limiting the step to what remains keeps the sum from overflowing when piece_ops is huge.
    const size_t end = std::min(ops.size(), begin + std::min(piece_ops, ops.size() - begin));
    raw::ContentOps piece;
    piece.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) piece.append(ops, ops[i], ops[i].owner);
    take(piece);
    begin = end;
  } while (begin < ops.size());
}

// A page's whole list, handed over in pieces.
class HeldPageContent final : public PageContentReader {
 public:
  explicit HeldPageContent(PageContentOps content) : content_(std::move(content)) {}

  size_t lex(size_t piece_ops, const raw::content::PieceTaker& take) override {
    hand_over(content_.ops, piece_ops, take);
    return content_.lost_streams;
  }

 private:
  // Kept for the reader's lifetime and not changed by lex, so every pass gives the same operations
  // and loss count.
  PageContentOps content_;
};

}  // namespace

void PdfBackend::decode_content_pieces(std::span<const uint8_t> content, size_t piece_ops,
                                       const raw::content::PieceTaker& take, bool /*quiet*/) const {
  // The temporary list lives until hand_over returns, so its storage outlasts every call to take.
  hand_over(decode_content(content), piece_ops, take);
}

bool PdfBackend::glyph_advances_into(const ResourceScope& scope, std::string_view font,
                                     std::span<const uint8_t> bytes,
                                     std::vector<GlyphAdvance>& out) const {
  auto found = glyph_advances(scope, font, bytes);
  // On failure out keeps its earlier contents, so the result must be checked before reading it.
  if (!found) return false;
  out = std::move(*found);
  return true;
}

Result<std::unique_ptr<PageContentReader>> PdfBackend::read_page_content(ObjectId page) const {
  TAVLO_TRY_ASSIGN(PageContentOps content, decode_page_content(page));
  return std::unique_ptr<PageContentReader>(std::make_unique<HeldPageContent>(std::move(content)));
}

}  // namespace tavlo::parser::backend
