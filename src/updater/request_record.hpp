/*
 * Lets the generic JSON record layer read the page's update check request. Each Record
 * specialization pairs a type name with a tuple of field descriptors, each binding a JSON key to a
 * member pointer. The request's selectedDevices holds UpdateComponentState values, so both
 * specializations are needed to read one request.
 */
#pragma once
// How the page's check request is read, visible to whoever takes it from a
// page command's payload.
#include "src/json/record.hpp"
#include "src/updater/records.hpp"

namespace tolvane::json {

template <>
struct Record<app_lib::updater::UpdateComponentState> {
    static constexpr std::string_view name = "UpdateComponentState";
    // The key strings are the wire names and are separate from the member names, so changing a key
    // changes what the page must send, while renaming a member only needs its pointer updated
    // here.
    static constexpr auto fields = std::tuple{
        field("target", &app_lib::updater::UpdateComponentState::target),
        field("component", &app_lib::updater::UpdateComponentState::component),
        field("version", &app_lib::updater::UpdateComponentState::version),
        field("boardModel", &app_lib::updater::UpdateComponentState::boardModel),
        field("bootloaderVersion", &app_lib::updater::UpdateComponentState::bootloaderVersion),
        defaulted_field("capabilities", &app_lib::updater::UpdateComponentState::capabilities),
    };
};

template <>
struct Record<app_lib::updater::UpdateCheckRequest> {
    static constexpr std::string_view name = "UpdateCheckRequest";
    // runtimeMode, selectedDevices and capabilityFlags use defaulted_field, and the other keys use
    // field.
    static constexpr auto fields = std::tuple{
        field("appVersion", &app_lib::updater::UpdateCheckRequest::appVersion),
        field("platform", &app_lib::updater::UpdateCheckRequest::platform),
        field("arch", &app_lib::updater::UpdateCheckRequest::arch),
        defaulted_field("runtimeMode", &app_lib::updater::UpdateCheckRequest::runtimeMode),
        field("channel", &app_lib::updater::UpdateCheckRequest::channel),
        field("clientId", &app_lib::updater::UpdateCheckRequest::clientId),
        field("fleetId", &app_lib::updater::UpdateCheckRequest::fleetId),
        defaulted_field("selectedDevices", &app_lib::updater::UpdateCheckRequest::selectedDevices),
        defaulted_field("capabilityFlags", &app_lib::updater::UpdateCheckRequest::capabilityFlags),
    };
};

}  // namespace tolvane::json
