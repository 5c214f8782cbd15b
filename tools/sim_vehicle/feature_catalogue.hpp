#pragma once
#include <string>
#include <vector>

#include "link/protocol/payloads.hpp"

namespace sim {

struct Feature {
    std::string name;
    std::string group;
    std::string description;
    bool auto_start = false;
    bool running = false;
    std::vector<std::string> depends_on;
};

// The simulated vehicle's features and the answers to feature requests.
// Not thread-safe: the owner locks.
class FeatureCatalogue {
public:
    FeatureCatalogue();

    corvex::FeatureListResponse list() const;
    corvex::FeatureGetResponse get(const std::string& name) const;
    corvex::FeatureStartResponse start(const std::string& name);
    corvex::FeatureStopResponse stop(const std::string& name);

private:
    Feature* find(const std::string& name);
    const Feature* find(const std::string& name) const;

    std::vector<Feature> features_;
};

}  // namespace sim
