/*
 * Checks the static file serving end to end through a test server whose Router has no routes, so
 * every request falls to the web root. The fixture builds a fresh tree per test: plain files, a
 * directory without an index, files one level above the web root, symbolic links that stay inside
 * or lead out, and a FIFO. The main test is a table of rows, each sent on its own exchange and
 * checked for status, body and the listed headers. The other tests cover a fallback removed while
 * running, a file rewritten on disk, and several requests on one kept-alive connection.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "src/tolvane_gateway/http/http_date.hpp"
#include "src/tolvane_gateway/http/router.hpp"
#include "src/tolvane_gateway/testing/http_test_client.hpp"
#include "src/tolvane_gateway/testing/test_server.hpp"

namespace app_lib::tolvane_gateway::http {
namespace {

namespace fs = std::filesystem;
using testing::get_request;
using testing::http_exchange;

// Parent directories are made first so nested paths such as assets/index.html can be written; the
// stream is a temporary, so it is flushed and closed at the end of the statement.
void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Counts upward with commas until at least 200000 bytes; the text differs at each offset, so a
// range from the middle proves the right bytes came back, and every call yields the same text.
std::string big_content() {
    std::string s;
    for (int i = 0; s.size() < 200000; ++i) s += std::to_string(i) + ",";
    return s;
}

class StaticFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs and each test in a tree of their own;
        // remove_all clears what an earlier aborted run left behind.
        dir_ = fs::temp_directory_path() / ("tolvane_static_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        root_ = dir_ / "web";
        write_file(root_ / "index.html", "<html>index</html>");
        write_file(root_ / "app.js", "console.log(1)");
        write_file(root_ / "style.CSS", "body{}");
        write_file(root_ / "font.woff2", "w2");
        write_file(root_ / "data.unknownext", "data");
        write_file(root_ / "assets" / "index.html", "<html>assets</html>");
        write_file(root_ / "assets" / "logo.svg", "<svg/>");
        write_file(root_ / "space name.txt", "spaced");
        write_file(root_ / "big.bin", big_content());
        fs::create_directories(root_ / "noindex");
        // These sit in dir_, one level above root_, as targets that must never be served.
        write_file(dir_ / "secret.txt", "SECRET");
        write_file(dir_ / "outside" / "index.html", "OUTSIDE");
        // escape.txt and outdir are absolute links leading out of the web root; inner-link.js and
        // assets-link are relative links that stay in; absolute-link.svg is absolute but stays in;
        // up-link.txt is relative, and from root_/assets "../../secret.txt" resolves to
        // dir_/secret.txt, outside.
        fs::create_symlink(dir_ / "secret.txt", root_ / "escape.txt");
        fs::create_symlink(dir_ / "outside", root_ / "outdir");
        fs::create_symlink("app.js", root_ / "inner-link.js");
        fs::create_symlink("assets", root_ / "assets-link");
        fs::create_symlink(root_ / "assets" / "logo.svg", root_ / "assets" / "absolute-link.svg");
        fs::create_symlink("../../secret.txt", root_ / "assets" / "up-link.txt");
        ::mkfifo((root_ / "pipe.js").c_str(), 0600);
        // With no routes, requests like /api/v1/nothing also reach the static files and get the
        // fallback or 405.
        server_ = std::make_unique<testing::TestServer>(std::make_shared<Router>(std::vector<Route>{}, root_));
    }
    // The server is stopped before the tree it serves is deleted.
    void TearDown() override {
        server_.reset();
        fs::remove_all(dir_);
    }

    fs::path dir_, root_;
    std::unique_ptr<testing::TestServer> server_;
};

// headers holds raw header lines, each ending in CRLF, added to the request; every expected header
// must match exactly.
struct Row {
    const char* name;
    std::string method;
    std::string target;
    std::string headers;
    unsigned status;
    std::optional<std::string> body;  // nothing: not checked
    std::map<std::string, std::string> expect_headers;
};

TEST_F(StaticFilesTest, AnswersEveryKindOfRequest) {
    const std::string index = "<html>index</html>";
    const std::string big = big_content();
    const auto mtime = fs::last_write_time(root_ / "app.js");
    // The stat mtime is what Last-Modified is built from; earlier and later sit one hour either
    // side, so If-Modified-Since later gives 304 and If-Unmodified-Since earlier gives 412.
    struct stat st {};
    ::stat((root_ / "app.js").c_str(), &st);
    const std::string modified = format_http_date(st.st_mtime);
    const std::string earlier = format_http_date(st.st_mtime - 3600);
    const std::string later = format_http_date(st.st_mtime + 3600);
    (void)mtime;

    // app.js is the 14 bytes "console.log(1)", indices 0 to 13: bytes=2-5 is "nsol"; 10- runs to
    // the end, "g(1)"; -3 is the last three, 11-13; 12-99 is clipped to 12-13, "1)"; 14-20 starts
    // at the size and is refused with 416. A path naming no file, also one that tries to leave the
    // root, answers index.html with 200, not 404.
    const std::vector<Row> rows = {
        {"root is index", "GET", "/", "", 200, index, {{"Content-Type", "text/html"}, {"Accept-Ranges", "bytes"}}},
        {"file with type", "GET", "/app.js", "", 200, "console.log(1)",
         {{"Content-Type", "text/javascript"}, {"Content-Length", "14"}, {"Last-Modified", modified}}},
        {"extension case", "GET", "/style.CSS", "", 200, "body{}", {{"Content-Type", "text/css"}}},
        {"woff2", "GET", "/font.woff2", "", 200, "w2", {{"Content-Type", "font/woff2"}}},
        {"svg in dir", "GET", "/assets/logo.svg", "", 200, "<svg/>", {{"Content-Type", "image/svg+xml"}}},
        {"unknown type", "GET", "/data.unknownext", "", 200, "data", {{"Content-Type", "application/octet-stream"}}},
        {"encoded space", "GET", "/space%20name.txt", "", 200, "spaced", {{"Content-Type", "text/plain"}}},
        {"query ignored", "GET", "/app.js?v=3", "", 200, "console.log(1)", {}},
        {"big file whole", "GET", "/big.bin", "", 200, big, {}},
        {"dir with slash", "GET", "/assets/", "", 200, "<html>assets</html>", {{"Content-Type", "text/html"}}},
        {"dir redirect", "GET", "/assets", "", 307, "", {{"Location", "/assets/"}}},
        {"dir redirect keeps query", "GET", "/assets?x=1&y=2", "", 307, "", {{"Location", "/assets/?x=1&y=2"}}},
        {"dir without index", "GET", "/noindex/", "", 200, index, {}},
        {"missing file", "GET", "/settings/appearance", "", 200, index, {{"Content-Type", "text/html"}}},
        {"file as dir", "GET", "/app.js/more", "", 200, index, {}},
        {"api prefix alone", "GET", "/api/v1", "", 200, index, {}},
        {"api unknown", "GET", "/api/v1/nothing", "", 200, index, {}},
        {"dot dot", "GET", "/../secret.txt", "", 200, index, {}},
        {"encoded dot dot", "GET", "/%2e%2e/secret.txt", "", 200, index, {}},
        {"encoded slash dot dot", "GET", "/assets%2f..%2f..%2fsecret.txt", "", 200, index, {}},
        {"inner dot dot", "GET", "/assets/../../secret.txt", "", 200, index, {}},
        {"absolute component", "GET", "//etc/passwd", "", 200, index, {}},
        {"encoded absolute", "GET", "/%2fetc%2fpasswd", "", 200, index, {}},
        {"encoded nul", "GET", "/app.js%00.html", "", 200, index, {}},
        {"not utf8", "GET", "/%ff%fe.js", "", 200, index, {}},
        {"symlink file out", "GET", "/escape.txt", "", 200, index, {}},
        {"symlink dir out", "GET", "/outdir/index.html", "", 200, index, {}},
        {"symlink dir out slash", "GET", "/outdir/", "", 200, index, {}},
        {"symlink inside", "GET", "/inner-link.js", "", 200, "console.log(1)", {}},
        {"symlink dir inside", "GET", "/assets-link/logo.svg", "", 200, "<svg/>", {{"Content-Type", "image/svg+xml"}}},
        {"symlink dir inside redirect", "GET", "/assets-link", "", 307, "", {{"Location", "/assets-link/"}}},
        {"symlink dir inside index", "GET", "/assets-link/", "", 200, "<html>assets</html>", {}},
        {"absolute symlink inside", "GET", "/assets/absolute-link.svg", "", 200, "<svg/>", {}},
        {"relative symlink up and out", "GET", "/assets/up-link.txt", "", 200, index, {}},
        {"fifo is not served", "GET", "/pipe.js", "", 200, index, {}},
        {"dot component", "GET", "/./assets/./logo.svg", "", 200, "<svg/>", {}},
        {"head has no body", "HEAD", "/app.js", "", 200, "", {{"Content-Length", "14"}, {"Content-Type", "text/javascript"}}},
        {"post refused", "POST", "/app.js", "", 405, "", {{"Allow", "GET,HEAD"}}},
        {"delete on api-like path", "DELETE", "/api/v1/nothing", "", 405, "", {{"Allow", "GET,HEAD"}}},
        {"one range", "GET", "/app.js", "Range: bytes=2-5\r\n", 206, "nsol",
         {{"Content-Range", "bytes 2-5/14"}, {"Content-Length", "4"}}},
        {"open range", "GET", "/app.js", "Range: bytes=10-\r\n", 206, "g(1)", {{"Content-Range", "bytes 10-13/14"}}},
        {"suffix range", "GET", "/app.js", "Range: bytes=-3\r\n", 206, "(1)", {{"Content-Range", "bytes 11-13/14"}}},
        {"range past end clipped", "GET", "/app.js", "Range: bytes=12-99\r\n", 206, "1)", {{"Content-Range", "bytes 12-13/14"}}},
        {"range in big file", "GET", "/big.bin", "Range: bytes=100000-100009\r\n", 206, big.substr(100000, 10), {}},
        {"several ranges", "GET", "/app.js", "Range: bytes=0-1,4-5\r\n", 416, "Cannot serve multipart range requests",
         {{"Content-Range", "bytes */14"}}},
        {"range beyond size", "GET", "/app.js", "Range: bytes=14-20\r\n", 416, "", {{"Content-Range", "bytes */14"}}},
        {"range garbage", "GET", "/app.js", "Range: pages=1-2\r\n", 416, "", {{"Content-Range", "bytes */14"}}},
        {"range reversed", "GET", "/app.js", "Range: bytes=5-2\r\n", 416, "", {}},
        {"range on fallback", "GET", "/nope", "Range: bytes=0-5\r\n", 206, index.substr(0, 6), {}},
        {"not modified same", "GET", "/app.js", "If-Modified-Since: " + modified + "\r\n", 304, "", {}},
        {"not modified later", "GET", "/app.js", "If-Modified-Since: " + later + "\r\n", 304, "", {}},
        {"modified since earlier", "GET", "/app.js", "If-Modified-Since: " + earlier + "\r\n", 200, "console.log(1)", {}},
        {"bad date ignored", "GET", "/app.js", "If-Modified-Since: yesterday\r\n", 200, "console.log(1)", {}},
        {"unmodified since earlier", "GET", "/app.js", "If-Unmodified-Since: " + earlier + "\r\n", 412, "", {}},
        {"unmodified since same", "GET", "/app.js", "If-Unmodified-Since: " + modified + "\r\n", 200, "console.log(1)", {}},
    };
    // Each row opens its own exchange; SCOPED_TRACE puts the row's name on every failure inside
    // the loop.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The HEAD flag tells the client that the answer has no body even though it carries
        // Content-Length 14.
        const bool head = row.method == "HEAD";
        const auto res = http_exchange(server_->port(), get_request(row.target, row.headers, row.method), head);
        ASSERT_TRUE(res.has_value());
        EXPECT_EQ(res->result_int(), row.status);
        // Only a row without a body skips the check; an empty string is checked as an empty body.
        if (row.body) {
            EXPECT_EQ(res->body(), *row.body);
        }
        // A header absent from the response reads as empty text and so fails its check.
        for (const auto& [name, value] : row.expect_headers) EXPECT_EQ((*res)[name], value) << name;
    }
}

