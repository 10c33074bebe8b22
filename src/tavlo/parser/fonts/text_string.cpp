#include "tavlo/parser/fonts/text_string.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucsdet.h>

#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "morvel_shared/first_use.h"
#include "morvel_shared/fork_safe_mutex.h"
#include "morvel_shared/utf8.h"
#include "tavlo/parser/fonts/data/pdf_doc_encoding.h"

namespace tavlo::parser::text_string {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::string as_string(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// ---- Legacy decoders -------------------------------------------------------------------------

enum class Legacy { EucKr, Gbk, Gb18030, Big5, ShiftJis, EucJp };

const char* converter_name(Legacy e) {
  switch (e) {
    case Legacy::EucKr:
      return "EUC-KR";
    case Legacy::Gbk:
      return "GBK";
    case Legacy::Gb18030:
      return "GB18030";
    case Legacy::Big5:
      return "Big5";
    case Legacy::ShiftJis:
      return "Shift_JIS";
    case Legacy::EucJp:
      return "EUC-JP";
  }
  return "";
}

// The detector's names for the encodings it may report; GBK input is reported as GB18030.
std::optional<Legacy> legacy_from_detector_name(std::string_view name) {
  struct Entry {
    std::string_view name;
    Legacy encoding;
  };
  static constexpr Entry kNames[] = {
      {"GB18030", Legacy::Gb18030},    {"EUC-KR", Legacy::EucKr}, {"EUC-JP", Legacy::EucJp},
      {"Shift_JIS", Legacy::ShiftJis}, {"GBK", Legacy::Gbk},      {"Big5", Legacy::Big5},
  };
  for (const auto& e : kNames) {
    if (e.name == name) return e.encoding;
  }
  return std::nullopt;
}

// Substitutes U+FFFD for every malformed or unmapped sequence and remembers that it did.
void record_malformed(const void* context, UConverterToUnicodeArgs* args,
                      const char* /*code_units*/, int32_t /*length*/,
                      UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to substitute
  *static_cast<bool*>(const_cast<void*>(context)) = true;
  static const UChar kSub = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kSub, 1, 0, err);
}

// ICU's converter for one legacy encoding, opened once and kept for the life of the process. ICU
// takes the lock of its converter cache at every open and close, and at the first open makes its
// one-time set-up of the alias and conversion tables; a fork() taken while another thread is inside
// either leaves the child's next open waiting for good. The open runs under FirstUse's fork-safe
// lock (ICU's tables are built in: it loads nothing), and each use under a fork-safe lock of the
// converter's own, which also keeps two threads from sharing its state.
struct KeptConverter {
  UConverter* converter = nullptr;
  // Set by record_malformed, the converter's callback, whose context it is.
  bool malformed = false;
  morvel_shared::ForkSafeMutex use;
};

constexpr size_t kLegacyCount = static_cast<size_t>(Legacy::EucJp) + 1;

// Null when ICU could not open it; a later call tries again.
KeptConverter* kept_converter(Legacy e) {
  static constinit morvel_shared::FirstUse<KeptConverter> kept[kLegacyCount];
  return kept[static_cast<size_t>(e)].get([e] {
    auto made = std::make_unique<KeptConverter>();
    UErrorCode err = U_ZERO_ERROR;
    made->converter = ucnv_open(converter_name(e), &err);
    if (U_SUCCESS(err)) {
      ucnv_setToUCallBack(made->converter, record_malformed, &made->malformed, nullptr, nullptr,
                          &err);
    }
    if (U_FAILURE(err) || made->converter == nullptr) {
      ucnv_close(made->converter);
      made.reset();
    }
    return made;
  });
}

// Decodes whole inputs in one legacy encoding, reporting malformed input.
class LegacyDecoder {
 public:
  explicit LegacyDecoder(Legacy e) : kept_(kept_converter(e)) {}

  bool ok() const { return kept_ != nullptr; }

