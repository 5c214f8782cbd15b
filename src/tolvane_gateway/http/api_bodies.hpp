/*
 * Declares the typed bodies of the select-device and feature-detail routes and registers them,
 * along with GatewayConfig, with the JSON record reader. Each Record specialisation gives the name
 * that shape errors quote, such as "expected struct SelectDeviceRequest". It also gives the member
 * list, whose order is the element order of an array-form body.
 */
#pragma once
// Request bodies of the API routes and how the typed reader sees them.
#include <string>
#include <string_view>
#include <tuple>

#include "src/json/record.hpp"
#include "src/tolvane_gateway/gateway_config.hpp"

namespace app_lib::tolvane_gateway::http {

struct SelectDeviceRequest {
    std::string deviceId;
};

struct FeatureDetailRequest {
    std::string featureName;
};

}  // namespace app_lib::tolvane_gateway::http

template <>
struct tolvane::json::Record<app_lib::tolvane_gateway::http::SelectDeviceRequest> {
    using T = app_lib::tolvane_gateway::http::SelectDeviceRequest;
    static constexpr std::string_view name = "SelectDeviceRequest";
    static constexpr auto fields = std::tuple{field("deviceId", &T::deviceId)};
};

template <>
struct tolvane::json::Record<app_lib::tolvane_gateway::http::FeatureDetailRequest> {
    using T = app_lib::tolvane_gateway::http::FeatureDetailRequest;
    static constexpr std::string_view name = "FeatureDetailRequest";
    static constexpr auto fields = std::tuple{field("featureName", &T::featureName)};
};

template <>
struct tolvane::json::Record<app_lib::tolvane_gateway::GatewayConfig> {
    using T = app_lib::tolvane_gateway::GatewayConfig;
    static constexpr std::string_view name = "GatewayConfig";
    // The array form [true,5175,"/root"] reads allowLan, port and webRoot in this order. A shorter
    // array is refused as an invalid length.
    static constexpr auto fields = std::tuple{
        field("allowLan", &T::allowLan),
        field("port", &T::port),
        field("webRoot", &T::webRoot),
    };
};
