#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "src/tolvane_gateway/http/http_types.hpp"
#include "src/tolvane_gateway/http/static_files.hpp"

namespace app_lib::tolvane_gateway::http {

using Handler = std::function<boost::asio::awaitable<Response>(Request)>;

// One API route: exactly one method on one exact path.
struct Route {
    bhttp::verb method;
    std::string path;     // full path, "/api/v1/..."
    bool reads_body = false;  // a JSON body is read (up to the body limit) before the handler runs
    Handler handler;
    // With reads_body: a request that announces no body needs no JSON type
    // and reaches the handler with an empty body.
    bool body_optional = false;
    // With body_optional: a body that is not typed JSON is left unread, as by
    // a route without a body, and the handler gets an empty one.
    bool untyped_body_ignored = false;
    // A whole request keeps its connection's place until its answer is taken:
    // no newcomer takes it (see HttpServer).
    bool keeps_place = false;
};

// What to do with a request once its header is in.
struct Dispatch {
    std::optional<StringResponse> answer;  // answered from the header alone; the body is not read
    const Route* route = nullptr;          // else the API route to run; neither: a web-root file
    bool read_body = false;                // the route's body is read before it runs
};

inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

// API routes matched by exact path, every other path from the web root.
class Router {
public:
    Router(std::vector<Route> routes, std::filesystem::path web_root);

    Dispatch dispatch(const RequestHeader& header) const;
    Response serve_file(const RequestHeader& header) const { return files_.serve(header); }

private:
    std::vector<Route> routes_;
    StaticFiles files_;
};

}  // namespace app_lib::tolvane_gateway::http