  // The text of `bytes`, or absent when the converter is unusable. `malformed` tells whether any
  // sequence had to be replaced.
  std::optional<std::string> decode(std::span<const uint8_t> bytes, bool& malformed) {
    if (kept_ == nullptr) return std::nullopt;
    std::vector<UChar> units(bytes.size() + 16);
    size_t used = 0;
    const char* source = reinterpret_cast<const char*>(bytes.data());
    const char* const source_end = source + bytes.size();
    {
      const std::lock_guard lock(kept_->use);
      ucnv_reset(kept_->converter);
      kept_->malformed = false;
      for (;;) {
        UChar* target = units.data() + used;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(kept_->converter, &target, units.data() + units.size(), &source, source_end,
                       nullptr, /*flush=*/true, &err);
        used = static_cast<size_t>(target - units.data());
        if (err == U_BUFFER_OVERFLOW_ERROR) {
          units.resize(units.size() * 2);
          continue;
        }
        if (U_FAILURE(err)) return std::nullopt;
        break;
      }
      malformed = kept_->malformed;
    }
    std::string out;
    out.reserve(bytes.size() * 2);
    const UChar* const end = units.data() + used;
    for (const UChar* p = units.data(); p < end; ++p) {
      char32_t c = *p;
      if (c >= 0xD800 && c <= 0xDBFF && p + 1 < end && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
        ++p;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = kReplacement;
      } else if (c >= 0x80 && c <= 0x9F) {
        // Some tables pass a stray byte 0x80..0x9F through as a C1 control; no text in these
        // encodings holds one, so it is malformed input like any other unmapped byte.
        c = kReplacement;
        malformed = true;
      }
      morvel_shared::utf8::append(out, c);
    }
    return out;
  }

 private:
  KeptConverter* kept_;
};

// ICU sets up its charset recognisers once per process, at the first detector's open and under its
// lock of one-time set-ups: done here by a first detector opened and closed under FirstUse's
// fork-safe lock, so that no fork catches it half done. Later opens take no lock.
bool detector_set_up() {
  struct SetUp {};
  static constinit morvel_shared::FirstUse<const SetUp> set_up;
  return set_up.get([] {
    UErrorCode err = U_ZERO_ERROR;
    UCharsetDetector* det = ucsdet_open(&err);
    if (det != nullptr) ucsdet_close(det);
    return U_SUCCESS(err) ? std::make_unique<const SetUp>() : std::unique_ptr<const SetUp>();
  }) != nullptr;
}

// The detector's best guess for `bytes` when it is one of the legacy encodings.
std::optional<Legacy> detect(std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  if (!detector_set_up()) return std::nullopt;
  UErrorCode err = U_ZERO_ERROR;
  UCharsetDetector* det = ucsdet_open(&err);
  if (U_FAILURE(err)) return std::nullopt;
  std::optional<Legacy> result;
  ucsdet_setText(det, reinterpret_cast<const char*>(bytes.data()),
                 static_cast<int32_t>(bytes.size()), &err);
  const UCharsetMatch* match = U_SUCCESS(err) ? ucsdet_detect(det, &err) : nullptr;
  if (U_SUCCESS(err) && match != nullptr) {
    const char* name = ucsdet_getName(match, &err);
    if (U_SUCCESS(err) && name != nullptr) result = legacy_from_detector_name(name);
  }
  ucsdet_close(det);
  return result;
}

// ---- Legacy trial ----------------------------------------------------------------------------

struct Candidate {
  Legacy encoding;
  bool (*one)(uint8_t);
  bool (*two)(uint8_t, uint8_t);
};

constexpr Candidate kCandidates[] = {
    {Legacy::EucKr, ascii, euc_pair}, {Legacy::Gbk, ascii, gb2312_pair},
    {Legacy::Big5, ascii, big5_pair}, {Legacy::ShiftJis, ascii_or_halfwidth_kana, shift_jis_pair},
    {Legacy::EucJp, ascii, euc_pair},
};

// One pass of the unit scan. Units are handed to `on_unit` (offset, length); positions that form
// no unit to `on_invalid`.
template <typename OnUnit, typename OnInvalid>
void scan_units(std::span<const uint8_t> b, const Candidate& c, OnUnit on_unit,
                OnInvalid on_invalid) {
  size_t j = 0;
  while (j < b.size()) {
    const bool has_next = j + 1 < b.size();
    if (c.one(b[j])) {
      on_unit(j, size_t{1});
      j += 1;
    } else if (has_next && c.two(b[j], b[j + 1])) {
      on_unit(j, size_t{2});
      j += 2;
    } else {
      on_invalid();
      // A high byte after a bad lead is taken as its broken trail byte.
      j += (has_next && b[j + 1] >= 0x80) ? 2 : 1;
    }
  }
}

// The text the scan builds: each unit decoded alone, U+FFFD for each invalid position.
std::string scan_text(std::span<const uint8_t> b, const Candidate& c, LegacyDecoder& decoder) {
  std::string text;
  scan_units(
      b, c,
      [&](size_t at, size_t len) {
        bool malformed = false;
        if (auto unit = decoder.decode(b.subspan(at, len), malformed)) text += *unit;
      },
      [&] { morvel_shared::utf8::append(text, kReplacement); });
  return text;
}

std::optional<std::string> legacy_trial(std::span<const uint8_t> b) {
  std::optional<std::string> best;
  size_t best_invalid = 0;
  for (const Candidate& c : kCandidates) {
    size_t pairs = 0;
    size_t invalid = 0;
    std::vector<uint8_t> accepted;
    accepted.reserve(b.size());
    scan_units(
        b, c,
        [&](size_t at, size_t len) {
          accepted.insert(accepted.end(), b.begin() + at, b.begin() + at + len);
          if (len == 2) ++pairs;
        },
        [&] { ++invalid; });
    if (pairs == 0 || invalid * 4 > pairs) continue;
    // A later candidate replaces the best only with strictly fewer invalid positions, so the
    // detector need not be asked when it could not win.
    if (best && invalid >= best_invalid) continue;
    const std::optional<Legacy> guess = detect(accepted);
    const bool named =
        guess == c.encoding || (c.encoding == Legacy::Gbk && guess == Legacy::Gb18030);
    if (!named) continue;
    LegacyDecoder decoder(c.encoding);
    if (!decoder.ok()) continue;
    bool malformed = false;
    std::optional<std::string> whole = decoder.decode(b, malformed);
    if (!whole) continue;
    best = malformed ? scan_text(b, c, decoder) : std::move(*whole);
    best_invalid = invalid;
  }
  return best;
}

}  // namespace

