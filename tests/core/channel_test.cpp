/*
 * Tests pel::make_channel, which returns a sender and a receiver; try_recv yields the value, Empty
 * or Disconnected. A value sent from another thread arrives. Once the only sender is destroyed,
 * the receiver reports Disconnected, and send after the receiver is gone returns false.
 */
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include <pel/core/channel.hpp>

namespace {

TEST(Channel, EmptyValueAndDisconnect) {
    auto [tx, rx] = pel::make_channel<int>();
    EXPECT_TRUE(std::holds_alternative<pel::Empty>(rx.try_recv()));
    std::thread worker([tx = std::move(tx)]() mutable { tx.send(7); });
    worker.join();
    auto v = rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<int>(v));
    EXPECT_EQ(std::get<int>(v), 7);
    // The only sender is gone: nothing will ever come.
    EXPECT_TRUE(std::holds_alternative<pel::Disconnected>(rx.try_recv()));
}

TEST(Channel, WorkerThatEndsWithoutSendingIsNoticed) {
    auto [tx, rx] = pel::make_channel<int>();
    // The lambda owns the sender and destroys it when the thread ends, without ever sending.
    std::thread([tx = std::move(tx)] {}).join();
    EXPECT_TRUE(std::holds_alternative<pel::Disconnected>(rx.try_recv()));
}

TEST(Channel, SendAfterReceiverIsGoneDropsTheValue) {
    auto [tx, rx] = pel::make_channel<std::shared_ptr<int>>();
    auto payload = std::make_shared<int>(1);
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(payload));
    // A use count of one shows the failed send kept no copy of the pointer.
    EXPECT_EQ(payload.use_count(), 1);
}

} // namespace
