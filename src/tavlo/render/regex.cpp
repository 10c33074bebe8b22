#define PCRE2_CODE_UNIT_WIDTH 8
#include "tavlo/render/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "morvel_shared/thread_scratch.h"
#include "tavlo/limits.h"

namespace tavlo::render::regex {

std::optional<std::string_view> Match::group(size_t n) const {
  if (n >= pairs_) return std::nullopt;
  const size_t start = ovector_[2 * n];
  const size_t end = ovector_[2 * n + 1];
  if (start == PCRE2_UNSET || end < start || end > subject_.size()) return std::nullopt;
  return subject_.substr(start, end - start);
}

namespace {

// Match data, match context and JIT stack, kept by each thread from call to call: creating them
// per call costs more than matching a short line. Every pattern of the library has fewer capture
// groups than the match data holds.
struct MatchResources {
  static constexpr uint32_t kOvectorPairs = 16;
  pcre2_match_data* data = nullptr;
  pcre2_match_context* ctx = nullptr;
  pcre2_jit_stack* stack = nullptr;
  MatchResources() noexcept {
    data = pcre2_match_data_create(kOvectorPairs, nullptr);
    ctx = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(32 * 1024, limits::kCleanupRegexJitStackBytes, nullptr);
    if (ctx != nullptr) {
      if (stack != nullptr) pcre2_jit_stack_assign(ctx, nullptr, stack);
      pcre2_set_depth_limit(ctx, limits::kCleanupRegexDepthLimit);
    }
  }
  ~MatchResources() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(ctx);
    pcre2_jit_stack_free(stack);
  }
  MatchResources(const MatchResources&) = delete;
  MatchResources& operator=(const MatchResources&) = delete;
};

}  // namespace

namespace {

// A pattern's start hint with the pattern compiled anchored, for trying the starts it allows.
struct Hinted {
  pcre2_code* anchored = nullptr;
  StartHint hint;
};

pcre2_code* compile(std::string_view pattern, uint32_t extra_options) {
  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  // ALT_CIRCUMFLEX lets a multi-line "^" match after a final line feed too, and DOLLAR_ENDONLY
  // keeps a single-line "$" from matching before one: both as the patterns are written.
  pcre2_code* code = pcre2_compile(
      reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
      PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX | PCRE2_DOLLAR_ENDONLY | extra_options, &error,
      &offset, ctx);
  pcre2_compile_context_free(ctx);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::logic_error("pattern " + std::string(pattern) +
                           " does not compile: " + reinterpret_cast<const char*>(message));
  }
  uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  if (groups >= MatchResources::kOvectorPairs) {
    pcre2_code_free(code);
    throw std::logic_error("pattern " + std::string(pattern) + " has too many groups");
  }
  // Without the JIT (an unsupported platform) the interpreter gives the same results.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

// One match call starting at `offset`, with a budget that follows what is left to scan.
int match_from(const pcre2_code* code, std::string_view subject, size_t offset, uint32_t options,
               MatchResources& r) {
  const uint64_t budget = limits::kCleanupRegexMatchLimitBase +
                          limits::kCleanupRegexMatchLimitPerByte * (subject.size() - offset);
  pcre2_set_match_limit(r.ctx, budget > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(budget));
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset,
                     options, r.data, r.ctx);
}

// The first match at or after `offset` (or why there is none), trying only the starts the hint
// allows, in increasing order. The subject is known to be UTF-8.
int match_hinted(const Hinted& code, std::string_view s, size_t offset, MatchResources& r) {
  const StartHint& hint = code.hint;
  size_t tried = offset;  // starts below this are tried or ruled out
  size_t pos = offset + hint.min_lead;
  while (pos < s.size()) {
    const void* hit = std::memchr(s.data() + pos, hint.key, s.size() - pos);
    if (hit == nullptr) break;
    const size_t key = static_cast<size_t>(static_cast<const char*>(hit) - s.data());
    pos = key + 1;
    if (hint.next_byte != nullptr &&
        !hint.next_byte(key + 1 < s.size() ? static_cast<unsigned char>(s[key + 1]) : -1)) {
      continue;
    }
    // The run before the key, walked no further back than the starts already ruled out (which
    // keeps the walks linear in all): below there no start is tried again anyway.
    size_t run = key;
    if (hint.between != nullptr) {
      while (run > tried && hint.between(static_cast<unsigned char>(s[run - 1]))) --run;
    }
    const size_t first = std::max(tried, run - std::min<size_t>(run, hint.max_lead));
    const size_t last = key - hint.min_lead;
    for (size_t start = first; start <= last; ++start) {
      const auto byte = static_cast<unsigned char>(s[start]);
      if ((byte & 0xC0) == 0x80) continue;  // inside a character
      if (hint.first_byte != nullptr && !hint.first_byte(byte)) continue;
      const int rc = match_from(code.anchored, s, start, PCRE2_NO_UTF_CHECK, r);
      if (rc != PCRE2_ERROR_NOMATCH) return rc;
    }
    tried = std::max(tried, last + 1);
  }
  return PCRE2_ERROR_NOMATCH;
}

// Appends the replacement text with "$n" and "$$" expanded.
struct TemplateReplace {
  std::string_view replacement;
  void operator()(std::string& out, const Match& match) const {
    for (size_t i = 0; i < replacement.size(); ++i) {
      const char ch = replacement[i];
      if (ch == '$' && i + 1 < replacement.size()) {
        const char next = replacement[i + 1];
        if (next >= '0' && next <= '9') {
          if (auto g = match.group(static_cast<size_t>(next - '0'))) out += *g;
          ++i;
          continue;
        }
        if (next == '$') {
          out += '$';
          ++i;
          continue;
        }
      }
      out += ch;
    }
  }
};

}  // namespace

