#pragma once
// An unbounded channel from worker threads to the interface thread. The receiver can wait for
// a value or only look, and tells "nothing yet" from "every sender is gone", which is how a
// worker that died is noticed. Never used on the audio thread.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace pel {

namespace detail {
template <class T> struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    int senders = 0;
    bool receiver_alive = true;
};
} // namespace detail

template <class T> class Sender {
  public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {
        std::lock_guard lock(s_->mutex);
        ++s_->senders;
    }
    Sender(const Sender& o) : Sender(o.s_) {}
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone; the value is then dropped.
    bool send(T value) {
        if (!s_) return false;
        std::unique_lock lock(s_->mutex);
        if (!s_->receiver_alive) return false;
        s_->items.push_back(std::move(value));
        s_->ready.notify_one();
        return true;
    }

  private:
    void release() {
        if (!s_) return;
        std::lock_guard lock(s_->mutex);
        if (--s_->senders == 0) s_->ready.notify_all(); // wakes a waiting recv
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

struct Empty {};
struct Disconnected {};

template <class T> class Receiver {
  public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
    Receiver& operator=(Receiver o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Receiver() {
        if (!s_) return;
        std::deque<T> dropped;
        std::lock_guard lock(s_->mutex);
        s_->receiver_alive = false;
        dropped.swap(s_->items);
    }

    // A value, `Empty` when nothing has arrived yet, `Disconnected` when nothing ever will.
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

    // Waits without a time limit; absent once every sender is gone and nothing is left.
    std::optional<T> recv() {
        std::unique_lock lock(s_->mutex);
        s_->ready.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
        if (s_->items.empty()) return std::nullopt;
        T v = std::move(s_->items.front());
        s_->items.pop_front();
        return v;
    }

  private:
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T> std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto s = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

} // namespace pel
