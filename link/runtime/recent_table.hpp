#pragma once
#include <cstddef>
#include <list>
#include <unordered_map>
#include <utility>

namespace corvex {

// A map of bounded size that forgets its least recently written entry when a
// new key would exceed the capacity. Not thread-safe: the owner locks.
template <typename Key, typename Value>
class RecentTable {
public:
    explicit RecentTable(std::size_t capacity) : capacity_(capacity) {}

    const Value* find(const Key& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }

    // Stores the value under the key and makes it the most recent entry.
    void put(const Key& key, Value value) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            it->second->second = std::move(value);
            order_.splice(order_.end(), order_, it->second);
            return;
        }
        if (capacity_ == 0) {
            return;
        }
        if (index_.size() >= capacity_) {
            index_.erase(order_.front().first);
            order_.pop_front();
        }
        order_.emplace_back(key, std::move(value));
        index_.emplace(key, std::prev(order_.end()));
    }

    bool erase(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) {
            return false;
        }
        order_.erase(it->second);
        index_.erase(it);
        return true;
    }

    void clear() {
        index_.clear();
        order_.clear();
    }

    std::size_t size() const { return index_.size(); }

private:
    using Entries = std::list<std::pair<Key, Value>>;
    std::size_t capacity_;
    Entries order_;  // least recent first
    std::unordered_map<Key, typename Entries::iterator> index_;
};

}  // namespace corvex
