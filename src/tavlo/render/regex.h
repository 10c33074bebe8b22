// A compiled PCRE2 pattern (UTF-8, Unicode classes, JIT) with bounded matching, for the text
// passes over rendered output. Matching is bounded by a match limit that grows with the subject
// and by a depth limit; a pass that hits either, or meets a subject that is not UTF-8, reports
// failure so the caller can keep its text unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo::render::regex {

class Match {
 public:
  // Text of capture group n (0 is the whole match); none when the group did not take part.
  std::optional<std::string_view> group(size_t n) const;

 private:
  friend class Regex;
  Match(std::string_view subject, const size_t* ovector, size_t pairs)
      : subject_(subject), ovector_(ovector), pairs_(pairs) {}
  std::string_view subject_;
  const size_t* ovector_;
  size_t pairs_;
};

class Regex {
 public:
  // Compiles with UTF, UCP and LF as the only newline; the JIT is used when available. The
  // library's patterns are constants, so a failure to compile is a defect and throws
  // std::logic_error.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Whether the caller has checked that the subject is UTF-8. Matching checks a subject it is not
  // told about, once per call, and gives up on one that is not UTF-8; a caller running many
  // patterns over one text checks it once and says so.
  enum class Subject : uint8_t { Unchecked, Utf8 };

  // Every non-overlapping match, left to right, replaced by `replacement` in which "$1".."$9"
  // stand for capture groups (a group that did not take part gives nothing) and "$$" for "$".
  // None when matching gave up.
  std::optional<std::string> replace_all(std::string_view subject, std::string_view replacement,
                                         Subject checked = Subject::Unchecked) const;
  // The same with the replacement appended by a callback. The match lives in per-thread state, so
  // the callback must not run another pattern.
  std::optional<std::string> replace_all(
      std::string_view subject,
      const std::function<void(std::string& out, const Match& match)>& replace,
      Subject checked = Subject::Unchecked) const;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
};

}  // namespace tavlo::render::regex
