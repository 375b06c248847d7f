#pragma once
// An unbounded channel from worker threads to the interface thread. The receiver can tell
// "nothing yet" from "every sender is gone without sending", which is how a worker that died
// is noticed. Never used on the audio thread.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace pel {

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::deque<T> items;
    int senders = 0;
    bool receiver_alive = true;
};
} // namespace detail

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {
        std::lock_guard lock(s_->mutex);
        ++s_->senders;
    }
    Sender(const Sender& o) : Sender(o.s_) {}
    Sender(Sender&& o) noexcept = default;
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
        if (!s_) return;
        std::lock_guard lock(s_->mutex);
        --s_->senders;
    }

    /// False when the receiver is gone; the value is then dropped.
    bool send(T value) {
        std::unique_lock lock(s_->mutex);
        if (!s_->receiver_alive) {
            lock.unlock(); // drop the value outside the lock
            return false;
        }
        s_->items.push_back(std::move(value));
        return true;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> s_;
};

struct Empty {};
struct Disconnected {};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
        if (!s_) return;
        std::deque<T> dropped;
        std::lock_guard lock(s_->mutex);
        s_->receiver_alive = false;
        dropped.swap(s_->items);
    }

    /// A value, `Empty` when nothing has arrived yet, `Disconnected` when nothing ever will.
    std::variant<T, Empty, Disconnected> try_recv() {
        std::lock_guard lock(s_->mutex);
        if (!s_->items.empty()) {
            T v = std::move(s_->items.front());
            s_->items.pop_front();
            return v;
        }
        if (s_->senders == 0) return Disconnected{};
        return Empty{};
    }

private:
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto s = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

} // namespace pel
