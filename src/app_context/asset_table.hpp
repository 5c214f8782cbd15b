#pragma once
// A table of Brotli-compressed files, generated when the program is built.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/app_context/security_policy.hpp"

namespace app_lib::app_context {

struct AssetEntry {
    std::string_view path;    // "/index.html", "/assets/…"
    std::string_view stream;  // one complete Brotli stream of the file
    std::size_t size;         // the file's size
};

// The hashes of one HTML document's inline scripts and styles.
struct DocumentHashes {
    std::string_view path;
    std::span<const CspHash> hashes;
};

class AssetTable {
  public:
    AssetTable(std::span<const AssetEntry> entries, std::span<const CspHash> script_hashes,
               std::span<const DocumentHashes> documents);

    std::span<const AssetEntry> entries() const { return entries_; }
    std::span<const CspHash> script_hashes() const { return script_hashes_; }

    // The plain bytes of the entry at `path` (exact match); nothing when there
    // is none or its stream does not decompress to the file.
    std::optional<std::string> lookup(std::string_view path) const;

    // Every script hash, then the inline hashes of the document at `path`.
    std::vector<CspHash> document_hashes(std::string_view path) const;

  private:
    std::span<const AssetEntry> entries_;
    std::span<const CspHash> script_hashes_;
    std::unordered_map<std::string_view, const AssetEntry*> index_;
    std::unordered_map<std::string_view, std::span<const CspHash>> documents_;
};

}  // namespace app_lib::app_context
