#include "src/tolvane_gateway/http/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "src/tolvane_gateway/http/byte_range.hpp"
#include "src/tolvane_gateway/http/http_date.hpp"
#include "src/tolvane_gateway/http/mime_types.hpp"
#include "src/tolvane_gateway/http/web_path.hpp"

namespace app_lib::tolvane_gateway::http {
namespace fs = std::filesystem;
namespace {

bool is_not_found(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::permission_denied ||
           ec == std::errc::not_a_directory || ec == std::errc::too_many_symbolic_link_levels ||
           ec == std::errc::filename_too_long;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
    auto it = inner.begin();
    for (const auto& part : outer) {
        if (it == inner.end() || *it != part) return false;
        ++it;
    }
    return true;
}

StringResponse range_not_satisfiable(std::uint64_t size, std::string body) {
    auto res = make_response(bhttp::status::range_not_satisfiable, std::move(body), kPlainText);
    res.set(bhttp::field::content_range, fmt::format("bytes */{}", size));
    return res;
}

}  // namespace

StaticFiles::StaticFiles(fs::path web_root)
    : base_(fs::path(".") / web_root),
      fallback_(base_ / "index.html"),
      fallback_type_(content_type_for(fallback_)) {}

Response StaticFiles::serve(const RequestHeader& request) const {
    if (request.method() != bhttp::verb::get && request.method() != bhttp::verb::head) {
        auto res = make_response(bhttp::status::method_not_allowed);
        res.set(bhttp::field::allow, "GET,HEAD");
        return res;
    }
    const std::string_view target = request.target();
    const std::string_view path = target_path(target);
    const auto components = web_path_components(path);
    if (!components) return serve_fallback(request);

    fs::path file = base_;
    for (const auto& c : *components) file /= c;

    // Symbolic links are resolved before anything is opened, so none can lead out of the web root.
    std::error_code ec;
    const fs::path root = fs::canonical(base_, ec);
    if (ec) return is_not_found(ec) ? serve_fallback(request) : make_response(bhttp::status::internal_server_error);
    const auto resolve = [&](const fs::path& p) -> std::optional<fs::path> {
        fs::path real = fs::canonical(p, ec);
        if (ec || !is_within(real, root)) return std::nullopt;
        return real;
    };

    auto real = resolve(file);
    if (real && fs::is_directory(*real, ec)) {
        if (path.empty() || path.back() != '/') {
            auto res = make_response(bhttp::status::temporary_redirect);
            std::string location(path);
            location += '/';
            location += target.substr(path.size());
            res.set(bhttp::field::location, location);
            return res;
        }
        real = resolve(*real / "index.html");
    }
    if (!real) {
        if (ec && !is_not_found(ec)) return make_response(bhttp::status::internal_server_error);
        return serve_fallback(request);
    }
    return serve_file(request, *real, content_type_for(*real), false);
}

Response StaticFiles::serve_fallback(const RequestHeader& request) const {
    return serve_file(request, fallback_, fallback_type_, true);
}

Response StaticFiles::serve_file(const RequestHeader& request, const fs::path& file, std::string_view content_type,
                                 bool is_fallback) const {
    const auto missing = [&]() -> Response {
        return is_fallback ? Response(make_response(bhttp::status::not_found)) : serve_fallback(request);
    };
    // Only regular files: opening a FIFO or a device could block or never end.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (!is_not_found(std::error_code(errno, std::generic_category()))) {
            return make_response(bhttp::status::internal_server_error);
        }
        return missing();
    }
    if (!S_ISREG(st.st_mode)) return missing();

    FileRangeBody::value_type body;
    boost::beast::error_code bec;
    body.file.open(file.c_str(), boost::beast::file_mode::scan, bec);
    if (bec) return is_not_found(std::error_code(bec.value(), std::generic_category())) ? missing() : Response(make_response(bhttp::status::internal_server_error));
    if (::fstat(body.file.native_handle(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return make_response(bhttp::status::internal_server_error);
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::string last_modified = format_http_date(st.st_mtime);

    const auto add_file_headers = [&](auto& res) {
        res.set(bhttp::field::last_modified, last_modified);
        res.set(bhttp::field::accept_ranges, "bytes");
    };

    if (auto it = request.find(bhttp::field::if_unmodified_since); it != request.end()) {
        const auto since = parse_http_date(it->value());
        if (since && *since < st.st_mtime) return make_response(bhttp::status::precondition_failed);
    }
    if (auto it = request.find(bhttp::field::if_modified_since); it != request.end()) {
        const auto since = parse_http_date(it->value());
        if (since && *since >= st.st_mtime) {
            StringResponse res{bhttp::status::not_modified, 11};
            add_file_headers(res);
            return res;
        }
    }

    FileResponse res{bhttp::status::ok, 11};
    body.length = size;
    if (auto it = request.find(bhttp::field::range); it != request.end()) {
        const auto range = parse_byte_range(it->value(), size);
        if (std::holds_alternative<SeveralRanges>(range)) {
            return range_not_satisfiable(size, "Cannot serve multipart range requests");
        }
        if (std::holds_alternative<BadRange>(range)) return range_not_satisfiable(size, {});
        const auto [first, last] = std::get<ByteRange>(range);
        res.result(bhttp::status::partial_content);
        res.set(bhttp::field::content_range, fmt::format("bytes {}-{}/{}", first, last, size));
        body.offset = first;
        body.length = last - first + 1;
    }
    res.set(bhttp::field::content_type, content_type);
    add_file_headers(res);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

}  // namespace app_lib::tolvane_gateway::http
