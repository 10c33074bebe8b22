// A blocking multi-producer, single-consumer channel with closing by the ends: the receiver sees
// the channel closed once every sender is gone and nothing is queued ("closed and empty"), and a
// send fails once the receiver is gone. Either end is released by destroying it or by `release`.
//
// The queue is a list of nodes, so that a value can be given its node ahead of time (a Parcel): a
// sender that must not fail for want of memory takes it while failing is still harmless, and
// neither sending a parcel nor releasing an end allocates.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavlo::parser::channel {

namespace detail {

template <class T>
struct State {
  explicit State(std::optional<size_t> bound) : capacity(bound) {}

  std::mutex mutex;
  std::condition_variable readable;  // a value arrived, or the last sender left
  std::condition_variable writable;  // room was freed, or the receiver left
  std::list<T> queue;
  const std::optional<size_t> capacity;
  size_t senders = 1;
  bool receiver = true;
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make(std::optional<size_t> bound);

// A value together with its queue node, allocated when the parcel is made.
template <class T>
class Parcel {
 public:
  explicit Parcel(T value) { node_.push_back(std::move(value)); }

  T& value() { return node_.front(); }

 private:
  friend class Sender<T>;
  std::list<T> node_;  // exactly one value
};

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value, waiting while a bounded channel is full. False, with the value dropped,
  // when the receiver is gone or this end was released. Throws std::bad_alloc, with nothing
  // queued, when the value's node cannot be allocated.
  bool send(T value) { return send(Parcel<T>(std::move(value))); }

  // The same without allocating.
  bool send(Parcel<T> parcel) noexcept {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [&] {
      return !state_->receiver || !state_->capacity || state_->queue.size() < *state_->capacity;
    });
    if (!state_->receiver) return false;
    state_->queue.splice(state_->queue.end(), parcel.node_);
    lock.unlock();
    state_->readable.notify_one();
    return true;
  }

  // Lets go of this end; the receiver sees the channel closed once every sender has.
  void release() noexcept {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make<T>(std::optional<size_t> bound);
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() { release(); }

  // The oldest queued value, waiting while there is none; none once the channel is closed and
  // empty (or this end was released).
  std::optional<T> receive() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    return value;
  }

  // Lets go of this end: later sends fail and what is still queued is dropped.
  void release() noexcept {
    if (!state_) return;
    std::list<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver = false;
      dropped.swap(state_->queue);
    }
    state_->writable.notify_all();
    state_.reset();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make<T>(std::optional<size_t> bound);
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::State<T>> state_;
};

// A new channel with one sender and its receiver; `bound` limits the queued values (none: no
// limit). A bound of 0 is taken as 1.
template <class T>
std::pair<Sender<T>, Receiver<T>> make(std::optional<size_t> bound) {
  if (bound && *bound == 0) bound = 1;
  auto state = std::make_shared<detail::State<T>>(bound);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tavlo::parser::channel
