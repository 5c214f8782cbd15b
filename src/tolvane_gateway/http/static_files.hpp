#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "src/tolvane_gateway/http/http_types.hpp"
#include "src/tolvane_gateway/http/shared_files.hpp"

namespace app_lib::tolvane_gateway::http {

// Serves the files of a web root, with `index.html` for every path that names
// no file so the page's own routing can take over. A path can never reach a
// file outside the web root, also not through a symbolic link.
class StaticFiles {
public:
    explicit StaticFiles(std::filesystem::path web_root);

    Response serve(const RequestHeader& request) const;

    // A file opened for serving, with what fstat said of it.
    struct Opened;

private:
    Response serve_file(const RequestHeader& request, Opened& file, std::string_view content_type) const;
    Response serve_fallback(const RequestHeader& request) const;
    bool real_components(std::vector<std::string>& components) const;

    std::filesystem::path base_;
    std::filesystem::path fallback_;
    std::string fallback_type_;
    SharedFiles open_files_;  // what answers under way read
};

}  // namespace app_lib::tolvane_gateway::http
