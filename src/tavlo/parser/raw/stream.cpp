#include "tavlo/parser/raw/stream.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "morvel_shared/utf8.h"

namespace tavlo::parser::raw::stream {
namespace {

constexpr size_t kPartialReadSize = 8192;
constexpr size_t kMaxRecoveryTrim = 8;

Error parse_error(std::string text) { return Error::parse(std::move(text)); }

struct FilterInfo {
  const char* canonical;
  bool image;
};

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
    std::memset(&zs_, 0, sizeof zs_);
    ok_ = inflateInit2(&zs_, raw ? -MAX_WBITS : MAX_WBITS) == Z_OK;
    // zlib's input pointer is not const-qualified but is only read.
    zs_.next_in = const_cast<Bytef*>(input.data());
    zs_.avail_in = 0;
    input_ = input;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  enum class Status { Progress, End, Error };

  // Decodes into out[0, capacity); `produced` says how much was written. End covers both the
  // stream's own end and the input running out.
  Status step(uint8_t* out, size_t capacity, size_t* produced) {
    *produced = 0;
    if (!ok_) return Status::Error;
    refill();
    zs_.next_out = out;
    zs_.avail_out = static_cast<uInt>(std::min<size_t>(capacity, kMaxChunk));
    const uInt before = zs_.avail_out;
    const int ret = inflate(&zs_, Z_NO_FLUSH);
    *produced = before - zs_.avail_out;
    switch (ret) {
      case Z_STREAM_END:
        return Status::End;
      case Z_OK:
        if (zs_.avail_out > 0 && zs_.avail_in == 0 && consumed_all()) return Status::End;
        return Status::Progress;
      case Z_BUF_ERROR:
        // No progress possible: the input ran out before the stream's end.
        return consumed_all() ? Status::End : Status::Progress;
      default:
        return Status::Error;
    }
  }

 private:
  static constexpr size_t kMaxChunk = size_t{1} << 30;

  bool consumed_all() const { return fed_ >= input_.size() && zs_.avail_in == 0; }

