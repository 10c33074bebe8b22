/*
 * Exercises a channel with copyable senders and one receiver, using real threads where an end may
 * have to block. Values come out in sending order, and receive returns nullopt once the queue is
 * empty and no sender is left. Releasing the receiver instead makes sends fail and discards what
 * is queued.
 */
#include "tavlo/parser/pipeline/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tavlo::parser::channel {
namespace {

TEST(Channel, ClosedAndEmptyOnlyAfterEverySenderAndEveryValue) {
  auto [tx, rx] = make<int>(std::nullopt);
  Sender<int> copy = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(copy.send(2));
  tx.release();
  EXPECT_FALSE(tx.send(3));  // a released end sends nothing
  EXPECT_TRUE(copy.send(4));

  std::thread last([copy = std::move(copy)]() mutable { copy.release(); });
  EXPECT_EQ(rx.receive(), 1);
  EXPECT_EQ(rx.receive(), 2);
  EXPECT_EQ(rx.receive(), 4);
  EXPECT_EQ(rx.receive(), std::nullopt);  // waits for the copy to go
  last.join();
  EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(Channel, BoundedSendWaitsForRoom) {
  constexpr int kValues = 200;
  constexpr size_t kBound = 2;
  auto [tx, rx] = make<int>(kBound);
  std::atomic<int> sent{0};
  std::atomic<int> received{0};
  std::atomic<int> most_ahead{0};
  // Moving tx in leaves the producer as the only sender, so its end closes the channel; a live
  // sender out here would keep the final receive waiting.
  std::thread producer([&, tx = std::move(tx)]() mutable {
    for (int i = 0; i < kValues; ++i) {
      ASSERT_TRUE(tx.send(i));
      const int ahead = sent.fetch_add(1) + 1 - received.load();
      int seen = most_ahead.load();
      // A failed exchange reloads seen, so the loop ends once the stored maximum is at least
      // ahead.
      while (ahead > seen && !most_ahead.compare_exchange_weak(seen, ahead)) {
      }
    }
  });
  for (int i = 0; i < kValues; ++i) {
    EXPECT_EQ(rx.receive(), i);
    received.fetch_add(1);
  }
  EXPECT_EQ(rx.receive(), std::nullopt);
  producer.join();
  // One value may be taken out but not yet counted as received.
  EXPECT_LE(most_ahead.load(), static_cast<int>(kBound) + 1);
}

TEST(Channel, ReleasedReceiverFailsSendsAndDropsWhatIsQueued) {
  auto [tx, rx] = make<std::shared_ptr<int>>(1);
  auto value = std::make_shared<int>(7);
  EXPECT_TRUE(tx.send(value));
  EXPECT_EQ(value.use_count(), 2);

  // A sender waiting for room wakes up when the receiver goes.
  std::atomic<bool> result{true};
  auto& sender = tx;
  // The one slot is already taken, so this send fails whether it starts before or after the
  // release.
  std::thread blocked([&] { result = sender.send(std::make_shared<int>(8)); });
  rx.release();
  blocked.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(value.use_count(), 1);
  EXPECT_FALSE(tx.send(value));
  EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(Channel, ZeroBoundHoldsOneValue) {
  auto [tx, rx] = make<int>(0);
  // No receive is waiting on this thread, so the send returns only because a bound of 0 still
  // gives one slot.
  EXPECT_TRUE(tx.send(5));
  tx.release();
  EXPECT_EQ(rx.receive(), 5);
  EXPECT_EQ(rx.receive(), std::nullopt);
}

}  // namespace
}  // namespace tavlo::parser::channel
