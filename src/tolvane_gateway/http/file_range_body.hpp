#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <span>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include "src/tolvane_gateway/http/shared_files.hpp"

namespace app_lib::tolvane_gateway::http {

// A body that sends `length` bytes of a shared open file starting at `offset`,
// read in chunks into `buffer` (Beast's file body always sends the whole
// file). A file that fits the buffer goes out in one write with the header.
struct FileRangeBody {
    struct value_type {
        SharedFile file;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        // Lent by the connection that sends the body: allocating and freeing
        // a large buffer per answer costs more than the rest of it.
        std::span<char> buffer;
    };

    static std::uint64_t size(const value_type& body) { return body.length; }

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(boost::beast::error_code& ec) {
            ec = {};
            at_ = body_.offset;
            remain_ = body_.length;
            if (remain_ > 0 && body_.buffer.empty()) ec = boost::beast::errc::make_error_code(boost::beast::errc::no_buffer_space);
        }

        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
            ec = {};
            if (remain_ == 0) return boost::none;
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remain_, body_.buffer.size()));
            ssize_t got = 0;
            do {
                got = ::pread(body_.file->native_handle(), body_.buffer.data(), want, static_cast<off_t>(at_));
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                ec = boost::system::error_code(errno, boost::system::generic_category());
                return boost::none;
            }
            if (got == 0) {
                // The file shrank under us: the promised length cannot be met.
                ec = boost::beast::errc::make_error_code(boost::beast::errc::io_error);
                return boost::none;
            }
            at_ += static_cast<std::uint64_t>(got);
            remain_ -= static_cast<std::uint64_t>(got);
            return {{const_buffers_type(body_.buffer.data(), static_cast<std::size_t>(got)), remain_ > 0}};
        }

    private:
        value_type& body_;
        std::uint64_t at_ = 0;
        std::uint64_t remain_ = 0;
    };
};

}  // namespace app_lib::tolvane_gateway::http
