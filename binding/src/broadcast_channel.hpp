#pragma once
// A bounded multi-receiver channel: every receiver sees each message sent
// after it subscribed; a send without receivers drops the message. A message
// is held only until every receiver has read it. When more than `capacity`
// unread messages are held, a message no receiver has read yet and a newer
// one supersedes makes room first, unnoticed; otherwise the oldest message of
// the lowest rank (the plain oldest when the sender ranks nothing), and a
// receiver that had not read it is told how many it lost.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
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

// How much receivers need a message; when one must go, the lowest goes first.
template <typename T>
using Rank = int (*)(const T&);

// Whether `newer` makes `older` needless (a later value of the same thing).
template <typename T>
using Supersedes = bool (*)(const T& newer, const T& older);

namespace detail {
template <typename T>
struct Slot {
    uint64_t seq = 0;
    int rank = 0;
    std::shared_ptr<const T> value;
};

template <typename T>
struct State {
    State(size_t cap, Rank<T> r, Supersedes<T> s) : capacity(cap), rank(r), supersedes(s) {}

    std::mutex mutex;
    const size_t capacity;
    const Rank<T> rank;
    const Supersedes<T> supersedes;
    std::deque<Slot<T>> ring;     // rising sequence numbers, with gaps where messages made room
    uint64_t next_seq = 0;        // sequence number of the next message sent
    std::list<uint64_t> cursors;  // each receiver's next sequence number
    bool closed = false;

    // Messages every receiver has read hold nobody's place: only unread ones
    // may crowd each other out.
    void forget_read() {
        uint64_t oldest_unread = next_seq;
        for (const uint64_t cursor : cursors) oldest_unread = std::min(oldest_unread, cursor);
        while (!ring.empty() && ring.front().seq < oldest_unread) ring.pop_front();
    }

    // Drops the oldest message that no receiver has reached and a later held
    // one supersedes. No cursor points past it, so the messages after it
    // move up one place and no receiver sees a gap.
    bool drop_superseded() {
        if (!supersedes) return false;
        uint64_t reached = 0;
        for (const uint64_t cursor : cursors) reached = std::max(reached, cursor);
        auto first = std::lower_bound(ring.begin(), ring.end(), reached,
                                      [](const Slot<T>& slot, uint64_t seq) { return slot.seq < seq; });
        for (auto older = first; older != ring.end(); ++older) {
            for (auto newer = std::next(older); newer != ring.end(); ++newer) {
                if (!supersedes(*newer->value, *older->value)) continue;
                for (auto after = std::next(older); after != ring.end(); ++after) --after->seq;
                --next_seq;
                ring.erase(older);
                return true;
            }
        }
        return false;
    }
};
}  // namespace detail

template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        cursor_ = state_->cursors.insert(state_->cursors.end(), state_->next_seq);
    }
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), cursor_(other.cursor_) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
            cursor_ = other.cursor_;
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Never waits.
    TryRecv<T> try_recv() {
        std::lock_guard lock(state_->mutex);
        auto& next = *cursor_;
        const auto& ring = state_->ring;
        const auto held = std::lower_bound(ring.begin(), ring.end(), next,
                                           [](const detail::Slot<T>& slot, uint64_t seq) { return slot.seq < seq; });
        const uint64_t next_held = held == ring.end() ? state_->next_seq : held->seq;
        if (next < next_held) {
            const uint64_t missed = next_held - next;
            next = next_held;
            return Lagged{missed};
        }
        if (held == ring.end()) {
            if (state_->closed) return Closed{};
            return Empty{};
        }
        ++next;
        TryRecv<T> message(std::in_place_index<0>, *held->value);
        state_->forget_read();
        return message;
    }

private:
    void release() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->cursors.erase(cursor_);
        state_->forget_read();
    }

    std::shared_ptr<detail::State<T>> state_;
    typename std::list<uint64_t>::iterator cursor_;
};

template <typename T>
class Sender {
public:
    explicit Sender(size_t capacity, Rank<T> rank = nullptr, Supersedes<T> supersedes = nullptr)
        : state_(std::make_shared<detail::State<T>>(capacity, rank, supersedes)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }

    // False, and the message is dropped, when nobody listens.
    bool send(T value) {
        const int rank = state_->rank ? state_->rank(value) : 0;
        auto item = std::make_shared<const T>(std::move(value));
        std::lock_guard lock(state_->mutex);
        if (state_->cursors.empty()) return false;
        auto& ring = state_->ring;
        ring.push_back({state_->next_seq++, rank, std::move(item)});
        if (ring.size() > state_->capacity && !state_->drop_superseded()) {
            // The oldest of the lowest rank, the new message included.
            ring.erase(std::min_element(ring.begin(), ring.end(),
                                        [](const auto& a, const auto& b) { return a.rank < b.rank; }));
        }
        return true;
    }

    Receiver<T> subscribe() { return Receiver<T>(state_); }

private:
    std::shared_ptr<detail::State<T>> state_;
};

}  // namespace corvex::broadcast
