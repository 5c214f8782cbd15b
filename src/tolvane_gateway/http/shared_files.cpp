#include "src/tolvane_gateway/http/shared_files.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace app_lib::tolvane_gateway::http {

namespace {

using Identity = std::pair<dev_t, ino_t>;

}  // namespace

struct SharedFiles::Held {
    std::mutex mutex;
    std::map<Identity, std::weak_ptr<const boost::beast::file>> files;  // guarded by mutex
};

SharedFiles::SharedFiles() : held_(std::make_shared<Held>()) {}

SharedFile SharedFiles::share(boost::beast::file opened, const struct stat& st) const {
    const Identity identity{st.st_dev, st.st_ino};
    // The last answer of a file to end takes its entry out, unless a newer
    // descriptor of the file took the entry's place meanwhile.
    auto release = [held = held_, identity](const boost::beast::file* file) {
        {
            std::lock_guard lock(held->mutex);
            const auto it = held->files.find(identity);
            if (it != held->files.end() && it->second.expired()) held->files.erase(it);
        }
        delete file;
    };
    // Made before the lock is taken: the handle's release takes it too.
    SharedFile fresh(new boost::beast::file(std::move(opened)), std::move(release));
    std::lock_guard lock(held_->mutex);
    auto& entry = held_->files[identity];
    if (SharedFile file = entry.lock()) return file;
    entry = fresh;
    return fresh;
}

}  // namespace app_lib::tolvane_gateway::http
