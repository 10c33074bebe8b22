// Lexer for page and form content streams: operands followed by their operator.
//
// It never fails and never looks anything up; it knows just enough syntax to find operators and
// the operands before them. Inline images are only recognised to step over their binary data, and
// dictionaries have no syntax of their own here (see parse_content_stream). The operations it
// reads are held compactly by a ContentOps (content/operation.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "tavlo/limits.h"
#include "tavlo/parser/raw/content/operation.h"
#include "tavlo/parser/raw/content/value.h"

namespace tavlo::parser::raw::content {

// Takes a piece of a page's operations (see StreamLexer::hand_over_pieces). It may move the list
// away; whatever it leaves is cleared and filled with the next piece, in the same storage.
using PieceTaker = std::function<void(ContentOps&)>;

// The operations of decoded content bytes, in stream order. Never fails; malformed input yields
// whatever operations can be found, and operands left without an operator at the end are dropped.
// At most `max_ops` operations are kept and `max_bytes` bytes read (see StreamLexer).
ContentOps parse_content_stream(std::span<const uint8_t> data,
                                size_t max_ops = limits::kMaxPageContentOps,
                                size_t max_bytes = limits::kMaxPageContentBytes);

// The operations parse_content_stream gives, handed to `take` in order as lists of `piece_ops`
// operations (at least 1), the last one shorter; content without operations gives one empty list.
// Only the list being handed over is held. Answers whether the budget cut the operations
// (parse_content_stream's ContentOps::truncated).
bool parse_content_stream_pieces(std::span<const uint8_t> data, size_t piece_ops,
                                 const PieceTaker& take,
                                 size_t max_ops = limits::kMaxPageContentOps,
                                 size_t max_bytes = limits::kMaxPageContentBytes);

// Lexes content that comes as several streams (a page's /Contents array) as if the streams were
// joined with a space after each, without joining them: each stream is lexed where it lies. Only
// a token that a stream boundary cuts (a string, array, comment or inline image left open) makes
// the lexer copy the rest of the content from that token on, and read that copy at the end.
//
// The budget: at most `max_ops` operations, and the first `max_bytes` bytes over all streams.
// Past either the operations read so far are kept and the rest is left out; the stream in which
// the budget ran out and every stream after it count as lost.
//
// A lexer may hand its operations over in pieces as it reads (hand_over_pieces): the list then
// holds at most one piece at a time, and finish gives what came after the last piece handed over.
// The pieces joined are the list it would give otherwise; the budget counts them all.
class StreamLexer {
 public:
  explicit StreamLexer(size_t max_ops = limits::kMaxPageContentOps,
                       size_t max_bytes = limits::kMaxPageContentBytes);
  ~StreamLexer();
  StreamLexer(const StreamLexer&) = delete;
  StreamLexer& operator=(const StreamLexer&) = delete;

  // From now on, each time the list holds `piece_ops` operations (at least 1), hands it to `take`
  // and goes on with an empty one. Call before the first feed.
  void hand_over_pieces(size_t piece_ops, const PieceTaker& take);

  // The next stream, read during the call only.
  void feed(std::span<const uint8_t> stream);
  // A stream left unread because the budget is spent: counts as lost.
  void skip_stream();
  // True once the budget is known to be spent; later streams need not be decoded.
  bool exhausted() const;
  // The operations of every stream fed; the lexer is spent afterwards.
  ContentOps finish();
  // After finish: how many streams the budget cut (ContentOps::truncated tells whether it did).
  size_t lost_streams() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Token readers, each given the position of the token's first byte ("/", a sign, digit or ".",
// "(", "<", "[") and returning the value and the position just after the token. None fails: a
// token cut short by the end of the data ends there. Bytes and items are stored in `store`.
std::pair<PdfValue, size_t> parse_name(ContentOps& store, std::span<const uint8_t> data,
                                       size_t pos);
std::pair<PdfValue, size_t> parse_number(std::span<const uint8_t> data, size_t pos);
std::pair<PdfValue, size_t> parse_literal_string(ContentOps& store, std::span<const uint8_t> data,
                                                 size_t pos);
std::pair<PdfValue, size_t> parse_hex_string(ContentOps& store, std::span<const uint8_t> data,
                                             size_t pos);
// Arrays nested deeper than limits::kMaxContentArrayDepth are stepped over and left out.
std::pair<PdfValue, size_t> parse_array(ContentOps& store, std::span<const uint8_t> data,
                                        size_t pos);

}  // namespace tavlo::parser::raw::content