void prepare_buffer(std::string& out, size_t size) {
  const size_t want = size + size / 8 + 64;
  out.clear();
  if (out.capacity() < want || out.capacity() - want > want / 4) {
    std::string().swap(out);
    out.reserve(want);
  }
}

struct Regex::Code {
  pcre2_code* code = nullptr;
  Hinted hinted;  // no anchored code without a hint
  ~Code() {
    pcre2_code_free(code);
    pcre2_code_free(hinted.anchored);
  }
};

Regex::Regex(std::string_view pattern) : code_(std::make_unique<Code>()) {
  code_->code = compile(pattern, 0);
}

Regex::Regex(std::string_view pattern, const StartHint& hint) : Regex(pattern) {
  // Without a run before the key the starts tried lie between max_lead and min_lead before it.
  if (hint.between == nullptr && hint.min_lead > hint.max_lead) {
    throw std::logic_error("pattern " + std::string(pattern) + " has an empty start hint");
  }
  Hinted& h = code_->hinted;
  // Without the start-of-match checks: each call looks at one start only, and a check such as
  // the scan ahead for a byte every match needs would cost each call the rest of the text. They
  // change no result of these patterns (which use no backtracking verbs).
  h.anchored = compile(pattern, PCRE2_ANCHORED | PCRE2_NO_START_OPTIMIZE);
  h.hint = hint;
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

template <class Replace>
Regex::Outcome Regex::run(std::string_view subject, Replace&& replace, std::string& out,
                          Subject checked) const {
  // A thread that cannot keep its resources makes them for this call alone.
  std::optional<MatchResources> own;
  MatchResources* kept = morvel_shared::thread_scratch<MatchResources>();
  MatchResources& r = kept != nullptr ? *kept : own.emplace();
  if (r.data == nullptr || r.ctx == nullptr) return Outcome::GaveUp;

  // The hint holds for matches; only a subject known to be UTF-8 may skip the check that the
  // first full match call would make.
  const bool hinted = code_->hinted.anchored != nullptr && checked == Subject::Utf8;
  bool replaced = false;
  size_t copied = 0;  // subject bytes up to here are in `out`
  size_t offset = 0;
  uint32_t options = checked == Subject::Utf8 ? PCRE2_NO_UTF_CHECK : 0;
  while (offset <= subject.size()) {
    const int rc = hinted ? match_hinted(code_->hinted, subject, offset, r)
                          : match_from(code_->code, subject, offset, options, r);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    // A limit, or a subject that is not valid UTF-8 (0 would mean too few ovector slots).
    if (rc <= 0) return Outcome::GaveUp;
    // The whole subject was checked for UTF-8 by the first call.
    options |= PCRE2_NO_UTF_CHECK;
    const size_t* ovector = pcre2_get_ovector_pointer(r.data);
    // Only the pairs up to the highest group that took part are written by this match; the rest
    // of the shared match data holds whatever an earlier match, or nothing, left there.
    const size_t pairs = std::min<size_t>(static_cast<size_t>(rc), pcre2_get_ovector_count(r.data));
    const size_t start = ovector[0];
    const size_t end = ovector[1];
    if (start < copied || end < start || end > subject.size()) return Outcome::GaveUp;
    if (!replaced) {
      prepare_buffer(out, subject.size());
      replaced = true;
    }
    out.append(subject, copied, start - copied);
    replace(out, Match(subject, ovector, pairs));
    copied = end;
    if (end > start) {
      offset = end;
      continue;
    }
    // An empty match: step over one character so the scan moves on.
    if (end == subject.size()) break;
    size_t step = 1;
    while (end + step < subject.size() &&
           (static_cast<unsigned char>(subject[end + step]) & 0xC0) == 0x80) {
      ++step;
    }
    out.append(subject, end, step);
    copied = end + step;
    offset = end + step;
  }
  if (!replaced) return Outcome::Unchanged;
  out.append(subject, copied, subject.size() - copied);
  return Outcome::Replaced;
}

namespace {

// The text a pass into `out` stands for: the subject itself when nothing matched, none when
// matching gave up.
std::optional<std::string> as_text(Regex::Outcome outcome, std::string_view subject,
                                   std::string& out) {
  switch (outcome) {
    case Regex::Outcome::Unchanged:
      return std::string(subject);
    case Regex::Outcome::Replaced:
      return std::move(out);
    case Regex::Outcome::GaveUp:
      break;
  }
  return std::nullopt;
}

}  // namespace

Regex::Outcome Regex::replace_all_into(std::string_view subject, std::string_view replacement,
                                       std::string& out, Subject checked) const {
  return run(subject, TemplateReplace{replacement}, out, checked);
}

std::optional<std::string> Regex::replace_all(std::string_view subject,
                                              std::string_view replacement, Subject checked) const {
  std::string out;
  return as_text(run(subject, TemplateReplace{replacement}, out, checked), subject, out);
}

std::optional<std::string> Regex::replace_all(
    std::string_view subject,
    const std::function<void(std::string& out, const Match& match)>& replace,
    Subject checked) const {
  std::string out;
  return as_text(run(subject, replace, out, checked), subject, out);
}

}  // namespace tavlo::render::regex
