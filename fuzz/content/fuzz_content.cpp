// Fuzzes the content-stream lexer: any bytes must lex without a fault, every operator it reports
// must have the shape an interpreter relies on, and the same bytes cut into streams must read as
// the streams joined with a space after each, whether the lexer keeps its operations or hands
// them over in pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "tavlo/parser/raw/content/content.h"

namespace content = tavlo::parser::raw::content;
using tavlo::parser::raw::ContentOps;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const ContentOps ops = content::parse_content_stream(input);
  for (const auto& op : ops) {
    if (op.op.empty() || op.owner.has_value()) std::abort();
  }

  // Cut points from the first two bytes; the rest is the content.
  if (size < 2) return 0;
  const std::span<const uint8_t> text = input.subspan(2);
  const size_t first = data[0] % (text.size() + 1);
  const size_t second = first + data[1] % (text.size() - first + 1);
  const std::span<const uint8_t> parts[] = {text.first(first), text.subspan(first, second - first),
                                            text.subspan(second)};
  content::StreamLexer lexer;
  std::vector<uint8_t> joined;
  for (const auto part : parts) {
    lexer.feed(part);
    joined.insert(joined.end(), part.begin(), part.end());
    joined.push_back(' ');
  }
  const ContentOps streamed = lexer.finish();
  const ContentOps whole = content::parse_content_stream(joined);
  if (streamed.size() != whole.size()) std::abort();
  for (size_t i = 0; i < whole.size(); ++i) {
    if (!(streamed[i] == whole[i])) std::abort();
  }

  // The same streams handed over in pieces of 1 to 8 operations, each copied out as it comes.
  const size_t piece_ops = 1 + (data[0] ^ data[1]) % 8;
  ContentOps copied;
  content::StreamLexer pieces;
  pieces.hand_over_pieces(piece_ops, [&](ContentOps& piece) {
    if (piece.size() != piece_ops) std::abort();
    for (const auto& op : piece) {
      copied.add(op.op, std::span(op.operands.begin(), op.operands.end()), op.owner);
    }
  });
  for (const auto part : parts) pieces.feed(part);
  const ContentOps rest = pieces.finish();
  if (rest.size() >= piece_ops || copied.size() + rest.size() != whole.size()) std::abort();
  for (size_t i = 0; i < whole.size(); ++i) {
    const auto& op = i < copied.size() ? copied[i] : rest[i - copied.size()];
    if (!(op == whole[i])) std::abort();
  }
  return 0;
}
