#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

namespace app_lib::tolvane_gateway::http {

// A body made of a text shared by many answers, sent from where it is kept
// (a large answer copied or allocated per request costs more than serving
// it), with short texts of the answer's own put in at one place and at its end.
struct SplicedTextBody {
    struct value_type {
        std::shared_ptr<const std::string> text;
        std::size_t at = 0;  // where `insert` goes; at most text->size()
        std::string insert;
        std::string tail;  // after the text
    };

    static std::uint64_t size(const value_type& body) {
        return body.text->size() + body.insert.size() + body.tail.size();
    }

    class writer {
    public:
        using const_buffers_type = std::array<boost::asio::const_buffer, 4>;

        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

        void init(boost::beast::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
            ec = {};
            if (sent_) return boost::none;
            sent_ = true;
            const std::string& text = *body_.text;
            return {{const_buffers_type{boost::asio::buffer(text.data(), body_.at), boost::asio::buffer(body_.insert),
                                        boost::asio::buffer(text.data() + body_.at, text.size() - body_.at),
                                        boost::asio::buffer(body_.tail)},
                     false}};
        }

    private:
        const value_type& body_;
        bool sent_ = false;
    };
};

}  // namespace app_lib::tolvane_gateway::http
