/*
 * Holds a fixed set of simulated features and turns list, get, start and stop requests into
 * protocol responses. Every lookup goes through find by name; start refuses unless each listed
 * dependency exists in the catalogue and is running, while stop clears the running flag without
 * looking at other features. The owner serialises calls.
 */
#include "tools/sim_vehicle/feature_catalogue.hpp"

#include <algorithm>

namespace sim {

namespace {

// Start and stop responses share the success, first_text and second_text fields, so one template
// fills either: the feature name first, then the status or the reason for refusal.
template <typename Response>
Response action_response(bool success, const std::string& first, const std::string& second) {
    Response response;
    response.success = success;
    response.first_text = first;
    response.second_text = second;
    return response;
}

}  // namespace

// Fields are name, group, description, auto_start, running and dependencies: the camera runs from
// construction, and mapping cannot start until lidar does.
FeatureCatalogue::FeatureCatalogue()
    : features_{
          {"camera", "sensors", "Forward camera stream", true, true, {}},
          {"lidar", "sensors", "Rotating range scanner", false, false, {}},
          {"mapping", "autonomy", "Builds a point-cloud map from the range scanner", false, false, {"lidar"}},
      } {}

const Feature* FeatureCatalogue::find(const std::string& name) const {
    auto it =
        std::find_if(features_.begin(), features_.end(), [&](const Feature& f) { return f.name == name; });
    // The pointer points into features_, which nothing here resizes after construction, so it
    // stays valid for the catalogue's life.
    return it == features_.end() ? nullptr : &*it;
}

Feature* FeatureCatalogue::find(const std::string& name) {
    // Shares the const lookup; casting the result back is sound because this overload only runs on
    // a non-const catalogue.
    return const_cast<Feature*>(static_cast<const FeatureCatalogue*>(this)->find(name));
}

corvex::FeatureListResponse FeatureCatalogue::list() const {
    corvex::FeatureListResponse response;
    response.success = true;
    response.message = "ok";
    for (const Feature& f : features_) {
        response.feature_names.push_back(f.name);
    }
    return response;
}

corvex::FeatureGetResponse FeatureCatalogue::get(const std::string& name) const {
    corvex::FeatureGetResponse response;
    response.feature_name = name;
    const Feature* feature = find(name);
    // An unknown name echoes the name with "unknown feature" and fills none of the detail fields.
    if (feature == nullptr) {
        response.message = "unknown feature";
        return response;
    }
    response.success = true;
    response.message = feature->running ? "running" : "stopped";
    response.group = feature->group;
    response.running = feature->running;
    response.description = feature->description;
    response.auto_start = feature->auto_start;
    response.depends_on = feature->depends_on;
    // The preview is derived from the name, e.g. "camera" gives unit "camera.service" and command
    // "start camera".
    response.start_preview_units = {feature->name + ".service"};
    response.start_preview_commands = {"start " + feature->name};
    return response;
}

corvex::FeatureStartResponse FeatureCatalogue::start(const std::string& name) {
    Feature* feature = find(name);
    if (feature == nullptr) {
        return action_response<corvex::FeatureStartResponse>(false, name, "unknown feature");
    }
    // Dependencies are checked in listed order and the first one that is unknown or stopped is
    // named, e.g. starting mapping while lidar is stopped answers "needs lidar".
    for (const std::string& dependency : feature->depends_on) {
        const Feature* needed = find(dependency);
        if (needed == nullptr || !needed->running) {
            return action_response<corvex::FeatureStartResponse>(false, name, "needs " + dependency);
        }
    }
    // Starting a feature that already runs succeeds again.
    feature->running = true;
    return action_response<corvex::FeatureStartResponse>(true, name, "running");
}

corvex::FeatureStopResponse FeatureCatalogue::stop(const std::string& name) {
    Feature* feature = find(name);
    if (feature == nullptr) {
        return action_response<corvex::FeatureStopResponse>(false, name, "unknown feature");
    }
    feature->running = false;
    return action_response<corvex::FeatureStopResponse>(true, name, "stopped");
}

}  // namespace sim
