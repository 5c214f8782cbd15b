#include "src/updater/http_get.hpp"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "src/updater/os_error.hpp"

namespace app_lib::updater {

namespace {

struct CurlFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(char* s) const { curl_free(s); }
};

// Where the body goes; false stops the transfer.
using Sink = std::function<bool(std::string_view chunk)>;

struct Transfer {
    Sink sink;
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    bool oversized = false;
    bool sink_failed = false;
    CURL* handle = nullptr;
    // The final reply's header is in and its body is being read.
    bool in_body = false;
};

// The blank line that ends a reply's header: a body that fails from here on
// is a read failure of an answered request. Redirects and interim replies
// have their own header, after which the next one follows.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
        t.in_body = status >= 200 && status < 300;
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (n > t.max_bytes - t.received) {
        t.oversized = true;
        return 0;
    }
    t.received += n;
    if (!t.sink(std::string_view(data, n))) {
        t.sink_failed = true;
        return 0;
    }
    return n;
}

// The address a status failure names: without its query, which carries the
// operator's device list, its fragment and any credentials.
std::string shown_url(const char* url) {
    std::unique_ptr<CURLU, CurlFree> u(curl_url());
    char* shown = nullptr;
    if (!u || url == nullptr || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK) {
        return "the update server";
    }
    for (const CURLUPart part : {CURLUPART_QUERY, CURLUPART_FRAGMENT, CURLUPART_USER, CURLUPART_PASSWORD}) {
        curl_url_set(u.get(), part, nullptr, 0);
    }
    if (curl_url_get(u.get(), CURLUPART_URL, &shown, 0) != CURLUE_OK) {
        return "the update server";
    }
    std::unique_ptr<char, CurlFree> owned(shown);
    return shown;
}

// Why a body that had begun did not arrive whole.
std::string body_failure_text(CURL* c, CURLcode code) {
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return os_error_text(ETIMEDOUT);
    }
    if (code == CURLE_PARTIAL_FILE) {
        curl_off_t received = 0;
        curl_off_t expected = 0;
        curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &received);
        curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        // A chunked reply declares no length.
        if (expected < 0) {
            return fmt::format("the connection closed after {} body bytes", received);
        }
        return fmt::format("the connection closed after {} of {} body bytes", received, expected);
    }
    long os_errno = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    if (os_errno != 0) {
        return os_error_text(static_cast<int>(os_errno));
    }
    return curl_easy_strerror(code);
}

std::string duration_text(std::chrono::milliseconds d) {
    return d.count() % 1000 == 0 ? fmt::format("{} s", d.count() / 1000) : fmt::format("{} ms", d.count());
}

// Which of the limits ended a request that had no answer yet.
std::string timeout_text(CURL* c, const TransferLimits& limits) {
    curl_off_t total_us = 0;
    curl_off_t connected_us = 0;
    curl_easy_getinfo(c, CURLINFO_TOTAL_TIME_T, &total_us);
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected_us);
    const auto total = limits.total_timeout;
    const auto total_text = [&] { return "no complete answer within " + duration_text(total); };
    // libcurl's own clock can read a little short of the limit it acted on.
    constexpr auto clock_slack = std::chrono::milliseconds{100};
    if (total.count() > 0 && std::chrono::microseconds(total_us) + clock_slack >= total) {
        return total_text();
    }
    if (connected_us == 0) {
        return "no connection within " + duration_text(limits.connect_timeout);
    }
    // Once connected, only the overall limit or the stall limit can end a request.
    if (total.count() > 0 && limits.stall_bytes_per_second == 0) {
        return total_text();
    }
    return fmt::format("transfer stalled below {} bytes/s for {}", limits.stall_bytes_per_second,
                       duration_text(limits.stall_window));
}

std::string oversized_text(std::uint64_t max_bytes) {
    return fmt::format("response body is larger than {} bytes", max_bytes);
}

tolvane::Status<GetFailure> get(const std::string& url, Transfer& t, const TransferLimits& limits) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlFree> h(curl_easy_init());
    if (!h) {
        return tolvane::err(GetFailure{GetFailure::Kind::network, curl_easy_strerror(CURLE_FAILED_INIT)});
    }
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Plain HTTP only, redirects included: nothing moves the request to
    // another scheme.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.stall_bytes_per_second);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_window.count()));
    // A declared length over the limit fails before any body is taken.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::uint64_t>(
                                                        t.max_bytes, static_cast<std::uint64_t>(INT64_MAX))));
    // Error statuses end the transfer before their body reaches the sink.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    t.handle = c;
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);

    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) {
        return tolvane::Unit{};
    }
    if (t.oversized || code == CURLE_FILESIZE_EXCEEDED) {
        return tolvane::err(GetFailure{GetFailure::Kind::oversized, oversized_text(t.max_bytes)});
    }
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        char* effective = nullptr;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
        return tolvane::err(
            GetFailure{GetFailure::Kind::network, fmt::format("{}: status code {}", shown_url(effective), status)});
    }
    if (t.in_body && !t.sink_failed) {
        return tolvane::err(GetFailure{GetFailure::Kind::body, body_failure_text(c, code)});
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return tolvane::err(GetFailure{GetFailure::Kind::network, timeout_text(c, limits)});
    }
    return tolvane::err(GetFailure{GetFailure::Kind::network, curl_easy_strerror(code)});
}

}  // namespace

tolvane::Result<std::string, GetFailure> get_text(const std::string& url, std::uint64_t max_bytes,
                                                  const TransferLimits& limits) {
    std::string body;
    Transfer t{[&](std::string_view chunk) {
                   body.append(chunk);
                   return true;
               },
               max_bytes};
    if (auto done = get(url, t, limits); !done) {
        return tolvane::err(std::move(done.error()));
    }
    return body;
}

tolvane::Status<GetFailure> get_to_file(const std::string& url, int fd, std::uint64_t max_bytes,
                                        const TransferLimits& limits) {
    int write_error = 0;
    Transfer t{[&](std::string_view chunk) {
                   while (!chunk.empty()) {
                       const ssize_t n = ::write(fd, chunk.data(), chunk.size());
                       if (n < 0) {
                           if (errno == EINTR) {
                               continue;
                           }
                           write_error = errno;
                           return false;
                       }
                       chunk.remove_prefix(static_cast<std::size_t>(n));
                   }
                   return true;
               },
               max_bytes};
    auto done = get(url, t, limits);
    if (!done && t.sink_failed) {
        return tolvane::err(GetFailure{GetFailure::Kind::local, os_error_text(write_error)});
    }
    return done;
}

}  // namespace app_lib::updater
