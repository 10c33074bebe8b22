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

// Where the matches of a pattern can start, told by a byte every match holds near its start.
// Matching then looks only at the starts such a byte allows, trying each in turn anchored there,
// instead of at every position of the text; the matches found are the same because every match
// start is among those tried, in order. A wrong hint loses matches, so each one is stated next to
// its pattern together with why every match meets it. Used only on subjects known to be UTF-8
// (a subject that is not makes the pass give up before any matching).
//
// Every match starting at p must hold a key byte at some k, passing `next_byte`, with
//   r - max_lead <= p <= k - min_lead,
// where r is the start of the run of `between` bytes that ends right before k (r = k without
// `between`), and p must start with a byte passing `first_byte`.
//
// Each start tried gets the match budget of a call starting there, where a scan would share one
// budget across all the starts it passes: hints suit patterns whose work at one start is bounded
// by a run of blanks or the like, which no budget comes near either way.
struct StartHint {
  char key = '\0';
  // What the byte after the key must be; -1 stands for the end of the subject. None: anything.
  bool (*next_byte)(int byte) = nullptr;
  // Bytes that may lie between the start of the match (give or take max_lead) and the key.
  bool (*between)(unsigned char byte) = nullptr;
  // What the match's first byte must be. None: anything.
  bool (*first_byte)(unsigned char byte) = nullptr;
  uint8_t min_lead = 0;
  uint8_t max_lead = 0;
};

// Empties `out` and gives it room for a text of about `size` bytes, for a pass that rewrites a
// text into it: a rewrite seldom grows the text by much. A buffer far larger than that is given
// back rather than kept.
void prepare_buffer(std::string& out, size_t size);

class Regex {
 public:
  // Compiles with UTF, UCP and LF as the only newline; the JIT is used when available. The
  // library's patterns are constants, so a failure to compile is a defect and throws
  // std::logic_error.
  explicit Regex(std::string_view pattern);
  Regex(std::string_view pattern, const StartHint& hint);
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

  // What a pass writing into the caller's buffer did. With no match at all the subject needs no
  // copy and the buffer is not touched; after a pass that gave up it holds a partial text.
  enum class Outcome : uint8_t { Unchanged, Replaced, GaveUp };
  // replace_all into `out` (which must not overlap the subject), reusing its capacity.
  Outcome replace_all_into(std::string_view subject, std::string_view replacement, std::string& out,
                           Subject checked = Subject::Unchecked) const;

 private:
  struct Code;
  template <class Replace>
  Outcome run(std::string_view subject, Replace&& replace, std::string& out, Subject checked) const;
  std::unique_ptr<Code> code_;
};

}  // namespace tavlo::render::regex
