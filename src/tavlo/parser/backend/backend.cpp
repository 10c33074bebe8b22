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

// A page's whole list, handed over in pieces that view its storage.
class HeldPageContent final : public PageContentReader {
 public:
  explicit HeldPageContent(PageContentOps content) : content_(std::move(content)) {}

  size_t lex(size_t piece_ops, const raw::content::PieceTaker& take) override {
    const raw::ContentOps& ops = content_.ops;
    piece_ops = std::max<size_t>(piece_ops, 1);
    size_t begin = 0;
    do {
      const size_t end = std::min(ops.size(), begin + std::min(piece_ops, ops.size() - begin));
      raw::ContentOps piece;
      piece.reserve(end - begin);
      for (size_t i = begin; i < end; ++i) piece.append(ops, ops[i], ops[i].owner);
      take(piece);
      begin = end;
    } while (begin < ops.size());
    return content_.lost_streams;
  }

 private:
  PageContentOps content_;
};

}  // namespace

Result<std::unique_ptr<PageContentReader>> PdfBackend::read_page_content(ObjectId page) const {
  TAVLO_TRY_ASSIGN(PageContentOps content, decode_page_content(page));
  return std::unique_ptr<PageContentReader>(std::make_unique<HeldPageContent>(std::move(content)));
}

}  // namespace tavlo::parser::backend
