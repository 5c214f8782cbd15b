/*
 * Serves the files under a web root to GET and HEAD requests. serve splits the target into path
 * components and opens them one at a time below the root without following links. A link met on
 * the way is resolved with canonical paths, kept only if it stays within the root, and then walked
 * again. A directory is redirected to its slash form or answered with its index.html. Any other
 * miss falls back to the root's index.html. serve_file applies the conditional and Range headers
 * and hands the descriptor to open_files_, so answers for one file share a single descriptor.
 */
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

// The outcome of one open. `fd` owns the descriptor, and `st` is filled only when the open
// succeeded.
struct StaticFiles::Opened {
    enum Kind { missing, failed, link, file, directory };
    Kind kind = missing;
    boost::beast::file fd;
    struct stat st {};
};

namespace {

using Opened = StaticFiles::Opened;

// These errors make a path count as absent, so the request falls back or gets 404. Any other error
// becomes 500.
bool is_not_found(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::permission_denied ||
           ec == std::errc::not_a_directory || ec == std::errc::too_many_symbolic_link_levels ||
           ec == std::errc::filename_too_long;
}

bool is_not_found(int error) { return is_not_found(std::error_code(error, std::generic_category())); }

// Compares whole components, not characters. For example, /srv/web/a is within /srv/web, but
// /srv/webx/a is not, because "webx" differs from "web".
bool is_within(const fs::path& inner, const fs::path& outer) {
    auto it = inner.begin();
    for (const auto& part : outer) {
        if (it == inner.end() || *it != part) return false;
        ++it;
    }
    return true;
}

// Opens `name` in the directory `dir`; a FIFO or device is opened without
// blocking and then refused, as only regular files and directories are served.
Opened open_at(int dir, const char* name, int flags) {
    Opened out;
    const int fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        // When a failed no-follow open turns out to have met a link, the result is reported as
        // `link` so the caller can resolve it. Other errors are sorted by is_not_found, for
        // example ENOENT becomes missing and EIO becomes failed.
        if ((flags & O_NOFOLLOW) && (error == ELOOP || error == ENOTDIR) &&
            ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            out.kind = Opened::link;
        } else {
            out.kind = is_not_found(error) ? Opened::missing : Opened::failed;
        }
        return out;
    }
    // The descriptor is owned by out.fd at once, so it is closed on every way out, including when
    // fstat fails.
    out.fd.native_handle(fd);
    if (::fstat(fd, &out.st) != 0) {
        out.kind = Opened::failed;
    } else if (S_ISREG(out.st.st_mode)) {
        out.kind = Opened::file;
    } else if (S_ISDIR(out.st.st_mode)) {
        out.kind = Opened::directory;
    } else {
        // Sockets, FIFOs and devices count as missing, so they fall back rather than causing an
        // error.
        out.kind = Opened::missing;
    }
    return out;
}

// Walks the components one at a time from the web root without following
// any symbolic link below it, so that the walk cannot leave the root; a link
// on the way is reported for the caller to resolve.
Opened open_below(const fs::path& root, const std::vector<std::string>& components) {
    // An empty path opens the root itself. Links are followed here because no component is walked.
    if (components.empty()) return open_at(AT_FDCWD, root.c_str(), O_DIRECTORY);
    Opened dir;
    for (std::size_t i = 0; i < components.size(); ++i) {
        // The first by its whole path: links in the root's own path are the operator's choice.
        Opened next = i == 0 ? open_at(AT_FDCWD, (root / components[0]).c_str(), O_NOFOLLOW)
                             : open_at(dir.fd.native_handle(), components[i].c_str(), O_NOFOLLOW);
        // Only a directory can have components below it. A regular file in the middle, as in
        // "a.txt/b", gives a default (missing) result, while a link, a miss or a failure is passed
        // up unchanged.
        if (next.kind != Opened::directory && i + 1 < components.size()) {
            if (next.kind == Opened::file) return {};
            return next;
        }
        dir = std::move(next);
    }
    return dir;
}

StringResponse range_not_satisfiable(std::uint64_t size, std::string body) {
    auto res = make_response(bhttp::status::range_not_satisfiable, std::move(body), kPlainText);
    res.set(bhttp::field::content_range, fmt::format("bytes */{}", size));
    return res;
}

}  // namespace

// std::filesystem's `/` discards the left side when the right side is absolute, so an absolute web
// root stays as it is and a relative one becomes "./root". The fallback's content type is worked
// out once, here.
StaticFiles::StaticFiles(fs::path web_root)
    : base_(fs::path(".") / web_root),
      fallback_(base_ / "index.html"),
      fallback_type_(content_type_for(fallback_)) {}

