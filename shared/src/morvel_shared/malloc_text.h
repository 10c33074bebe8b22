// A text built in a buffer from malloc, so that the C boundary can hand it to the caller as it is
// (freed with free()) instead of copying it out of a std::string. Growing uses realloc, which
// moves a large buffer by remapping its pages rather than copying them. Offers the appending
// subset of std::string that the writers use, with its meaning.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace morvel_shared {

class MallocText {
 public:
  static constexpr size_t npos = std::string_view::npos;

  MallocText() = default;
  MallocText(MallocText&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)) {}
  MallocText& operator=(MallocText&& o) noexcept {
    if (this != &o) {
      std::free(data_);
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      capacity_ = std::exchange(o.capacity_, 0);
    }
    return *this;
  }
  MallocText(const MallocText&) = delete;
  MallocText& operator=(const MallocText&) = delete;
  ~MallocText() { std::free(data_); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return data_; }
  std::string_view view() const { return {data_, size_}; }
  char back() const { return data_[size_ - 1]; }

  // Room for n bytes (and the terminating zero) without growing.
  void reserve(size_t n) {
    if (n > capacity_) resize_buffer(n);
  }

  void append(std::string_view s) { append(s.data(), s.size()); }
  // Bytes from `pos` of s, at most n of them; pos past the end throws, as std::string does.
  void append(std::string_view s, size_t pos, size_t n = npos) { append(s.substr(pos, n)); }
  void append(const char* first, const char* last) {
    append(first, static_cast<size_t>(last - first));
  }
  void append(const char* p, size_t n) {
    if (n == 0) return;
    room_for(n);
    std::memcpy(data_ + size_, p, n);
    size_ += n;
  }
  void append(size_t count, char c) {
    if (count == 0) return;
    room_for(count);
    std::memset(data_ + size_, c, count);
    size_ += count;
  }
  void push_back(char c) {
    room_for(1);
    data_[size_++] = c;
  }
  MallocText& operator+=(std::string_view s) {
    append(s);
    return *this;
  }
  MallocText& operator+=(char c) {
    push_back(c);
    return *this;
  }

  // The text, zero-terminated, in a buffer of its size; the caller frees it with free(). Leaves
  // this text empty.
  char* release() {
    resize_buffer(size_);
    data_[size_] = '\0';
    size_ = 0;
    capacity_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  void room_for(size_t n) {
    if (n <= capacity_ - size_) return;
    if (n > max_size() - size_) throw std::bad_alloc();
    resize_buffer(std::max(size_ + n, std::min(max_size(), 2 * capacity_)));
  }
  static size_t max_size() { return std::string_view().max_size() - 1; }
  // Capacity n, plus one byte for the terminating zero.
  void resize_buffer(size_t n) {
    void* p = std::realloc(data_, n + 1);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    capacity_ = n;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace morvel_shared
