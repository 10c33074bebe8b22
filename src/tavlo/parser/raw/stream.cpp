/*
 * Decodes the body of a PDF stream by running it through the filters its dictionary lists, under a
 * limit on the bytes produced. The decode and decompress functions call run_chain, which gets the
 * stages from filter_stages and hands each to run_stage; that picks the decoder and, for Flate and
 * LZW, undoes a predictor in place. The last decoded stage writes to the sink, a vector or a
 * reusable Buffer, and earlier ones to two scratch buffers by turns. Image filters are not
 * decoded: one at the end of the chain is reported by name and its data left encoded. Each decoder
 * charges its output to the OutputBudget it is given.
 */
#include "tavlo/parser/raw/stream.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "morvel_shared/large_block.h"
#include "morvel_shared/utf8.h"

namespace tavlo::parser::raw::stream {
namespace {

// Also the grain of salvage: partial_read keeps or drops output one read at a time, so damage
// costs at most this many bytes decoded just before it. Changing the value changes what is
// recovered.
constexpr size_t kPartialReadSize = 8192;
constexpr size_t kMaxRecoveryTrim = 8;

Error parse_error(std::string text) { return Error::parse(std::move(text)); }

// The canonical name points to a string literal, so views of it may outlive the dictionary that
// named the filter.
struct FilterInfo {
  const char* canonical;
  bool image;
};

// Short and long spellings lead to one canonical name, so run_stage compares long names alone. The
// match is exact, case included; an unknown name gives nullopt.
std::optional<FilterInfo> lookup_filter(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, FilterInfo>, 15> kFilters = {{
      {"FlateDecode", {"FlateDecode", false}},
      {"Fl", {"FlateDecode", false}},
      {"LZWDecode", {"LZWDecode", false}},
      {"LZW", {"LZWDecode", false}},
      {"ASCII85Decode", {"ASCII85Decode", false}},
      {"A85", {"ASCII85Decode", false}},
      {"ASCIIHexDecode", {"ASCIIHexDecode", false}},
      {"AHx", {"ASCIIHexDecode", false}},
      {"RunLengthDecode", {"RunLengthDecode", false}},
      {"RL", {"RunLengthDecode", false}},
      {"DCTDecode", {"DCTDecode", true}},
      {"DCT", {"DCTDecode", true}},
      {"CCITTFaxDecode", {"CCITTFaxDecode", true}},
      {"CCF", {"CCITTFaxDecode", true}},
      {"JPXDecode", {"JPXDecode", true}},
  }};
  for (const auto& [n, info] : kFilters) {
    if (n == name) return info;
  }
  if (name == "JBIG2Decode") return FilterInfo{"JBIG2Decode", true};
  return std::nullopt;
}

// A missing dictionary, a missing key and a value that is not an integer all give nullopt; callers
// then apply their default.
std::optional<int64_t> int_param(const PdfDict* params, std::string_view key) {
  if (params == nullptr) return std::nullopt;
  const PdfObject* v = params->get(key);
  return v ? v->as_int() : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// DEFLATE

class Inflater {
 public:
  Inflater(Bytes input, bool raw) {
    // Zeroed allocator fields make zlib use its default allocation functions.
    std::memset(&zs_, 0, sizeof zs_);
    // Positive window bits expect a zlib header and checksum, negative ones bare deflate data.
    ok_ = inflateInit2(&zs_, raw ? -MAX_WBITS : MAX_WBITS) == Z_OK;
    // zlib's input pointer is not const-qualified but is only read.
    zs_.next_in = const_cast<Bytef*>(input.data());
    // Starts with no input, so the first step hands over the first piece through refill.
    zs_.avail_in = 0;
    input_ = input;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&zs_);
  }
  // A copy would share zlib's internal state and end it twice.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  enum class Status { Progress, End, Error };

  // Decodes into out[0, capacity); `produced` says how much was written. End covers both the
  // stream's own end and the input running out.
  Status step(uint8_t* out, size_t capacity, size_t* produced) {
    *produced = 0;
    // A failed initialisation shows up here as an ordinary decoding error.
    if (!ok_) return Status::Error;
    refill();
    zs_.next_out = out;
    // avail_out is a 32-bit count, so a larger room is offered in part.
    zs_.avail_out = static_cast<uInt>(std::min<size_t>(capacity, kMaxChunk));
    const uInt before = zs_.avail_out;
    const int ret = inflate(&zs_, Z_NO_FLUSH);
    *produced = before - zs_.avail_out;
    switch (ret) {
      case Z_STREAM_END:
        return Status::End;
      case Z_OK:
        // Input that stops before the stream's end mark counts as an end, not an error, so a
        // truncated stream keeps its output. With the room full, zlib may still hold output back,
        // and another step is needed to fetch it.
        if (zs_.avail_out > 0 && zs_.avail_in == 0 && consumed_all()) return Status::End;
        return Status::Progress;
      case Z_BUF_ERROR:
        // No progress possible: the input ran out before the stream's end.
        return consumed_all() ? Status::End : Status::Progress;
      // Damaged data and a request for a preset dictionary both land here. Bytes written before
      // the error are already reported in produced.
      default:
        return Status::Error;
    }
  }

 private:
  // 1 GiB, which fits zlib's 32-bit counters.
  static constexpr size_t kMaxChunk = size_t{1} << 30;

  // fed_ counts what was handed to zlib, not what it has read, hence the second condition.
  bool consumed_all() const { return fed_ >= input_.size() && zs_.avail_in == 0; }

  // zlib counts in 32-bit units; feed the input in pieces it can hold.
  void refill() {
    // A new piece is set only when the last one is used up; replacing it earlier would skip unread
    // bytes.
    if (zs_.avail_in == 0 && fed_ < input_.size()) {
      const size_t piece = std::min(input_.size() - fed_, kMaxChunk);
      zs_.next_in = const_cast<Bytef*>(input_.data() + fed_);
      zs_.avail_in = static_cast<uInt>(piece);
      fed_ += piece;
    }
  }

  z_stream zs_;
  bool ok_ = false;
  Bytes input_;
  size_t fed_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Where a stage writes

// Into a Buffer, in place.
class BufferSink {
 public:
  // Both sinks offer the same calls, and inflate_whole makes them in this order: clear, expect,
  // then room and produced by turns, then finish. The span from room is good for one write, to be
  // reported through produced before asking again.
  explicit BufferSink(Buffer& buffer) : buffer_(buffer) {}
  Buffer& buffer() { return buffer_; }
  void clear() { buffer_.clear(); }
  size_t size() const { return buffer_.size(); }
  // A fresh buffer starts with room for a typical expansion of the input; one that served an
  // earlier stream keeps the room it has.
  void expect(size_t input_size, size_t limit) {
    // A 10,000-byte input reserves 40,000 bytes, unless the limit is lower. The one byte above the
    // limit is the one inflate_whole uses to detect an overrun.
    buffer_.reserve(std::min(std::max<size_t>(input_size * 4, 4096), limit + 1));
  }
  // Asks for half the present size again, at least 4096 bytes, so room grows with the output.
  std::span<uint8_t> room() { return buffer_.spare(std::max<size_t>(buffer_.size() / 2, 4096)); }
  void produced(size_t n) { buffer_.commit(n); }
  void finish() {}
  void assign(Bytes bytes) {
    buffer_.clear();
    buffer_.append(bytes);
  }
  std::span<uint8_t> bytes() { return buffer_.bytes(); }
  void truncate(size_t n) { buffer_.truncate(n); }

 private:
  Buffer& buffer_;
};

// Into a vector that the caller keeps. zlib writes into a small piece that stays in cache, and
// each piece is copied to the end of the vector, into reserved room that nothing zeroes first.
class VectorSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& vector) : vector_(vector) {}
  void clear() { vector_.clear(); }
  size_t size() const { return vector_.size(); }
  // A large stream reserves room for a generous expansion at once: that only claims address
  // space, whose pages are first touched when the output reaches them, and spares the copies of
  // growing. A small one starts small and grows, so that it costs no large allocation.
  void expect(size_t input_size, size_t limit) {
    // An input of 65,536 bytes reaches 1 MiB here and reserves all of it; one of 65,535 bytes
    // falls back to four times its size, 262,140. Both are cut to limit + 1.
    const size_t generous = input_size * 16;
    vector_.reserve(std::min(generous >= kLarge ? generous : std::max<size_t>(input_size * 4, 4096),
                             limit + 1));
  }
  // The same piece is returned each time, so output not yet passed to produced would be
  // overwritten.
  std::span<uint8_t> room() { return piece_; }
  void produced(size_t n) { vector_.insert(vector_.end(), piece_.data(), piece_.data() + n); }
  // Outputs below kLarge are copied into a fitting allocation so that many small decoded streams
  // do not each keep spare room; larger ones are mapped pages whose untouched tail costs nothing.
  void finish() {
    if (vector_.size() < kLarge) vector_.shrink_to_fit();
  }
  void assign(Bytes bytes) { vector_.assign(bytes.begin(), bytes.end()); }
  std::span<uint8_t> bytes() { return vector_; }
  void truncate(size_t n) { vector_.resize(n); }

