// Any bytes as an update server's reply: the manifest reader must answer
// (envelope or message) without crashing, and an accepted envelope must read
// back the same from its cache form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/updater/records.hpp"

namespace updater = app_lib::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto envelope = updater::read_manifest_envelope(text);
    if (!envelope.ok()) {
        if (envelope.error().empty()) {
            std::abort();
        }
        return 0;
    }
    const std::string pretty = updater::pretty_envelope(*envelope);
    auto again = updater::read_manifest_envelope(pretty);
    if (!again.ok() || updater::pretty_envelope(*again) != pretty ||
        updater::canonical_manifest_bytes(again->manifest) != updater::canonical_manifest_bytes(envelope->manifest)) {
        std::abort();
    }
    return 0;
}