// The components with every symbolic link resolved, when they stay within the
// root. Rare (only paths through links come here), so done the plain way.
bool StaticFiles::real_components(std::vector<std::string>& components) const {
    std::error_code ec;
    // canonical resolves every link and fails on a missing path. Returning false turns the lookup
    // into a miss.
    const fs::path root = fs::canonical(base_, ec);
    if (ec) return false;
    fs::path file = base_;
    for (const auto& c : components) file /= c;
    const fs::path real = fs::canonical(file, ec);
    if (ec || !is_within(real, root)) return false;
    components.clear();
    auto part = real.begin();
    // Skips as many leading parts as the root has. With root /srv/web and real path
    // /srv/web/img/a.png, the components become {"img", "a.png"}.
    for (auto r = root.begin(); r != root.end(); ++r) ++part;
    for (; part != real.end(); ++part) components.push_back(part->string());
    return true;
}

Response StaticFiles::serve(const RequestHeader& request) const {
    if (request.method() != bhttp::verb::get && request.method() != bhttp::verb::head) {
        auto res = make_response(bhttp::status::method_not_allowed);
        res.set(bhttp::field::allow, "GET,HEAD");
        return res;
    }
    const std::string_view target = request.target();
    const std::string_view path = target_path(target);
    auto components = web_path_components(path);
    if (!components) return serve_fallback(request);

    // Symbolic links are resolved before anything is served from them, so none can lead out of the web root.
    const auto lookup = [&] {
        Opened found = open_below(base_, *components);
        if (found.kind != Opened::link) return found;
        if (!real_components(*components)) return Opened{};
        found = open_below(base_, *components);
        // If the walk over the resolved components still meets a link, nothing is served from it.
        return found.kind == Opened::link ? Opened{} : std::move(found);
    };
    Opened found = lookup();
    if (found.kind == Opened::directory) {
        // The rest of the target, such as a query string, is kept. A target of "/docs?x=1" with
        // path "/docs" redirects to "/docs/?x=1".
        if (path.empty() || path.back() != '/') {
            auto res = make_response(bhttp::status::temporary_redirect);
            std::string location(path);
            location += '/';
            location += target.substr(path.size());
            res.set(bhttp::field::location, location);
            return res;
        }
        // If index.html is itself a directory or is missing, the second lookup is not a file, so
        // the request falls back.
        components->emplace_back("index.html");
        found = lookup();
    }
    if (found.kind == Opened::failed) return make_response(bhttp::status::internal_server_error);
    if (found.kind != Opened::file) return serve_fallback(request);
    // The content type comes from the last component, which after resolving links is the real
    // file's name.
    return serve_file(request, found, content_type_for(components->back()));
}

Response StaticFiles::serve_fallback(const RequestHeader& request) const {
    // The web root's own index.html, as it is, also when it is a link.
    Opened index = open_at(AT_FDCWD, fallback_.c_str(), 0);
    if (index.kind == Opened::failed) return make_response(bhttp::status::internal_server_error);
    if (index.kind != Opened::file) return make_response(bhttp::status::not_found);
    return serve_file(request, index, fallback_type_);
}

Response StaticFiles::serve_file(const RequestHeader& request, Opened& file, std::string_view content_type) const {
    const struct stat& st = file.st;
    // Dates are compared in whole seconds of st_mtime. Under If-Unmodified-Since, a date of 100
    // against an mtime of 101 gives 412.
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
        // A date at or after mtime gives 304 with the file headers and no body.
        if (since && *since >= st.st_mtime) {
            StringResponse res{bhttp::status::not_modified, 11};
            add_file_headers(res);
            return res;
        }
    }

    FileResponse res{bhttp::status::ok, 11};
    FileRangeBody::value_type body;
    body.length = size;
    if (auto it = request.find(bhttp::field::range); it != request.end()) {
        const auto range = parse_byte_range(it->value(), size);
        if (std::holds_alternative<SeveralRanges>(range)) {
            return range_not_satisfiable(size, "Cannot serve multipart range requests");
        }
        if (std::holds_alternative<BadRange>(range)) return range_not_satisfiable(size, {});
        // The range is inclusive: "bytes=0-99" gives offset 0 and length 100. Without a Range
        // header the whole file is sent from offset 0.
        const auto [first, last] = std::get<ByteRange>(range);
        res.result(bhttp::status::partial_content);
        res.set(bhttp::field::content_range, fmt::format("bytes {}-{}/{}", first, last, size));
        body.offset = first;
        body.length = last - first + 1;
    }
    // When a descriptor for the same device and inode is already held, share closes the one just
    // opened and returns the held one.
    body.file = open_files_.share(std::move(file.fd), st);
    res.set(bhttp::field::content_type, content_type);
    add_file_headers(res);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

}  // namespace app_lib::tolvane_gateway::http