bool ascii(uint8_t b) { return b < 0x80; }
bool ascii_or_halfwidth_kana(uint8_t b) { return b < 0x80 || (b >= 0xA1 && b <= 0xDF); }
bool euc_pair(uint8_t lead, uint8_t trail) {
  return lead >= 0xA1 && lead <= 0xFE && trail >= 0xA1 && trail <= 0xFE;
}
bool gb2312_pair(uint8_t lead, uint8_t trail) {
  return lead >= 0xA1 && lead <= 0xF7 && trail >= 0xA1 && trail <= 0xFE;
}
bool big5_pair(uint8_t lead, uint8_t trail) {
  return lead >= 0xA1 && lead <= 0xF9 &&
         ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE));
}
bool shift_jis_pair(uint8_t lead, uint8_t trail) {
  return ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEF)) &&
         ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC));
}

std::optional<std::string> decode_utf16be_payload(std::span<const uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t u = (char32_t{bytes[i]} << 8) | bytes[i + 1];
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char32_t low = (char32_t{bytes[i + 2]} << 8) | bytes[i + 3];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      morvel_shared::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else {
      morvel_shared::utf8::append(out, u);
    }
  }
  return out;
}

std::string decode_pdf_doc_encoding(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) morvel_shared::utf8::append(out, data::PDF_DOC_ENCODING[b]);
  return out;
}

std::optional<std::string> decode_text_string(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    return decode_utf16be_payload(bytes.subspan(2));
  }
  if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    const auto rest = bytes.subspan(3);
    std::string text = as_string(rest);
    if (!morvel_shared::utf8::is_valid(text)) return std::nullopt;
    return text;
  }
  if (n >= 2 && n % 2 == 0) {
    bool zero_high_bytes = true;
    for (size_t i = 0; i < n && zero_high_bytes; i += 2) zero_high_bytes = bytes[i] == 0;
    if (zero_high_bytes) return decode_utf16be_payload(bytes);
  }
  bool all_ascii = true;
  for (const uint8_t b : bytes) {
    if (b >= 0x80) {
      all_ascii = false;
      break;
    }
  }
  if (all_ascii) return as_string(bytes);
  if (std::string text = as_string(bytes); morvel_shared::utf8::is_valid(text)) return text;

  if (auto text = legacy_trial(bytes)) return text;

  if (const std::optional<Legacy> guess = detect(bytes)) {
    LegacyDecoder decoder(*guess);
    bool malformed = false;
    if (auto text = decoder.decode(bytes, malformed); text && !malformed) return text;
  }
  return decode_pdf_doc_encoding(bytes);
}

}  // namespace tavlo::parser::text_string
