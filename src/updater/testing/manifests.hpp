#pragma once
// Test-only: releases, artifacts and signed envelopes for the local update
// server.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/updater/records.hpp"
#include "src/updater/testing/update_server.hpp"

namespace app_lib::updater::testing {

// A check from "linux"/"x86_64" on "stable" for client "client 1" of "fleet".
inline UpdateCheckRequest check_request(std::string app_version, std::vector<UpdateComponentState> devices = {}) {
    UpdateCheckRequest r;
    r.appVersion = std::move(app_version);
    r.platform = "linux";
    r.arch = "x86_64";
    r.channel = "stable";
    r.clientId = "client 1";
    r.fleetId = "fleet";
    r.selectedDevices = std::move(devices);
    return r;
}

// A full package of `body`, signed, fetched from `url`.
inline UpdateArtifactInfo artifact(std::string id, std::string file_name, const std::string& body,
                                   std::optional<std::string> url) {
    UpdateArtifactInfo a;
    a.id = std::move(id);
    a.fileName = std::move(file_name);
    a.size = body.size();
    a.sha256 = sha256_hex(body);
    a.signature = "pkg-sig";
    a.downloadUrl = std::move(url);
    a.packageType = "full";
    a.patchAlgorithm = "none";
    a.minUpdaterVersion = "0.1.0";
    return a;
}

// A compatible release 2.0.0 of the drone's "fc" component.
inline ServerReleaseInfo release(std::string id, std::optional<UpdateArtifactInfo> a) {
    ServerReleaseInfo r;
    r.releaseId = std::move(id);
    r.target = "drone";
    r.component = "fc";
    r.version = "2.0.0";
    r.channel = "stable";
    r.severity = "minor";
    r.notes = "notes";
    r.rolloutReason = "all";
    r.compatibility = {"compatible", "ok"};
    r.artifact = std::move(a);
    r.prechecks = {"battery"};
    return r;
}

inline std::string envelope_text(const ServerManifest& m, const std::string& signature) {
    return R"({"manifest":)" + canonical_manifest_bytes(m) + R"(,"signature":")" + signature + "\"}";
}

// The envelope the server sends, signed with the keyed scheme under `key`.
inline std::string hmac_envelope_text(const ServerManifest& m, const std::string& key) {
    return envelope_text(m, hmac_signature(canonical_manifest_bytes(m), key));
}

}  // namespace app_lib::updater::testing
