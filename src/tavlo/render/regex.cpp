#define PCRE2_CODE_UNIT_WIDTH 8
#include "tavlo/render/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <stdexcept>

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

// Match data, match context and JIT stack of the calling thread, made once per thread: creating
// them per call costs more than matching a short line. Every pattern of the library has fewer
// capture groups than the match data holds.
struct MatchResources {
  static constexpr uint32_t kOvectorPairs = 16;
  pcre2_match_data* data = nullptr;
  pcre2_match_context* ctx = nullptr;
  pcre2_jit_stack* stack = nullptr;
  MatchResources() {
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

MatchResources& match_resources() {
  thread_local MatchResources resources;
  return resources;
}

}  // namespace

struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern) : code_(std::make_unique<Code>()) {
  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  // ALT_CIRCUMFLEX lets a multi-line "^" match after a final line feed too, and DOLLAR_ENDONLY
  // keeps a single-line "$" from matching before one: both as the patterns are written.
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX | PCRE2_DOLLAR_ENDONLY,
                              &error, &offset, ctx);
  pcre2_compile_context_free(ctx);
  if (code_->code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::logic_error("pattern " + std::string(pattern) +
                           " does not compile: " + reinterpret_cast<const char*>(message));
  }
  uint32_t groups = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  if (groups >= MatchResources::kOvectorPairs) {
    throw std::logic_error("pattern " + std::string(pattern) + " has too many groups");
  }
  // Without the JIT (an unsupported platform) the interpreter gives the same results.
  pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<std::string> Regex::replace_all(std::string_view subject,
                                              std::string_view replacement, Subject checked) const {
  return replace_all(
      subject,
      [replacement](std::string& out, const Match& match) {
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
      },
      checked);
}

std::optional<std::string> Regex::replace_all(
    std::string_view subject,
    const std::function<void(std::string& out, const Match& match)>& replace,
    Subject checked) const {
  MatchResources& r = match_resources();
  if (r.data == nullptr || r.ctx == nullptr) return std::nullopt;

  const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
  std::string out;
  out.reserve(subject.size());
  size_t copied = 0;  // subject bytes up to here are in `out`
  size_t offset = 0;
  uint32_t options = checked == Subject::Utf8 ? PCRE2_NO_UTF_CHECK : 0;
  while (offset <= subject.size()) {
    // Each call scans from `offset`, so the budget follows what is left to scan.
    const uint64_t budget = limits::kCleanupRegexMatchLimitBase +
                            limits::kCleanupRegexMatchLimitPerByte * (subject.size() - offset);
    pcre2_set_match_limit(r.ctx, budget > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(budget));
    const int rc = pcre2_match(code_->code, bytes, subject.size(), offset, options, r.data, r.ctx);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    // A limit, or a subject that is not valid UTF-8 (0 would mean too few ovector slots).
    if (rc <= 0) return std::nullopt;
    // The whole subject was checked for UTF-8 by the first call.
    options |= PCRE2_NO_UTF_CHECK;
    const size_t* ovector = pcre2_get_ovector_pointer(r.data);
    // Only the pairs up to the highest group that took part are written by this match; the rest
    // of the shared match data holds whatever an earlier match, or nothing, left there.
    const size_t pairs = std::min<size_t>(static_cast<size_t>(rc), pcre2_get_ovector_count(r.data));
    const size_t start = ovector[0];
    const size_t end = ovector[1];
    if (start < copied || end < start || end > subject.size()) return std::nullopt;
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
  out.append(subject, copied, subject.size() - copied);
  return out;
}

}  // namespace tavlo::render::regex