  // zlib counts in 32-bit units; feed the input in pieces it can hold.
  void refill() {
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

enum class InflateOutcome { Ok, DataError, OverBudget };

// Inflates the whole input straight into the result; the fast path for intact streams.
// Reserving only claims address space: each page is first touched when the output grows into
// it, right before zlib writes there, so no byte is copied and no page is faulted twice unless
// the reservation turns out too small.
InflateOutcome inflate_whole(Bytes input, bool raw, OutputBudget& budget,
                             std::vector<uint8_t>* out) {
  constexpr size_t kMinGrowth = 256 * 1024;
  // Outputs below this are copied into a fitting allocation so that many small decoded streams
  // do not each keep a large reservation; larger ones are mapped pages whose untouched tail costs
  // nothing.
  constexpr size_t kShrinkBelow = 1 << 20;
  Inflater inflater(input, raw);
  const size_t limit = budget.remaining();
  std::vector<uint8_t>& buffer = *out;
  buffer.clear();
  buffer.reserve(std::min(std::max<size_t>(input.size() * 16, 64 * 1024), limit + 1));
  size_t size = 0;
  for (;;) {
    if (size == buffer.size()) {
      if (size > limit) break;
      buffer.resize(size + std::min(std::max(size / 2, kMinGrowth), limit + 1 - size));
    }
    size_t produced = 0;
    const auto status = inflater.step(buffer.data() + size, buffer.size() - size, &produced);
    size += produced;
    if (status == Inflater::Status::Error) {
      budget.take(std::min(size, limit));
      buffer.clear();
      return InflateOutcome::DataError;
    }
    if (size > limit) break;
    if (status == Inflater::Status::End) {
      buffer.resize(size);
      if (size < kShrinkBelow) buffer.shrink_to_fit();
      budget.take(size);
      return InflateOutcome::Ok;
    }
  }
  buffer.clear();
  budget.take(limit);
  return InflateOutcome::OverBudget;
}

Result<std::vector<uint8_t>> flate_decode(Bytes input, OutputBudget& budget) {
  std::vector<uint8_t> out;
  for (bool raw : {false, true}) {
    switch (inflate_whole(input, raw, budget, &out)) {
      case InflateOutcome::Ok:
        return out;
      case InflateOutcome::OverBudget:
        return budget.exceeded();
      case InflateOutcome::DataError:
        break;
    }
  }
  // Both whole-stream attempts met damaged data: keep the longest prefix any decoder salvages,
  // first over the whole input, then with up to 8 trailing bytes cut off.
  std::vector<uint8_t> best;
  auto consider = [&](Bytes candidate_input, bool raw) -> Result<bool> {
    TAVLO_TRY_ASSIGN(auto candidate, try_partial_read(candidate_input, raw, budget));
    if (candidate.size() > best.size()) best = std::move(candidate);
    return true;
  };
  TAVLO_TRY(consider(input, false));
  TAVLO_TRY(consider(input, true));
  const size_t trims = input.empty() ? 0 : std::min(input.size() - 1, kMaxRecoveryTrim);
  for (size_t k = 1; k <= trims; ++k) {
    TAVLO_TRY(consider(input.first(input.size() - k), false));
    TAVLO_TRY(consider(input.first(input.size() - k), true));
  }
  if (best.empty()) return parse_error("decompression failed: corrupt deflate stream");
  return best;
}

// ---------------------------------------------------------------------------------------------
// Predictors

std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::vector<uint8_t> apply_predictor(std::vector<uint8_t> data, const PdfDict* params) {
  if (params == nullptr) return data;
  const auto predictor = int_param(params, "Predictor");
  if (!predictor || *predictor == 1) return data;
  const int64_t columns = int_param(params, "Columns").value_or(1);
  const int64_t colors = int_param(params, "Colors").value_or(1);
  const int64_t bpc = int_param(params, "BitsPerComponent").value_or(8);
  // Negative sizes have no meaning: such data is left as it is.
  if (columns < 0 || colors < 0 || bpc < 0) return data;
  const auto ucolumns = static_cast<uint64_t>(columns);
  const auto ucolors = static_cast<uint64_t>(colors);
  const auto ubpc = static_cast<uint64_t>(bpc);

  if (*predictor == 2) {
    if (bpc != 8) return data;
    const auto row = checked_mul(ucolors, ucolumns);
    if (!row || *row == 0 || *row > data.size() || *row <= ucolors) return data;
    const size_t row_len = static_cast<size_t>(*row);
    const size_t c = static_cast<size_t>(ucolors);
    const size_t rows = data.size() / row_len;
    for (size_t r = 0; r < rows; ++r) {
      uint8_t* p = data.data() + r * row_len;
      for (size_t i = c; i < row_len; ++i) p[i] = static_cast<uint8_t>(p[i] + p[i - c]);
    }
    return data;
  }
  if (*predictor >= 10 && *predictor <= 15) {
    const auto bits_per_pixel = checked_mul(ucolors, ubpc);
    if (!bits_per_pixel) return data;
    const auto row_bits = checked_mul(*bits_per_pixel, ucolumns);
    if (!row_bits) return data;
    const uint64_t bpp = std::max<uint64_t>(1, *bits_per_pixel / 8 + (*bits_per_pixel % 8 != 0));
    const uint64_t row_len = *row_bits / 8 + (*row_bits % 8 != 0);
    const uint64_t n = data.size();
    if (row_len < n && n % (row_len + 1) == 0) {
      return apply_png_predictor_raw(data, static_cast<size_t>(row_len), static_cast<size_t>(bpp));
    }
    if (ucolumns < n && n % (ucolumns + 1) == 0) {
      return apply_png_predictor_raw(data, static_cast<size_t>(ucolumns), static_cast<size_t>(bpp));
    }
    if (n == 0) return apply_png_predictor_raw(data, 0, 1);
    return data;
  }
  return data;
}

// ---------------------------------------------------------------------------------------------
// Text and run-length filters

Result<std::vector<uint8_t>> ascii85_decode(Bytes in, OutputBudget& budget) {
  std::vector<uint8_t> out;
  size_t i = 0;
  if (in.size() >= 2 && in[0] == '<' && in[1] == '~') i = 2;
  uint64_t group = 0;
  int digits = 0;
  auto emit = [&](uint64_t value, int count) -> bool {
    if (!budget.take(static_cast<size_t>(count))) return false;
    for (int k = 0; k < count; ++k) out.push_back(static_cast<uint8_t>(value >> (24 - 8 * k)));
    return true;
  };
  for (; i < in.size(); ++i) {
    const uint8_t b = in[i];
    if (b == '~') break;
    if (b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r') continue;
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
  if (digits == 1) return parse_error("truncated ASCII85Decode group");
  if (digits > 1) {
    const int count = digits - 1;
    for (; digits < 5; ++digits) group = group * 85 + 84;
    if (group > 0xFFFFFFFFu) return parse_error("ASCII85Decode group out of range");
    if (!emit(group, count)) return budget.exceeded();
  }
  return out;
}

int hex_digit(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

Result<std::vector<uint8_t>> ascii_hex_decode(Bytes in, OutputBudget& budget) {
  std::vector<uint8_t> digits;
  for (uint8_t b : in) {
    if (b == '>') break;
    if (b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r') continue;
    digits.push_back(b);
  }
  if (digits.size() % 2 == 1) digits.push_back('0');
  std::vector<uint8_t> out;
  if (!budget.take(digits.size() / 2)) return budget.exceeded();
  out.reserve(digits.size() / 2);
  for (size_t k = 0; k < digits.size(); k += 2) {
    const int hi = hex_digit(digits[k]);
    const int lo = hex_digit(digits[k + 1]);
    if (lo >= 0 && hi >= 0) {
      out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    } else if (digits[k] == '+' && lo >= 0) {
      out.push_back(static_cast<uint8_t>(lo));  // a signed single digit still reads as a byte
    } else {
      return parse_error("invalid hex in ASCIIHexDecode");
    }
  }
  return out;
}

Result<std::vector<uint8_t>> run_length_decode(Bytes in, OutputBudget& budget) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t len = in[i];
    if (len == 128) break;
    if (len > 128) {
      if (i + 1 >= in.size()) break;
      const size_t count = 257 - len;
      if (!budget.take(count)) return budget.exceeded();
      out.insert(out.end(), count, in[i + 1]);
      i += 2;
    } else {
      const size_t count = std::min<size_t>(len + 1, in.size() - i - 1);
      if (!budget.take(count)) return budget.exceeded();
      out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(i + 1),
                 in.begin() + static_cast<ptrdiff_t>(i + 1 + count));
      i += 1 + count;
    }
  }
  return out;
}

struct Stage {
  std::string_view name;
  const PdfDict* params = nullptr;
};

Result<std::vector<Stage>> filter_stages(const PdfDict& dict) {
  std::vector<Stage> stages;
  const PdfObject* filter = dict.get("Filter");
  if (filter == nullptr || filter->is_null()) return stages;
  if (const std::string* name = filter->as_name()) {
    stages.push_back({*name, nullptr});
  } else if (const PdfArray* array = filter->as_array()) {
    for (const PdfObject& item : array->items) {
      const std::string* name = item.as_name();
      if (name == nullptr) return parse_error("filter array entry is not a name");
      stages.push_back({*name, nullptr});
    }
  } else {
    return parse_error("Filter is not a name or an array");
  }
  if (const PdfObject* parms = dict.get("DecodeParms")) {
    if (const PdfArray* array = parms->as_array()) {
      for (size_t i = 0; i < array->items.size() && i < stages.size(); ++i) {
        stages[i].params = array->items[i].as_dict();
      }
    } else if (const PdfDict* d = parms->as_dict()) {
      if (!stages.empty()) stages.back().params = d;
    }
  }
  return stages;
}

}  // namespace

Error OutputBudget::exceeded() const {
  return Error::parse(fmt::format("decoded stream exceeds the limit of {} bytes", cap_));
}

Result<std::vector<uint8_t>> try_partial_read(Bytes input, bool raw, OutputBudget& budget) {
  Inflater inflater(input, raw);
  std::vector<uint8_t> out;
  std::array<uint8_t, kPartialReadSize> buffer;
  for (;;) {
    // One read: like a reader over the decoder, it returns as soon as it has output, and a read
    // that meets an error loses what it decoded.
    size_t got = 0;
    bool failed = false;
    bool ended = false;
    while (got == 0) {
      size_t produced = 0;
      const auto status = inflater.step(buffer.data(), buffer.size(), &produced);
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
    if (failed || got == 0) return out;
    if (!budget.take(got)) return budget.exceeded();
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(got));
    if (ended) return out;
  }
}

std::vector<uint8_t> apply_png_predictor_raw(Bytes data, size_t row_length,
                                             size_t bytes_per_pixel) {
  const size_t stride = row_length + 1;
  const size_t rows = data.size() / stride;
  std::vector<uint8_t> out(rows * row_length);
  std::vector<uint8_t> zero(row_length, 0);
  const size_t bpp = bytes_per_pixel;
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t filter = data[r * stride];
    const uint8_t* in = data.data() + r * stride + 1;
    uint8_t* cur = out.data() + r * row_length;
    const uint8_t* up = r == 0 ? zero.data() : cur - row_length;
    for (size_t i = 0; i < row_length; ++i) {
      const int a = i >= bpp ? cur[i - bpp] : 0;
      const int b = up[i];
      const int c = i >= bpp ? up[i - bpp] : 0;
      int pred = 0;
      switch (filter) {
        case 0:
          pred = 0;
          break;
        case 1:
          pred = a;
          break;
        case 2:
          pred = b;
          break;
        case 3:
          pred = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default:
          pred = 0;
          break;
      }
      cur[i] = static_cast<uint8_t>(in[i] + pred);
    }
  }
  return out;
}

Result<std::vector<uint8_t>> decode_lzw(Bytes input, bool early_change, OutputBudget& budget) {
  constexpr size_t kTableMax = 4096;
  // Each entry is its prefix entry plus one byte; strings are written back to front.
  std::vector<uint16_t> prefix(kTableMax);
  std::vector<uint8_t> last(kTableMax);
  std::vector<uint8_t> first(kTableMax);
  std::vector<uint16_t> length(kTableMax);
  for (size_t i = 0; i < 256; ++i) {
    prefix[i] = 0;
    last[i] = first[i] = static_cast<uint8_t>(i);
    length[i] = 1;
  }
  length[256] = length[257] = 0;
  size_t table_size = 258;
  unsigned width = 9;
  int previous = -1;  // none after the start and after a clear code
  std::vector<uint8_t> out;

  auto write_entry = [&](uint16_t code) {
    const size_t len = length[code];
    const size_t at = out.size();
    out.resize(at + len);
    uint16_t c = code;
    for (size_t k = len; k > 0; --k) {
      out[at + k - 1] = last[c];
      c = prefix[c];
    }
  };

  uint32_t bits = 0;
  unsigned nbits = 0;
  size_t pos = 0;
  for (;;) {
    while (nbits < width && pos < input.size()) {
      bits = (bits << 8) | input[pos++];
      nbits += 8;
    }
    if (nbits < width) break;
    const uint32_t code = (bits >> (nbits - width)) & ((1u << width) - 1);
    nbits -= width;
    bits &= (nbits == 0) ? 0 : ((1u << nbits) - 1);
    if (code == 256) {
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
      const auto p = static_cast<uint16_t>(previous);
      if (!budget.take(size_t{length[p]} + 1)) return budget.exceeded();
      write_entry(p);
      out.push_back(first[p]);
      head = first[p];
    } else {
      return parse_error(fmt::format("invalid LZW code {}", code));
    }
    if (previous >= 0 && table_size < kTableMax) {
      const auto p = static_cast<uint16_t>(previous);
      prefix[table_size] = p;
      last[table_size] = head;
      first[table_size] = first[p];
      length[table_size] = static_cast<uint16_t>(length[p] + 1);
      ++table_size;
    }
    const size_t n = table_size + (early_change ? 1 : 0);
    width = n >= 2048 ? 12 : n >= 1024 ? 11 : n >= 512 ? 10 : 9;
    previous = static_cast<int>(code);
  }
  return out;
}

Result<std::vector<uint8_t>> decode_stage(std::string_view name, const PdfDict* params, Bytes input,
                                          OutputBudget& budget) {
  const auto info = lookup_filter(name);
  if (!info || info->image) {
    return parse_error(fmt::format("unsupported filter: {}", morvel_shared::utf8::lossy(name)));
  }
  const std::string_view canonical = info->canonical;
  if (canonical == "FlateDecode") {
    TAVLO_TRY_ASSIGN(auto out, flate_decode(input, budget));
    return apply_predictor(std::move(out), params);
  }
  if (canonical == "LZWDecode") {
    const bool early = int_param(params, "EarlyChange").value_or(1) != 0;
    TAVLO_TRY_ASSIGN(auto out, decode_lzw(input, early, budget));
    return apply_predictor(std::move(out), params);
  }
  if (canonical == "ASCII85Decode") return ascii85_decode(input, budget);
  if (canonical == "ASCIIHexDecode") return ascii_hex_decode(input, budget);
  return run_length_decode(input, budget);
}

Result<Decoded> decode(Bytes data, const PdfDict& dict, OutputBudget& budget) {
  TAVLO_TRY_ASSIGN(auto stages, filter_stages(dict));
  Decoded result;
  // The first stage reads the stored bytes in place; later ones read the previous output.
  bool copied = false;
  for (size_t i = 0; i < stages.size(); ++i) {
    const auto info = lookup_filter(stages[i].name);
    if (info && info->image) {
      if (i + 1 != stages.size()) {
        return parse_error(
            fmt::format("image filter {} is followed by another filter", info->canonical));
      }
      if (!copied) result.data.assign(data.begin(), data.end());
      result.image_filter = info->canonical;
      return result;
    }
    const Bytes input = copied ? Bytes(result.data) : data;
    TAVLO_TRY_ASSIGN(result.data, decode_stage(stages[i].name, stages[i].params, input, budget));
    copied = true;
  }
  if (!copied) result.data.assign(data.begin(), data.end());
  return result;
}

Result<Decoded> decode(const PdfStream& stream) {
  OutputBudget budget;
  return decode(stream.data, stream.dict, budget);
}

Result<std::vector<uint8_t>> decompress(Bytes data, const PdfDict& dict, OutputBudget& budget) {
  TAVLO_TRY_ASSIGN(Decoded decoded, decode(data, dict, budget));
  if (decoded.image_filter) {
    return parse_error(fmt::format("unsupported filter: {}", *decoded.image_filter));
  }
  return std::move(decoded.data);
}

Result<std::vector<uint8_t>> decompress(const PdfStream& stream) {
  OutputBudget budget;
  return decompress(stream.data, stream.dict, budget);
}

}  // namespace tavlo::parser::raw::stream
