// An optional text held behind one pointer, for model fields that are almost always absent: a
// std::optional<std::string> spends 40 bytes on every record even when empty, and the records
// that carry these fields (text runs, links) exist once per styled piece of a document's text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavlo::model {

// Reads and writes like std::optional<std::string> in the ways the model's users need: tested for
// presence, dereferenced, assigned a text or std::nullopt, compared, and handed to code that takes
// a const std::optional<std::string>& (through a copy).
class OptionalText {
 public:
  OptionalText() = default;
  OptionalText(std::nullopt_t) {}
  OptionalText(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}
  OptionalText(const char* text) : text_(std::make_unique<std::string>(text)) {}
  OptionalText(const std::optional<std::string>& text) {
    if (text) text_ = std::make_unique<std::string>(*text);
  }
  OptionalText(std::optional<std::string>&& text) {
    if (text) text_ = std::make_unique<std::string>(std::move(*text));
  }
  OptionalText(const OptionalText& other) : OptionalText(other.to_optional()) {}
  OptionalText(OptionalText&&) noexcept = default;
  OptionalText& operator=(const OptionalText& other) {
    if (this != &other) text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
    return *this;
  }
  OptionalText& operator=(OptionalText&&) noexcept = default;
  ~OptionalText() = default;

  bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return has_value(); }

  // Reaching into an empty one is a fault (std::bad_optional_access), never a null dereference.
  const std::string& operator*() const { return value(); }
  std::string& operator*() { return value(); }
  const std::string* operator->() const { return &value(); }
  std::string* operator->() { return &value(); }
  const std::string& value() const {
    if (!text_) throw std::bad_optional_access();
    return *text_;
  }
  std::string& value() {
    if (!text_) throw std::bad_optional_access();
    return *text_;
  }
  std::string value_or(std::string_view fallback) const {
    return text_ ? *text_ : std::string(fallback);
  }

  void reset() { text_.reset(); }
  std::string& emplace(std::string text) {
    text_ = std::make_unique<std::string>(std::move(text));
    return *text_;
  }

  std::optional<std::string> to_optional() const {
    return text_ ? std::optional<std::string>(*text_) : std::nullopt;
  }
  operator std::optional<std::string>() const { return to_optional(); }

  friend bool operator==(const OptionalText& a, const OptionalText& b) {
    if (!a.text_ || !b.text_) return !a.text_ && !b.text_;
    return *a.text_ == *b.text_;
  }
  friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.text_; }
  // Spelled out: std::optional's own mixed comparison would otherwise win and call an absent text
  // unequal to an empty optional.
  friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
    if (!a.text_ || !b) return !a.text_ && !b;
    return *a.text_ == *b;
  }

 private:
  std::unique_ptr<std::string> text_;
};

static_assert(sizeof(OptionalText) == sizeof(void*));

}  // namespace tavlo::model
