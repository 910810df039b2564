/*
 * Tests the bounded channel used by the audio code. A send fails once the receiver is gone, queued
 * items still reach the receiver after every sender is gone, and recv_timeout reports a timeout
 * while senders live. A full queue blocks sends until a receive makes room, and dropping the
 * receiver wakes a blocked sender and drops the items still queued. Senders are copied into the
 * threads, so each thread holds a sender of its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio/channel.h"

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;

TEST(AudioChannel, ClosedEndsAreReportedWithTheirTexts) {
  {
    auto [tx, rx] = bounded_channel<int>(4);
    { auto gone = std::move(rx); }
    // The receiver was moved into a scope that has ended, so the send fails at once instead of
    // queueing.
    Status sent = tx.send(1);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "sending on a disconnected channel");
  }
  {
    auto [tx, rx] = bounded_channel<int>(4);
    ASSERT_TRUE(tx.send(7));
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.recv(), 7) << "what was queued is still delivered";
    // Once the queue is empty and no sender is left, recv returns nullopt instead of waiting, and
    // recv_timeout reports Disconnected, not Timeout.
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_EQ(rx.recv_timeout(1s).outcome, RecvOutcome::Disconnected);
  }
}

TEST(AudioChannel, ReceiveTimesOutWhileSendersLive) {
  auto [tx, rx] = bounded_channel<int>(1);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_timeout(20ms).outcome, RecvOutcome::Timeout);
  // The wait lasts at least the full timeout, measured on the steady clock.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
}

TEST(AudioChannel, SendBlocksWhileFullUntilAReceive) {
  auto [tx, rx] = bounded_channel<int>(2);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  std::atomic<bool> third_sent{false};
  // The thread gets its own copy of the sender, so tx keeps the channel connected as well.
  std::thread producer([&, sender = tx]() mutable {
    (void)sender.send(3);
    third_sent = true;
  });
  // The 30 ms give the producer time to reach the blocked send; the flag must still be false then.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(third_sent) << "the queue holds two";
  // One receive frees one slot, which lets the third send finish; the values still arrive in order
  // 1, 2, 3.
  EXPECT_EQ(rx.recv(), 1);
  producer.join();
  EXPECT_TRUE(third_sent);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), 3);
}

TEST(AudioChannel, DroppingTheReceiverReleasesQueuedItemsAndBlockedSenders) {
  auto [reply_tx, reply_rx] = bounded_channel<int>(1);
  // A channel of senders with room for one: the queued reply sender fills it, so the thread's send
  // blocks.
  auto [tx, rx] = bounded_channel<Sender<int>>(1);
  ASSERT_TRUE(tx.send(std::move(reply_tx)));
  std::thread blocked([&, sender = tx]() mutable {
    auto [other, unused] = bounded_channel<int>(1);
    EXPECT_FALSE(sender.send(std::move(other)));
  });
  std::this_thread::sleep_for(20ms);
  { auto gone = std::move(rx); }
  // Dropping rx must wake the blocked send with a failure, or join would never return.
  blocked.join();
  // The queued request held the only reply sender: the asker learns the request was dropped.
  EXPECT_EQ(reply_rx.recv(), std::nullopt);
}

}  // namespace
}  // namespace ostrel::audio
