#pragma once
// A bounded multi-receiver channel: every receiver sees each message sent
// after it subscribed; a receiver that falls more than `capacity` behind loses
// the oldest messages and is told how many; a send without receivers drops
// the message.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace corvex::broadcast {

struct Empty {};
struct Closed {};
// The receiver fell behind; `missed` messages were overwritten. The next
// receive returns the oldest message still held.
struct Lagged {
    uint64_t missed = 0;
};

template <typename T>
using TryRecv = std::variant<T, Empty, Closed, Lagged>;

namespace detail {
template <typename T>
struct State {
    explicit State(size_t cap) : capacity(cap) {}

    std::mutex mutex;
    const size_t capacity;
    std::deque<std::shared_ptr<const T>> ring;
    uint64_t first_seq = 0;  // sequence number of ring.front()
    uint64_t next_seq = 0;   // sequence number of the next message sent
    size_t receivers = 0;
    bool closed = false;
};
}  // namespace detail

template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        next_ = state_->next_seq;
        ++state_->receivers;
    }
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), next_(other.next_) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
            next_ = other.next_;
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Never waits.
    TryRecv<T> try_recv() {
        std::lock_guard lock(state_->mutex);
        if (next_ < state_->first_seq) {
            const uint64_t missed = state_->first_seq - next_;
            next_ = state_->first_seq;
            return Lagged{missed};
        }
        if (next_ == state_->next_seq) {
            if (state_->closed) return Closed{};
            return Empty{};
        }
        const auto& item = state_->ring[static_cast<size_t>(next_ - state_->first_seq)];
        ++next_;
        return TryRecv<T>(std::in_place_index<0>, *item);
    }

private:
    void release() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        --state_->receivers;
    }

    std::shared_ptr<detail::State<T>> state_;
    uint64_t next_ = 0;
};

template <typename T>
class Sender {
public:
    explicit Sender(size_t capacity) : state_(std::make_shared<detail::State<T>>(capacity)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }

    // False, and the message is dropped, when nobody listens.
    bool send(T value) {
        auto item = std::make_shared<const T>(std::move(value));
        std::lock_guard lock(state_->mutex);
        if (state_->receivers == 0) return false;
        state_->ring.push_back(std::move(item));
        ++state_->next_seq;
        if (state_->ring.size() > state_->capacity) {
            state_->ring.pop_front();
            ++state_->first_seq;
        }
        return true;
    }

    Receiver<T> subscribe() { return Receiver<T>(state_); }

private:
    std::shared_ptr<detail::State<T>> state_;
};

}  // namespace corvex::broadcast
