#pragma once
// Generated table sources kept by content key in one folder that every build
// tree of a checkout shares, so that each distinct front end is packed once.
#include <filesystem>
#include <functional>
#include <string>

namespace asset_packer {

// Each tree may lag a page build or two behind another; older sources are dropped.
inline constexpr std::size_t kKeptSources = 4;

// The source stored under `key` in `dir`, else the result of `make`, which is
// stored. Callers in other processes wait while one of them makes a source,
// so no source is made twice at the same time. Creates `dir`.
std::string cached_source(const std::filesystem::path& dir, const std::string& key,
                          const std::function<std::string()>& make);

}  // namespace asset_packer
