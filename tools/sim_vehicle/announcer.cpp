/*
 * Sends an endpoint advertisement repeatedly from a background thread. start() opens the
 * advertiser and launches a loop that sends, increments the sequence number and waits one period.
 * stop() clears the running flag under the mutex, wakes the loop, joins it and stops the
 * advertiser; the destructor calls stop().
 */
#include "tools/sim_vehicle/announcer.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "link/transport/endpoint_advertiser.hpp"

namespace sim {

std::string random_endpoint_id() {
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device seed;
    std::mt19937 generator(seed());
    // pick spans 0 to 35, the 36 digits and letters, which leaves out the terminating null; five
    // picks build the id.
    std::uniform_int_distribution<int> pick(0, 35);
    std::string id;
    for (int i = 0; i < 5; ++i) {
        id.push_back(alphabet[pick(generator)]);
    }
    return id;
}

struct Announcer::Impl {
    corvex::EndpointAdvertiser advertiser;
    std::mutex mutex;
    std::condition_variable wake;
    bool running = false;  // under mutex
    std::thread thread;

    void loop(corvex::EndpointAdvertisement ad) {
        const auto period = std::chrono::milliseconds(ad.discovery_period_ms);
        std::unique_lock<std::mutex> lock(mutex);
        while (running) {
            // The mutex is released during send, so stop() can clear the flag without waiting for
            // a send to finish.
            lock.unlock();
            // A lost announcement is repeated by the next one.
            advertiser.send(ad);
            ++ad.sequence;
            lock.lock();
            // The predicate lets stop() end the wait at once instead of after the full period.
            wake.wait_for(lock, period, [this] { return !running; });
        }
    }
};

Announcer::Announcer() : impl_(std::make_unique<Impl>()) {}

Announcer::~Announcer() { stop(); }

corvex::ErrorCode Announcer::start(const AnnounceOptions& options, corvex::EndpointAdvertisement advertisement) {
    // A second start while a thread exists, or a target port of zero, does nothing and reports OK.
    if (impl_->thread.joinable() || options.target_port == 0) {
        return corvex::ErrorCode::OK;
    }
    // A zero period would make the loop send without pause.
    if (options.period_ms == 0) {
        return corvex::ErrorCode::INVALID_ARGUMENT;
    }
    corvex::EndpointDiscoveryConfig config;
    config.target_ip = options.target_ip;
    config.port = options.target_port;
    const corvex::ErrorCode code = impl_->advertiser.start(config);
    if (code != corvex::ErrorCode::OK) {
        return code;
    }
    advertisement.discovery_period_ms = options.period_ms;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->running = true;
    }
    impl_->thread = std::thread([this, ad = std::move(advertisement)] { impl_->loop(ad); });
    return corvex::ErrorCode::OK;
}

void Announcer::stop() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->running = false;
    }
    impl_->wake.notify_all();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    impl_->advertiser.stop();
}

}  // namespace sim
