/*
 * Turns text holding right-to-left characters from display order into reading order through ICU,
 * and hands other text back untouched. The input becomes UTF-16, one ICU paragraph object is set
 * over the whole string, each paragraph's range is reordered from it, and the joined result is
 * normalised and encoded as UTF-8 again. That object points into the UTF-16 string, so the string
 * must stay alive and unchanged until the last paragraph is done. A failing ICU status ends in
 * std::runtime_error.
 */
#include "tavlo/parser/layout/bidi.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <memory>
#include <stdexcept>

#include "morvel_shared/icu_set_up.h"
#include "morvel_shared/utf8.h"

namespace tavlo::parser::bidi {

namespace {

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // decode moves i past the character it reads; the loop has no other step.
    const char32_t c = morvel_shared::utf8::decode(text, i);
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // A character above U+FFFF takes two units: U+1F600 becomes D83D DE00.
      out += static_cast<char16_t>(U16_LEAD(c));
      out += static_cast<char16_t>(U16_TRAIL(c));
    }
  }
  return out;
}

std::string to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size();) {
    char32_t c = text[i++];
    if (U16_IS_LEAD(c) && i < text.size() && U16_IS_TRAIL(text[i])) {
      c = U16_GET_SUPPLEMENTARY(c, text[i]);
      ++i;
    }
    morvel_shared::utf8::append(out, c);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

struct BidiCloser {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};
using BidiPtr = std::unique_ptr<UBiDi, BidiCloser>;

void check(UErrorCode status, const char* what) {
  // ICU warnings pass, since U_FAILURE holds for errors only.
  if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

// The paragraph's characters in display order, without mirroring.
std::u16string reorder_range(UBiDi* para, int32_t start, int32_t limit) {
  if (limit <= start) return {};
  UErrorCode status = U_ZERO_ERROR;
  BidiPtr line(ubidi_open());
  if (!line) throw std::runtime_error("ubidi_open failed");
  // ICU rejects a range that crosses a paragraph boundary, so the caller passes one paragraph at a
  // time.
  ubidi_setLine(para, start, limit, line.get(), &status);
  check(status, "ubidi_setLine");
  std::u16string out(static_cast<size_t>(limit - start) + 16, u'\0');
  const int32_t n = ubidi_writeReordered(line.get(), reinterpret_cast<UChar*>(out.data()),
                                         static_cast<int32_t>(out.size()), 0, &status);
  check(status, "ubidi_writeReordered");
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

bool is_rtl_char(char32_t c) {
  return (c >= 0x0590 && c <= 0x085F) || (c >= 0x08A0 && c <= 0x08FF) ||
         (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool contains_rtl(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (is_rtl_char(morvel_shared::utf8::decode(text, i))) return true;
  }
  return false;
}

std::string reorder_bidi(std::string_view text) {
  if (!contains_rtl(text)) return std::string(text);

  const std::u16string logical = to_utf16(text);
  UErrorCode status = U_ZERO_ERROR;
  BidiPtr para(ubidi_open());
  if (!para) throw std::runtime_error("ubidi_open failed");
  ubidi_setPara(para.get(), reinterpret_cast<const UChar*>(logical.data()),
                static_cast<int32_t>(logical.size()), UBIDI_DEFAULT_LTR, nullptr, &status);
  check(status, "ubidi_setPara");

  std::u16string visual;
  visual.reserve(logical.size());
  const int32_t count = ubidi_countParagraphs(para.get());
  for (int32_t p = 0; p < count; ++p) {
    int32_t start = 0;
    int32_t limit = 0;
    ubidi_getParagraphByIndex(para.get(), p, &start, &limit, nullptr, &status);
    check(status, "ubidi_getParagraphByIndex");
    // The separator (class B; CR LF counts as one) stays after its paragraph's characters.
    int32_t content_end = limit;
    if (content_end > start &&
        u_charDirection(logical[static_cast<size_t>(content_end - 1)]) == U_BLOCK_SEPARATOR) {
      const char16_t last = logical[static_cast<size_t>(content_end - 1)];
      --content_end;
      // For two Hebrew letters and CR LF, limit is 4 and content_end drops to 3, then 2: the
      // letters are reordered and CR LF is appended as it stands.
      if (last == u'\n' && content_end > start &&
          logical[static_cast<size_t>(content_end - 1)] == u'\r') {
        --content_end;
      }
    }
    visual += reorder_range(para.get(), start, content_end);
    visual.append(logical, static_cast<size_t>(content_end),
                  static_cast<size_t>(limit - content_end));
  }

  // Normalising comes after reordering because it can split one character into several that are
  // already in reading order: the ligature U+FEFB gives lam, alef. Split beforehand, the two
  // letters would be reversed with the rest of their run.
  const UNormalizer2* nfkc = morvel_shared::icu_set_up::nfkc();
  if (nfkc == nullptr) check(U_MEMORY_ALLOCATION_ERROR, "unorm2_getNFKCInstance");
  const int32_t needed = unorm2_normalize(nfkc, reinterpret_cast<const UChar*>(visual.data()),
                                          static_cast<int32_t>(visual.size()), nullptr, 0, &status);
  // The first call only measures: with no buffer, overflow is the expected status and needed holds
  // the length.
  if (status != U_BUFFER_OVERFLOW_ERROR) check(status, "unorm2_normalize");
  // ICU functions return at once when handed a failing status, so the overflow must be cleared
  // before the second call.
  status = U_ZERO_ERROR;
  std::u16string normalized(static_cast<size_t>(needed), u'\0');
  unorm2_normalize(nfkc, reinterpret_cast<const UChar*>(visual.data()),
                   static_cast<int32_t>(visual.size()), reinterpret_cast<UChar*>(normalized.data()),
                   needed, &status);
  check(status, "unorm2_normalize");
  return to_utf8(normalized);
}

}  // namespace tavlo::parser::bidi
