/*
 * Thin wrappers that run lookup and document_hashes on the embedded table.
 */
#include "src/app_context/embedded_assets.hpp"

namespace app_lib::app_context {

std::optional<std::string> lookup_embedded_asset(std::string_view path) {
    return embedded_asset_table().lookup(path);
}

std::vector<CspHash> embedded_document_hashes(std::string_view path) {
    return embedded_asset_table().document_hashes(path);
}

}  // namespace app_lib::app_context
