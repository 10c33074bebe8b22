// Streaming JSON writer: tokens go straight into one text (a std::string, or a MallocText that the
// C boundary hands over without copying), compact (no white space between
// tokens) or pretty (every member and element on its own line, two spaces per level, a blank
// after each colon). Used for every JSON text the library writes, whose bytes are defined
// exactly, so the forms of numbers and strings are our own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvel_shared/malloc_text.h"

namespace morvel_shared::json {

// A 32-bit float as the shortest text that reads back as the same float: without exponent and
// with a fraction part when the first digit's exponent is from -6 to 12, in "d.ddde+X" form
// otherwise; "null" when not finite.
void append_f32(std::string& out, float value);
void append_f32(MallocText& out, float value);
std::string format_f32(float value);
// A double the same way, in plain decimal notation while the first digit's exponent is from -5
// to 15.
void append_f64(std::string& out, double value);
void append_f64(MallocText& out, double value);
std::string format_f64(double value);

template <class Out>
class BasicWriter {
 public:
  BasicWriter(Out& out, bool compact) : out_(out), compact_(compact) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view name) {
    member_prefix();
    string_token(name);
    out_ += compact_ ? ":" : ": ";
    after_key_ = true;
  }

  // Standard escaping: quotation mark, reverse solidus and control characters; everything else
  // as it is. Bytes that are no UTF-8 are copied through and recorded as the writer's error.
  void string(std::string_view text) {
    value_prefix();
    string_token(text);
  }
  void optional_string(const std::optional<std::string>& text) {
    if (text) {
      string(*text);
    } else {
      null();
    }
  }
  void uint(uint64_t number);
  template <class Int>
  void optional_uint(const std::optional<Int>& number) {
    if (number) {
      uint(*number);
    } else {
      null();
    }
  }
  void f32(float number) {
    value_prefix();
    append_f32(out_, number);
  }
  void f64(double number) {
    value_prefix();
    append_f64(out_, number);
  }
  void optional_f32(const std::optional<float>& number) {
    if (number) {
      f32(*number);
    } else {
      null();
    }
  }
  void boolean(bool b) {
    value_prefix();
    out_ += b ? "true" : "false";
  }
  void null() {
    value_prefix();
    out_ += "null";
  }

  // The first fault met, if any (a text that is not UTF-8).
  const std::optional<std::string>& error() const { return error_; }

 private:
  // Each open container remembers whether it has members yet, so an empty one closes on the
  // same line ("[]", "{}").
  void open(char bracket) {
    value_prefix();
    out_ += bracket;
    has_members_.push_back(false);
  }
  void close(char bracket) {
    const bool had_members = has_members_.back();
    has_members_.pop_back();
    if (had_members) newline();
    out_ += bracket;
  }
  // Before a key, or before a value inside an array.
  void member_prefix() {
    if (has_members_.empty()) return;
    if (has_members_.back()) out_ += ',';
    has_members_.back() = true;
    newline();
  }
  void value_prefix() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    member_prefix();
  }
  void newline() {
    if (compact_) return;
    out_ += '\n';
    out_.append(2 * has_members_.size(), ' ');
  }
  void string_token(std::string_view text);

  Out& out_;
  const bool compact_;
  bool after_key_ = false;
  std::vector<bool> has_members_;
  std::optional<std::string> error_;
};

using Writer = BasicWriter<std::string>;

extern template class BasicWriter<std::string>;
extern template class BasicWriter<MallocText>;

}  // namespace morvel_shared::json
