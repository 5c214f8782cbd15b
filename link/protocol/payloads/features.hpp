/*
 * Defines SystemService payloads for listing, reading, starting and stopping features: requests
 * take odd message types 1, 3, 5 and 7, and the matching responses take 2, 4, 6 and 8. Start and
 * stop responses are one template with different types, while each request has its own struct.
 * Every record exposes its members through fields() for the codec.
 */
#pragma once
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "link/protocol/payloads/wire_codec.hpp"

namespace corvex {

struct FeatureListRequest {
    static constexpr MessageFamily family = MessageFamily::SystemService;
    static constexpr uint16_t message_type = 1;

    // The list request carries nothing but this one byte.
    uint8_t reserved = 0;

    static constexpr auto fields() { return std::tuple{&FeatureListRequest::reserved}; }
};

struct FeatureListResponse {
    static constexpr MessageFamily family = MessageFamily::SystemService;
    static constexpr uint16_t message_type = 2;

    bool success = false;
    std::string message;
    std::vector<std::string> feature_names;

    static constexpr auto fields() {
        return std::tuple{&FeatureListResponse::success, &FeatureListResponse::message,
                          &FeatureListResponse::feature_names};
    }
};

struct FeatureGetRequest {
    static constexpr MessageFamily family = MessageFamily::SystemService;
    static constexpr uint16_t message_type = 3;

    std::string feature_name;

    static constexpr auto fields() { return std::tuple{&FeatureGetRequest::feature_name}; }
};

struct FeatureGetResponse {
    static constexpr MessageFamily family = MessageFamily::SystemService;
    static constexpr uint16_t message_type = 4;

    bool success = false;
    std::string message;
    std::string feature_name;
    std::string extra_text;
    std::string group;
    bool running = false;
    std::string description;
    bool auto_start = false;
    std::vector<std::string> depends_on;
    std::vector<std::string> start_preview_units;
    std::vector<std::string> start_preview_commands;

    static constexpr auto fields() {
        using R = FeatureGetResponse;
        // Eleven members, with three string lists at the end.
        return std::tuple{&R::success,     &R::message,    &R::feature_name,        &R::extra_text,
                          &R::group,       &R::running,    &R::description,         &R::auto_start,
                          &R::depends_on,  &R::start_preview_units, &R::start_preview_commands};
    }
};

struct FeatureStartRequest {
    static constexpr MessageFamily family = MessageFamily::SystemService;
    static constexpr uint16_t message_type = 5;

    std::string feature_name;
    std::vector<std::string> string_list;
    bool first_flag = false;
    bool second_flag = false;

    static constexpr auto fields() {
        return std::tuple{&FeatureStartRequest::feature_name, &FeatureStartRequest::string_list,
                          &FeatureStartRequest::first_flag, &FeatureStartRequest::second_flag};
    }
};

// Start and stop answers share one shape; the message type tells them apart.
template <uint16_t Type>
struct FeatureActionResponse {
    static constexpr MessageFamily family = MessageFamily::SystemService;
    static constexpr uint16_t message_type = Type;

    bool success = false;
    std::string first_text;
    std::string second_text;

    // Both instantiations have the same layout, so only message_type separates a start answer from
    // a stop answer.
    static constexpr auto fields() {
        return std::tuple{&FeatureActionResponse::success, &FeatureActionResponse::first_text,
                          &FeatureActionResponse::second_text};
    }
};

using FeatureStartResponse = FeatureActionResponse<6>;
using FeatureStopResponse = FeatureActionResponse<8>;

struct FeatureStopRequest {
    static constexpr MessageFamily family = MessageFamily::SystemService;
    static constexpr uint16_t message_type = 7;

    std::string feature_name;
    bool first_flag = false;

    // Unlike the start request, it has no string list and only one flag.
    static constexpr auto fields() {
        return std::tuple{&FeatureStopRequest::feature_name, &FeatureStopRequest::first_flag};
    }
};

}  // namespace corvex
