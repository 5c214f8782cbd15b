#pragma once
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

namespace app_lib::tolvane_gateway::http {

// A body that sends `length` bytes of an open file starting at `offset`,
// read in chunks of 64 KiB (Beast's file body always sends the whole file).
struct FileRangeBody {
    struct value_type {
        boost::beast::file file;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    static std::uint64_t size(const value_type& body) { return body.length; }

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;
        static constexpr std::size_t kChunk = 65536;

        template <bool isRequest, class Fields>
        writer(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(boost::beast::error_code& ec) {
            remain_ = body_.length;
            if (remain_ == 0) {
                ec = {};
                return;
            }
            buf_ = std::make_unique<char[]>(kChunk);
            body_.file.seek(body_.offset, ec);
        }

        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
            if (remain_ == 0) {
                ec = {};
                return boost::none;
            }
            const auto want = static_cast<std::size_t>(remain_ < kChunk ? remain_ : kChunk);
            const std::size_t got = body_.file.read(buf_.get(), want, ec);
            if (ec) return boost::none;
            if (got == 0) {
                // The file shrank under us: the promised length cannot be met.
                ec = boost::beast::errc::make_error_code(boost::beast::errc::io_error);
                return boost::none;
            }
            remain_ -= got;
            return {{const_buffers_type(buf_.get(), got), remain_ > 0}};
        }

    private:
        value_type& body_;
        std::uint64_t remain_ = 0;
        std::unique_ptr<char[]> buf_;
    };
};

}  // namespace app_lib::tolvane_gateway::http