 private:
  static constexpr size_t kLarge = size_t{1} << 20;
  std::vector<uint8_t>& vector_;
  // Left uninitialised: produced copies just the first n bytes, which the decoder has written.
  std::array<uint8_t, 16 * 1024> piece_;
};

// With DataError and OverBudget the sink is left empty. The budget is charged in all three cases.
enum class InflateOutcome { Ok, DataError, OverBudget };

// Inflates the whole input: the fast path for intact streams.
template <class Sink>
InflateOutcome inflate_whole(Bytes input, bool raw, OutputBudget& budget, Sink& out) {
  Inflater inflater(input, raw);
  // Read once at the start; the budget itself is charged in one go when the attempt ends.
  const size_t limit = budget.remaining();
  out.clear();
  out.expect(input.size(), limit);
  for (;;) {
    const std::span<uint8_t> room = out.room();
    // Never more than one byte past the limit: that byte tells that the limit is exceeded.
    const size_t capacity = std::min(room.size(), limit + 1 - out.size());
    size_t produced = 0;
    const auto status = inflater.step(room.data(), capacity, &produced);
    out.produced(produced);
    if (status == Inflater::Status::Error) {
      // A failed attempt is charged as well, so retries on damaged data cannot produce unlimited
      // output. The size may be limit + 1 here, hence the min.
      budget.take(std::min(out.size(), limit));
      out.clear();
      return InflateOutcome::DataError;
    }
    // Tested before End, so a stream that finishes exactly on the extra byte is still over the
    // limit. Going on only with size <= limit also keeps the next capacity from wrapping below
    // zero.
    if (out.size() > limit) break;
    if (status == Inflater::Status::End) {
      out.finish();
      budget.take(out.size());
      return InflateOutcome::Ok;
    }
  }
  out.clear();
  // Uses up all that remained, so decodes that share the budget do not start again with the same
  // allowance.
  budget.take(limit);
  return InflateOutcome::OverBudget;
}

// Drains a fresh decoder in reads of at most kPartialReadSize bytes, as a reader over it would:
// a read returns as soon as it has output, and a read that meets an error loses what it decoded.
Result<void> partial_read(Bytes input, bool raw, OutputBudget& budget, Buffer& out) {
  // Damage is not reported as an error: whatever out holds on return is the salvage, possibly
  // nothing. Only an exhausted budget fails the call.
  Inflater inflater(input, raw);
  out.clear();
  for (;;) {
    // The span may be longer than asked for. The step below still gets the fixed read size, so
    // what is lost to an error does not depend on how far the buffer has grown.
    const std::span<uint8_t> room = out.spare(kPartialReadSize);
    size_t got = 0;
    bool failed = false;
    bool ended = false;
    // A step can make progress without output, so it is repeated until there are bytes, an end or
    // an error.
    while (got == 0) {
      size_t produced = 0;
      const auto status = inflater.step(room.data(), kPartialReadSize, &produced);
      got = produced;
      if (status == Inflater::Status::Error) {
        failed = true;
        break;
      }
      if (status == Inflater::Status::End) {
        ended = true;
        break;
      }
    }
    // Bytes from a failing step are never committed, which drops them.
    if (failed || got == 0) return {};
    if (!budget.take(got)) return budget.exceeded();
    out.commit(got);
    // Tested after the commit because the end may arrive together with the last bytes.
    if (ended) return {};
  }
}

template <class Sink>
Result<void> flate_decode(Bytes input, OutputBudget& budget, Sink& out) {
  // The zlib format comes first; the second pass takes the same input as bare deflate data without
  // header or checksum.
  for (bool raw : {false, true}) {
    switch (inflate_whole(input, raw, budget, out)) {
      case InflateOutcome::Ok:
        return {};
      case InflateOutcome::OverBudget:
        return budget.exceeded();
      case InflateOutcome::DataError:
        // Leaves the switch, not the loop, so the other format gets its turn.
        break;
    }
  }
  // Both whole-stream attempts met damaged data: keep the longest prefix any decoder salvages,
  // first over the whole input, then with up to 8 trailing bytes cut off.
  Buffer best;
  // The two buffers swap roles whenever a candidate wins, which saves copying the salvaged bytes.
  Buffer candidate;
  auto consider = [&](Bytes candidate_input, bool raw) -> Result<void> {
    TAVLO_TRY(partial_read(candidate_input, raw, budget, candidate));
    // Strictly longer, so on a tie the earlier attempt stays: zlib before raw, and the whole input
    // before a shortened one.
    if (candidate.size() > best.size()) std::swap(best, candidate);
    return {};
  };
  TAVLO_TRY(consider(input, false));
  TAVLO_TRY(consider(input, true));
  // At least one byte is always left: 5 bytes allow 4 trims. The empty case is apart because
  // size() - 1 would wrap.
  const size_t trims = input.empty() ? 0 : std::min(input.size() - 1, kMaxRecoveryTrim);
  // Up to 16 more passes, every one charged to the same budget, so a large damaged stream can run
  // out of budget here even when each candidate is small enough.
  for (size_t k = 1; k <= trims; ++k) {
    TAVLO_TRY(consider(input.first(input.size() - k), false));
    TAVLO_TRY(consider(input.first(input.size() - k), true));
  }
  if (best.empty()) return parse_error("decompression failed: corrupt deflate stream");
  out.assign(best.bytes());
  return {};
}

// ---------------------------------------------------------------------------------------------
// Predictors

std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b) {
  // The factors come from the file. A wrapped product could look like a small, valid row length
  // and pass the size checks that follow.
  uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// PNG row filters in place: row r is read from r * (row_length + 1) and written to
// r * row_length, which never overtakes what is still to be read. Returns the unfiltered size.
size_t png_unfilter_in_place(std::span<uint8_t> data, size_t row_length, size_t bpp) {
  // Each stored row has one filter byte in front. An incomplete last row is dropped: with
  // row_length 4, 17 bytes give 3 rows and 12 bytes of output.
  const size_t stride = row_length + 1;
  const size_t rows = data.size() / stride;
  for (size_t r = 0; r < rows; ++r) {
    // Must be read before the row is written: in the first row, cur[0] is the very byte that holds
    // the filter.
    const uint8_t filter = data[r * stride];
    const uint8_t* in = data.data() + r * stride + 1;
    uint8_t* cur = data.data() + r * row_length;
    // Points to the row above in its finished form, as the filters need. The first row has none
    // and counts it as zeros.
    const uint8_t* up = r == 0 ? nullptr : cur - row_length;
    // The first pixel has no left neighbour. The min keeps a row shorter than a pixel within
    // bounds.
    const size_t lead = std::min(bpp, row_length);
    switch (filter) {
      case 1:  // Sub
        for (size_t i = 0; i < lead; ++i) cur[i] = in[i];
        for (size_t i = lead; i < row_length; ++i)
          cur[i] = static_cast<uint8_t>(in[i] + cur[i - bpp]);
        break;
      case 2:  // Up
        for (size_t i = 0; i < row_length; ++i) {
          // Sums wrap at 256, as the filter intends: 200 + 100 gives 44.
          cur[i] = static_cast<uint8_t>(in[i] + (up ? up[i] : 0));
        }
        break;
      case 3:  // Average
        for (size_t i = 0; i < row_length; ++i) {
          const int a = i >= bpp ? cur[i - bpp] : 0;
          const int b = up ? up[i] : 0;
          // The sum is formed as int, so it keeps its ninth bit: 200 and 101 average to 150.
          cur[i] = static_cast<uint8_t>(in[i] + (a + b) / 2);
        }
        break;
      case 4:  // Paeth
        // Takes whichever of left, up and upper left lies closest to a + b - c. With a = 10, b =
        // 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b is added. Ties go to
        // a, then b; another order would decode differently.
        for (size_t i = 0; i < row_length; ++i) {
          const int a = i >= bpp ? cur[i - bpp] : 0;
          const int b = up ? up[i] : 0;
          const int c = (up && i >= bpp) ? up[i - bpp] : 0;
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          cur[i] = static_cast<uint8_t>(in[i] + ((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c)));
        }
        break;
      default:  // None, and unknown filters copy the row
        // Source and target overlap, being only r + 1 bytes apart, so memcpy would not do.
        std::memmove(cur, in, row_length);
        break;
    }
  }
  return rows * row_length;
}

// The predictor step in place; returns the size of the result.
size_t apply_predictor(std::span<uint8_t> data, const PdfDict* params) {
  if (params == nullptr) return data.size();
  const auto predictor = int_param(params, "Predictor");
  // Without a /Predictor, or with the value 1, the data was stored as it is.
  if (!predictor || *predictor == 1) return data.size();
  // The defaults describe one 8-bit component in one column.
  const int64_t columns = int_param(params, "Columns").value_or(1);
  const int64_t colors = int_param(params, "Colors").value_or(1);
  const int64_t bpc = int_param(params, "BitsPerComponent").value_or(8);
  // Negative sizes have no meaning: such data is left as it is.
  if (columns < 0 || colors < 0 || bpc < 0) return data.size();
  const auto ucolumns = static_cast<uint64_t>(columns);
  const auto ucolors = static_cast<uint64_t>(colors);
  const auto ubpc = static_cast<uint64_t>(bpc);

  if (*predictor == 2) {
    // Differencing is undone for 8-bit components alone; other depths pass through unchanged.
    if (bpc != 8) return data.size();
    const auto row = checked_mul(ucolors, ucolumns);
    // A row of a single pixel has no left neighbour to add, and a row longer than the data leaves
    // nothing complete to work on.
    if (!row || *row == 0 || *row > data.size() || *row <= ucolors) return data.size();
    const size_t row_len = static_cast<size_t>(*row);
    const size_t c = static_cast<size_t>(ucolors);
    const size_t rows = data.size() / row_len;
    for (size_t r = 0; r < rows; ++r) {
      uint8_t* p = data.data() + r * row_len;
      // Each byte adds the same component of the pixel to its left, already restored. With 3
      // colors, byte 3 adds byte 0. Bytes after the last full row stay in the result, unlike with
      // the PNG filters.
      for (size_t i = c; i < row_len; ++i) p[i] = static_cast<uint8_t>(p[i] + p[i - c]);
    }
    return data.size();
  }
  // The values 10 to 15 are treated alike, because each row names its own filter.
  if (*predictor >= 10 && *predictor <= 15) {
    const auto bits_per_pixel = checked_mul(ucolors, ubpc);
    if (!bits_per_pixel) return data.size();
    const auto row_bits = checked_mul(*bits_per_pixel, ucolumns);
    if (!row_bits) return data.size();
    // Both sizes round up to whole bytes: 3 colors of 16 bits make 6 bytes per pixel, and 10
    // columns of one 1-bit color make a 2-byte row. A pixel below 8 bits still steps back one
    // byte.
    const uint64_t bpp = std::max<uint64_t>(1, *bits_per_pixel / 8 + (*bits_per_pixel % 8 != 0));
    const uint64_t row_len = *row_bits / 8 + (*row_bits % 8 != 0);
    const uint64_t n = data.size();
    // The data must divide into whole rows. 5 columns of 3 8-bit colors give rows of 15 bytes plus
    // the filter byte, so 160 bytes are 10 rows and become 150. The first test also keeps row_len
    // + 1 from wrapping.
    if (row_len < n && n % (row_len + 1) == 0) {
      return png_unfilter_in_place(data, static_cast<size_t>(row_len), static_cast<size_t>(bpp));
    }
    // Second reading, with /Columns as the row length in bytes: 15 columns of 3 colors would need
    // rows of 46 bytes, which do not divide 160, but rows of 16 do.
    if (ucolumns < n && n % (ucolumns + 1) == 0) {
      return png_unfilter_in_place(data, static_cast<size_t>(ucolumns), static_cast<size_t>(bpp));
    }
    // No layout fits, so the data goes on unchanged, filter bytes included.
    return data.size();
  }
  return data.size();
}

// ---------------------------------------------------------------------------------------------
// Text and run-length filters

bool is_text_white(uint8_t b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
}

Result<void> ascii85_decode(Bytes in, OutputBudget& budget, Buffer& out) {
  out.clear();
  // Four bytes for every five digits, more only for "z".
  out.reserve(in.size() / 5 * 4 + 4);
  size_t i = 0;
  // The opening mark is optional and is recognised at the very start only.
  if (in.size() >= 2 && in[0] == '<' && in[1] == '~') i = 2;
  // Five digits can reach 85^5 - 1 = 4,437,053,124, more than 32 bits hold. The wider type lets
  // the range test see that.
  uint64_t group = 0;
  int digits = 0;
  auto emit = [&](uint64_t value, int count) -> bool {
    if (!budget.take(static_cast<size_t>(count))) return false;
    uint8_t* p = out.spare(4).data();
    // Highest byte first; a short final group stops after count bytes.
    for (int k = 0; k < count; ++k) p[k] = static_cast<uint8_t>(value >> (24 - 8 * k));
    out.commit(static_cast<size_t>(count));
    return true;
  };
  for (; i < in.size(); ++i) {
    const uint8_t b = in[i];
    // The tilde alone ends the data, whatever follows it.
    if (b == '~') break;
    if (is_text_white(b)) continue;
    // The shorthand for four zero bytes is valid between groups. Inside a group it falls through
    // to the range test, which rejects it.
    if (b == 'z' && digits == 0) {
      if (!emit(0, 4)) return budget.exceeded();
      continue;
    }
    if (b < '!' || b > 'u') {
      return parse_error(fmt::format("invalid character 0x{:02X} in ASCII85Decode", b));
    }
    group = group * 85 + (b - '!');
    if (++digits == 5) {
      if (group > 0xFFFFFFFFu) return parse_error("ASCII85Decode group out of range");
      if (!emit(group, 4)) return budget.exceeded();
      group = 0;
      digits = 0;
    }
  }
  // A single digit carries less than 8 bits, so no byte can come from it.
  if (digits == 1) return parse_error("truncated ASCII85Decode group");
  if (digits > 1) {
    const int count = digits - 1;
    // Encoding a short group cuts off its low digits, so the highest digit is filled in to make up
    // for the loss. "5l" has the digits 20 and 75: padded with 84 the top byte is 0x41, padded
    // with 0 it would come out as 0x40.
    for (; digits < 5; ++digits) group = group * 85 + 84;
    if (group > 0xFFFFFFFFu) return parse_error("ASCII85Decode group out of range");
    if (!emit(group, count)) return budget.exceeded();
  }
  return {};
}

int hex_digit(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

Result<void> ascii_hex_decode(Bytes in, OutputBudget& budget, Buffer& out) {
  out.clear();
  // memchr must not get the null pointer an empty span may carry. Without an end mark the whole
  // input is read.
  const auto* gt =
      in.empty() ? nullptr : static_cast<const uint8_t*>(std::memchr(in.data(), '>', in.size()));
  const Bytes text = gt ? in.first(static_cast<size_t>(gt - in.data())) : in;
  size_t digits = 0;
  // Counting first lets the budget be charged once, before anything is written. Characters are not
  // checked here but when they are paired.
  for (uint8_t b : text) digits += is_text_white(b) ? 0 : 1;
  // An odd last digit is paired with "0".
  const size_t bytes = (digits + 1) / 2;
  if (!budget.take(bytes)) return budget.exceeded();
  // The pointer stays valid for the whole decode because nothing below makes the buffer grow.
  uint8_t* p = out.spare(bytes).data();
  size_t n = 0;
  int pending = -1;  // the first byte of a pair, when one is waiting
  auto pair = [&](uint8_t first, uint8_t second) -> bool {
    const int hi = hex_digit(first);
    const int lo = hex_digit(second);
    if (lo >= 0 && hi >= 0) {
      p[n++] = static_cast<uint8_t>(hi * 16 + lo);
    } else if (first == '+' && lo >= 0) {
      p[n++] = static_cast<uint8_t>(lo);  // a signed single digit still reads as a byte
    } else {
      return false;
    }
    return true;
  };
  for (uint8_t b : text) {
    if (is_text_white(b)) continue;
    if (pending < 0) {
      pending = b;
    } else {
      if (!pair(static_cast<uint8_t>(pending), b))
        return parse_error("invalid hex in ASCIIHexDecode");
      pending = -1;
    }
  }
  // A lone last "7" reads as "70" and gives 0x70.
  if (pending >= 0 && !pair(static_cast<uint8_t>(pending), '0')) {
    return parse_error("invalid hex in ASCIIHexDecode");
  }
  // Committed only after the whole text proved valid, so a failed decode leaves the buffer empty.
  out.commit(n);
  return {};
}

Result<void> run_length_decode(Bytes in, OutputBudget& budget, Buffer& out) {
  out.clear();
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t len = in[i];
    // 128 is the end mark. Input that stops without one is accepted as well.
    if (len == 128) break;
    if (len > 128) {
      // A repeat whose byte is missing ends the data without an error.
      if (i + 1 >= in.size()) break;
      // 255 repeats the next byte twice, 129 repeats it 128 times.
      const size_t count = 257 - len;
      if (!budget.take(count)) return budget.exceeded();
      out.append(count, in[i + 1]);
      i += 2;
    } else {
      // A length of 5 announces 6 bytes; when fewer remain, those are copied and the loop ends.
      const size_t count = std::min<size_t>(len + 1, in.size() - i - 1);
      if (!budget.take(count)) return budget.exceeded();
      out.append(in.subspan(i + 1, count));
      i += 1 + count;
    }
  }
  return {};
}

Result<void> lzw_decode(Bytes input, bool early_change, OutputBudget& budget, Buffer& out) {
  // Codes have at most 12 bits, hence 4096 entries.
  constexpr size_t kTableMax = 4096;
  // Each entry is its prefix entry plus one byte; strings are written back to front.
  std::array<uint16_t, kTableMax> prefix;
  std::array<uint8_t, kTableMax> last;
  // Kept per entry so that the first byte of a string is known without walking its whole prefix
  // chain.
  std::array<uint8_t, kTableMax> first;
  std::array<uint16_t, kTableMax> length;
  for (size_t i = 0; i < 256; ++i) {
    prefix[i] = 0;
    last[i] = first[i] = static_cast<uint8_t>(i);
    length[i] = 1;
  }
  // 256 and 257 are the clear and end codes. They stand for no string and are handled before any
  // table lookup.
  length[256] = length[257] = 0;
  size_t table_size = 258;
  unsigned width = 9;
  int previous = -1;  // none after the start and after a clear code
  out.clear();
  // An estimate that saves early growth; write_entry asks for the room it needs.
  out.reserve(std::min(input.size() * 2, budget.remaining()));

  auto write_entry = [&](uint16_t code) {
    const size_t len = length[code];
    uint8_t* p = out.spare(len).data();
    uint16_t c = code;
    for (size_t k = len; k > 0; --k) {
      p[k - 1] = last[c];
      c = prefix[c];
    }
    out.commit(len);
  };

  uint32_t bits = 0;
  unsigned nbits = 0;
  size_t pos = 0;
  for (;;) {
    // At most 11 bits are left over when a byte is added, so no more than 19 are held and 32
    // suffice. Codes are packed highest bit first.
    while (nbits < width && pos < input.size()) {
      bits = (bits << 8) | input[pos++];
      nbits += 8;
    }
    // Too few bits for another code: padding, or input that ends without an end code. Both finish
    // normally.
    if (nbits < width) break;
    const uint32_t code = (bits >> (nbits - width)) & ((1u << width) - 1);
    nbits -= width;
    bits &= (nbits == 0) ? 0 : ((1u << nbits) - 1);
    if (code == 256) {
      // Old entries need no erasing: codes from table_size upward are refused until they are
      // defined anew.
      table_size = 258;
      width = 9;
      previous = -1;
      continue;
    }
    if (code == 257) break;
    uint8_t head = 0;
    if (code < table_size) {
      if (!budget.take(length[code])) return budget.exceeded();
      write_entry(static_cast<uint16_t>(code));
      head = first[code];
    } else if (code == table_size && previous >= 0) {
      // The code names the entry that is only now being defined, which is the previous string plus
      // its own first byte. After "A" (65), code 258 writes "AA", and the step below stores
      // exactly that as entry 258.
      const auto p = static_cast<uint16_t>(previous);
      if (!budget.take(size_t{length[p]} + 1)) return budget.exceeded();
      write_entry(p);
      out.push_back(first[p]);
      head = first[p];
    } else {
      return parse_error(fmt::format("invalid LZW code {}", code));
    }
    // The new entry is the previous string plus the first byte of the current one. The first code
    // after a start or a clear has no predecessor and adds none. A full table stays as it is until
    // a clear code.
    if (previous >= 0 && table_size < kTableMax) {
      const auto p = static_cast<uint16_t>(previous);
      prefix[table_size] = p;
      last[table_size] = head;
      first[table_size] = first[p];
      length[table_size] = static_cast<uint16_t>(length[p] + 1);
      ++table_size;
    }
    // With early change the width grows one entry sooner: 10-bit codes begin at a table size of
    // 511 instead of 512. A wrong setting misreads everything after that point.
    const size_t n = table_size + (early_change ? 1 : 0);
    width = n >= 2048 ? 12 : n >= 1024 ? 11 : n >= 512 ? 10 : 9;
    previous = static_cast<int>(code);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Stages and chains

struct Stage {
  // Both members point into the stream's dictionary, which must outlive the stages.
  std::string_view name;
  const PdfDict* params = nullptr;
};

Result<std::vector<Stage>> filter_stages(const PdfDict& dict) {
  std::vector<Stage> stages;
  const PdfObject* filter = dict.get("Filter");
  // No filter means no stages, and run_chain then passes the data on as it is.
  if (filter == nullptr || filter->is_null()) return stages;
  if (const auto* name = filter->as_name()) {
    stages.push_back({*name, nullptr});
  } else if (const PdfArray* array = filter->as_array()) {
    for (const PdfObject& item : array->items) {
      const auto* name = item.as_name();
      if (name == nullptr) return parse_error("filter array entry is not a name");
      stages.push_back({*name, nullptr});
    }
  } else {
    // References are not followed, so a /Filter that is still a reference ends up here.
    return parse_error("Filter is not a name or an array");
  }
  if (const PdfObject* parms = dict.get("DecodeParms")) {
    if (const PdfArray* array = parms->as_array()) {
      // Parameters match filters by position. Surplus entries are ignored, and one that is not a
      // dictionary, such as null, means no parameters.
      for (size_t i = 0; i < array->items.size() && i < stages.size(); ++i) {
        stages[i].params = array->items[i].as_dict();
      }
    } else if (const PdfDict* d = parms->as_dict()) {
      // A single dictionary goes to the last filter: with [/ASCII85Decode /FlateDecode] it
      // configures FlateDecode.
      if (!stages.empty()) stages.back().params = d;
    }
  }
  return stages;
}

Error unsupported(std::string_view name) {
  // Names are raw bytes and need not be UTF-8, so they are converted before they enter a message.
  return parse_error(fmt::format("unsupported filter: {}", morvel_shared::utf8::lossy(name)));
}

// One decoding stage into `out`. Filters other than FlateDecode write into a Buffer: the sink's
// own, or `work` (which must not hold the input) when the sink is a vector.
template <class Sink>
Result<void> run_stage(std::string_view name, const PdfDict* params, Bytes input,
                       OutputBudget& budget, Sink& out, Buffer& work) {
  const auto info = lookup_filter(name);
  // Image filters are refused here; run_chain deals with one before it gets this far, while
  // decode_stage relies on this test.
  if (!info || info->image) return unsupported(name);
  const std::string_view canonical = info->canonical;
  if (canonical == "FlateDecode") {
    TAVLO_TRY(flate_decode(input, budget, out));
    // The predictor works inside the sink's memory and the leftover tail is cut off.
    out.truncate(apply_predictor(out.bytes(), params));
    return {};
  }
  Buffer* target = &work;
  // Decided at compile time because VectorSink has no buffer() to call.
  if constexpr (std::is_same_v<Sink, BufferSink>) target = &out.buffer();
  if (canonical == "LZWDecode") {
    const bool early = int_param(params, "EarlyChange").value_or(1) != 0;
    TAVLO_TRY(lzw_decode(input, early, budget, *target));
    target->truncate(apply_predictor(target->bytes(), params));
  } else if (canonical == "ASCII85Decode") {
    TAVLO_TRY(ascii85_decode(input, budget, *target));
  } else if (canonical == "ASCIIHexDecode") {
    TAVLO_TRY(ascii_hex_decode(input, budget, *target));
  } else {
    // The remaining non-image name in the table is RunLengthDecode. A filter added there needs its
    // own branch, or it would be decoded as run lengths.
    TAVLO_TRY(run_length_decode(input, budget, *target));
  }
  if (target != &work) return {};
  out.assign(work.bytes());
  return {};
}

// Runs the filter chain into `out`; the result names a trailing image filter left applied.
// Earlier stages write into the two scratch buffers by turns.
template <class Sink>
Result<std::optional<std::string_view>> run_chain(Bytes data, const PdfDict& dict,
                                                  OutputBudget& budget, Sink& out,
                                                  Buffer (&scratch)[2]) {
  TAVLO_TRY_ASSIGN(const auto stages, filter_stages(dict));
  // Also answers nullopt past the end, which makes it usable for looking ahead.
  auto image_at = [&](size_t i) {
    const auto info = i < stages.size() ? lookup_filter(stages[i].name) : std::nullopt;
    return info && info->image ? info : std::nullopt;
  };
  Bytes input = data;
  bool in_out = false;  // whether `input` is the sink's contents
  size_t turn = 0;
  for (size_t i = 0; i < stages.size(); ++i) {
    if (const auto image = image_at(i)) {
      // Nothing here can produce the input of a filter that comes after an image filter.
      if (i + 1 != stages.size()) {
        return parse_error(
            fmt::format("image filter {} is followed by another filter", image->canonical));
      }
      // With the image filter first in the chain, the sink has received nothing yet and gets the
      // encoded data itself.
      if (!in_out) out.assign(input);
      return std::optional<std::string_view>(image->canonical);
    }
    // The final stage decoded here may have an image filter behind it: for [/ASCII85Decode
    // /DCTDecode], stage 0 already writes to the sink and the next pass reports DCTDecode.
    const bool last = i + 1 == stages.size() || (i + 2 == stages.size() && image_at(i + 1));
    // Never the buffer that input lies in, since turn flips after each intermediate stage.
    // Otherwise a decoder would overwrite what it reads.
    Buffer& other = scratch[turn];
    if (last) {
      TAVLO_TRY(run_stage(stages[i].name, stages[i].params, input, budget, out, other));
      input = out.bytes();
      in_out = true;
    } else {
      BufferSink into(other);
      TAVLO_TRY(run_stage(stages[i].name, stages[i].params, input, budget, into, other));
      input = other.bytes();
      turn ^= 1;
    }
  }
  // Reached with an empty chain only; any other leaves its result in the sink.
  if (!in_out) out.assign(input);
  return std::optional<std::string_view>();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Buffer

Buffer::~Buffer() { morvel_shared::large_block::release(data_, capacity_); }

// The source ends up empty, so the block has one owner and is released once.
Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  // Moving onto itself would otherwise release the block it is about to keep.
  if (this != &other) {
    morvel_shared::large_block::release(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void Buffer::release() {
  morvel_shared::large_block::release(data_, capacity_);
  // Cleared so that the destructor does not release the block again and a later reserve starts
  // afresh.
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void Buffer::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  // Doubling keeps appends cheap; a large block grows by remapping its pages, not by copying
  // them.
  const size_t grown = std::max({capacity, capacity_ * 2, size_t{256}});
  // From a capacity of 4096, a request for 5000 gives 8192 and one for 10,000 gives 10,000. The
  // block may move, so spans and pointers taken earlier must not be used afterwards.
  data_ = static_cast<uint8_t*>(morvel_shared::large_block::resize(data_, capacity_, grown));
  capacity_ = grown;
}

// Returns all free room, often more than n. What is written there joins the contents only through
// commit.
std::span<uint8_t> Buffer::spare(size_t n) {
  if (n > capacity_ - size_) reserve(size_ + n);
  return {data_ + size_, capacity_ - size_};
}

void Buffer::commit(size_t n) {
  // Keeps size_ <= capacity_, on which the subtractions here and in spare depend.
  if (n > capacity_ - size_) throw std::length_error("commit past the room of a buffer");
  size_ += n;
}

void Buffer::append(std::span<const uint8_t> bytes) {
  // An empty span may have a null pointer, which memcpy must not be given.
  if (bytes.empty()) return;
  std::memcpy(spare(bytes.size()).data(), bytes.data(), bytes.size());
  size_ += bytes.size();
}

void Buffer::append(size_t count, uint8_t value) {
  if (count == 0) return;
  std::memset(spare(count).data(), value, count);
  size_ += count;
}

// Can only shorten; the capacity stays for the next use.
void Buffer::truncate(size_t n) { size_ = std::min(size_, n); }

// ---------------------------------------------------------------------------------------------
// Entry points

Error OutputBudget::exceeded() const {
  return Error::parse(fmt::format("decoded stream exceeds the limit of {} bytes", cap_));
}

// Damaged input gives a shorter or empty vector, not an error; the error result is for the budget.
Result<std::vector<uint8_t>> try_partial_read(Bytes input, bool raw, OutputBudget& budget) {
  Buffer out;
  TAVLO_TRY(partial_read(input, raw, budget, out));
  return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

// Filters a copy, as the work is done in place. row_length leaves out the filter byte, and an
// incomplete last row is dropped.
std::vector<uint8_t> apply_png_predictor_raw(Bytes data, size_t row_length,
                                             size_t bytes_per_pixel) {
  std::vector<uint8_t> out(data.begin(), data.end());
  out.resize(png_unfilter_in_place(out, row_length, bytes_per_pixel));
  return out;
}

// The bare decoder: no predictor is applied, and the caller picks the early-change rule that
// run_stage reads from /EarlyChange.
Result<std::vector<uint8_t>> decode_lzw(Bytes input, bool early_change, OutputBudget& budget) {
  Buffer out;
  TAVLO_TRY(lzw_decode(input, early_change, budget, out));
  return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

// Runs one named filter outside a chain, with its predictor; an image filter is an error.
Result<std::vector<uint8_t>> decode_stage(std::string_view name, const PdfDict* params, Bytes input,
                                          OutputBudget& budget) {
  std::vector<uint8_t> result;
  VectorSink out(result);
  Buffer work;
  TAVLO_TRY(run_stage(name, params, input, budget, out, work));
  return result;
}

Result<Decoded> decode(Bytes data, const PdfDict& dict, OutputBudget& budget) {
  Decoded result;
  VectorSink out(result.data);
  Buffer scratch[2];
  TAVLO_TRY_ASSIGN(const auto image_filter, run_chain(data, dict, budget, out, scratch));
  // When set, the data is still encoded in that image format, after all filters before it have
  // been undone.
  if (image_filter) result.image_filter = std::string(*image_filter);
  return result;
}

Result<Decoded> decode(const PdfStream& stream) {
  // A fresh budget for each call, so this stream's output is not counted together with others.
  OutputBudget budget;
  return decode(stream.data, stream.dict, budget);
}

Result<std::vector<uint8_t>> decompress(Bytes data, const PdfDict& dict, OutputBudget& budget) {
  TAVLO_TRY_ASSIGN(Decoded decoded, decode(data, dict, budget));
  // For callers that need plain bytes: data still in an image format is refused instead of being
  // returned encoded.
  if (decoded.image_filter) {
    return parse_error(fmt::format("unsupported filter: {}", *decoded.image_filter));
  }
  // Moved explicitly, because returning a member of a local would copy the bytes.
  return std::move(decoded.data);
}

Result<std::vector<uint8_t>> decompress(const PdfStream& stream) {
  OutputBudget budget;
  return decompress(stream.data, stream.dict, budget);
}

// The span looks into out_ and holds until the next decompress, a trim that releases out_, or the
// decoder's end. The buffers keep their room between calls, so one decoder must not serve two
// threads at once.
Result<std::span<const uint8_t>> StreamDecoder::decompress(Bytes data, const PdfDict& dict,
                                                           OutputBudget& budget) {
  BufferSink out(out_);
  TAVLO_TRY_ASSIGN(const auto image_filter, run_chain(data, dict, budget, out, scratch_));
  if (image_filter) return parse_error(fmt::format("unsupported filter: {}", *image_filter));
  return out_.bytes();
}

Result<std::span<const uint8_t>> StreamDecoder::decompress(const PdfStream& stream) {
  OutputBudget budget;
  return decompress(stream.data, stream.dict, budget);
}

// A buffer over the size is given up whole, not shrunk, and is allocated again when next needed.
// Call it once the last returned span is no longer in use.
void StreamDecoder::trim(size_t bytes) {
  for (Buffer* b : {&out_, &scratch_[0], &scratch_[1]}) {
    if (b->capacity() > bytes) b->release();
  }
}

}  // namespace tavlo::parser::raw::stream
