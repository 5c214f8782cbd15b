/*
 * Holds spans over build-time arrays of compressed files and hashes, and indexes them by path.
 * lookup decompresses one entry with Brotli on each call, and document_hashes joins the shared
 * script hashes with a document's own.
 */
#include "src/app_context/asset_table.hpp"

#include <brotli/decode.h>

namespace app_lib::app_context {

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::span<const CspHash> script_hashes,
                       std::span<const DocumentHashes> documents)
    : entries_(entries), script_hashes_(script_hashes) {
    // The index keeps pointers into `entries` and views of its paths, so the arrays must outlive
    // the table; with duplicate paths, emplace keeps the first.
    for (const auto& entry : entries_) index_.emplace(entry.path, &entry);
    for (const auto& document : documents) documents_.emplace(document.path, document.hashes);
}

std::optional<std::string> AssetTable::lookup(std::string_view path) const {
    const auto found = index_.find(path);
    if (found == index_.end()) return std::nullopt;
    const AssetEntry& entry = *found->second;
    // One byte more than the file: a stream that would give more than the file fails too.
    std::string plain(entry.size + 1, '\0');
    std::size_t decoded = plain.size();
    const auto result = BrotliDecoderDecompress(entry.stream.size(),
                                                reinterpret_cast<const std::uint8_t*>(entry.stream.data()),
                                                &decoded, reinterpret_cast<std::uint8_t*>(plain.data()));
    // For example, a 3-byte file gets a 4-byte buffer: a stream giving more than 4 bytes fails to
    // succeed, one giving exactly 4 fails the size check, and so does one giving fewer than 3.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) return std::nullopt;
    plain.resize(decoded);
    return plain;
}

std::vector<CspHash> AssetTable::document_hashes(std::string_view path) const {
    // The shared script hashes come first, and a path with no inline hashes gets only those.
    std::vector<CspHash> hashes(script_hashes_.begin(), script_hashes_.end());
    if (const auto found = documents_.find(path); found != documents_.end()) {
        hashes.insert(hashes.end(), found->second.begin(), found->second.end());
    }
    return hashes;
}

}  // namespace app_lib::app_context