// index.html is removed after the server started, so this shows the fallback is looked for at each
// request: without it a missing path is 404 with an empty body, while existing files still answer
// 200.
TEST_F(StaticFilesTest, MissingFallbackAtRequestTimeIs404) {
    fs::remove(root_ / "index.html");
    const auto missing = http_exchange(server_->port(), get_request("/nothing-here"));
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->result_int(), 404);
    EXPECT_EQ(missing->body(), "");
    const auto present = http_exchange(server_->port(), get_request("/app.js"));
    ASSERT_TRUE(present.has_value());
    EXPECT_EQ(present->result_int(), 200);
}

// The file is rewritten after the server started; the new text must come back on the next request,
// so no content is kept between requests.
TEST_F(StaticFilesTest, FilesReplacedOnDiskAreServedAtOnce) {
    write_file(root_ / "app.js", "changed");
    const auto res = http_exchange(server_->port(), get_request("/app.js"));
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->body(), "changed");
}

// Each response is read in full before the next request goes out on the same connection; /missing
// answers 200 through the fallback.
TEST_F(StaticFilesTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    testing::TestConnection c(server_->port());
    for (const char* target : {"/app.js", "/assets/logo.svg", "/missing"}) {
        ASSERT_TRUE(c.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        const auto res = c.read_response();
        ASSERT_TRUE(res.has_value()) << target;
        EXPECT_EQ(res->result_int(), 200);
    }
}

}  // namespace
}  // namespace app_lib::tolvane_gateway::http
