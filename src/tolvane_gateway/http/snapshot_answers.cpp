#include "src/tolvane_gateway/http/snapshot_answers.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "src/corvex_monitor/model/json_text.hpp"
#include "src/corvex_monitor/snapshot/snapshot.hpp"
#include "src/json/json_writer.hpp"

namespace app_lib::tolvane_gateway::http {

namespace monitor = app_lib::corvex_monitor;
using monitor::CorvexMonitorInner;

// The text of the snapshot at `version`, without its time-dependent fields
// (the telemetry's age at `at`, the time of asking at the end).
struct SnapshotAnswers::Kept {
    std::uint64_t version = 0;
    std::string text;
    std::size_t at = 0;  // where the time-dependent fields go
    std::optional<monitor::model::CorvexVehicleTelemetry> telemetry;
};

namespace {

// Begins the time-dependent fields. A "," followed by a quote cannot occur
// inside a JSON string (the quote would be escaped), and no member of the
// snapshot other than the top level has this key, so its first occurrence is it.
constexpr std::string_view kTimeFieldsStart = ",\"telemetryFresh\":";
// Ends the snapshot: its last member and the closing brace.
constexpr std::string_view kNowField = ",\"nowMs\":";

// ,"telemetryFresh":…,"telemetryAgeMs":…,"takeoffConfirmed":… as the snapshot's writer puts them.
std::string time_fields(bool fresh, const std::optional<std::uint64_t>& age, bool takeoff_confirmed) {
    std::string out(1, ',');
    tolvane::json::Writer w(out);
    w.field("telemetryFresh", fresh);
    w.field("telemetryAgeMs", age);
    w.field("takeoffConfirmed", takeoff_confirmed);
    return out;
}

std::string time_fields_at(const std::optional<monitor::model::CorvexVehicleTelemetry>& telemetry,
                           const std::optional<std::uint64_t>& now) {
    const auto age = monitor::snapshot::telemetry_age(telemetry, now);
    return time_fields(age.fresh, age.ageMs, age.takeoffConfirmed);
}

// ,"nowMs":…} as the snapshot's writer ends it.
std::string now_tail(std::uint64_t now) {
    std::string out(kNowField);
    tolvane::json::Writer(out).value(now);
    out += '}';
    return out;
}

SplicedResponse spliced_answer(std::shared_ptr<const SnapshotAnswers::Kept> kept, std::string insert, std::string tail) {
    SplicedResponse res{bhttp::status::ok, 11};
    set_json_answer_headers(res);
    const std::string* text = &kept->text;
    res.body().at = kept->at;
    res.body().insert = std::move(insert);
    res.body().tail = std::move(tail);
    res.body().text = std::shared_ptr<const std::string>(std::move(kept), text);
    res.prepare_payload();
    return res;
}

}  // namespace

SnapshotAnswers::SnapshotAnswers(monitor::SharedMonitorState state) : state_(std::move(state)) {}

Response SnapshotAnswers::answer() {
    std::shared_ptr<const Kept> kept;
    std::optional<std::uint64_t> now;
    std::optional<monitor::model::CorvexMonitorSnapshot> built;
    std::uint64_t version = 0;
    state_->locked_counted([&](CorvexMonitorInner& inner, std::uint64_t& state_version) {
        if (monitor::snapshot::prepare_snapshot(inner)) ++state_version;
        version = state_version;
        {
            std::lock_guard lock(mutex_);
            if (kept_ && kept_->version == version) kept = kept_;
        }
        if (kept) {
            now = inner.clock();
        } else {
            built = monitor::snapshot::build_snapshot(inner);
        }
    });
    if (kept) {
        std::string insert = time_fields_at(kept->telemetry, now);
        return spliced_answer(std::move(kept), std::move(insert), now_tail(now.value_or(0)));
    }

    std::string text = monitor::model::to_json_text(*built);
    const std::string fields = time_fields(built->telemetryFresh, built->telemetryAgeMs, built->takeoffConfirmed);
    std::string tail = now_tail(built->nowMs);
    const std::size_t at = text.find(kTimeFieldsStart);
    if (at == std::string::npos || text.compare(at, fields.size(), fields) != 0 || !text.ends_with(tail)) {
        // Not laid out as expected: answered as written, never kept.
        return json_text_response(bhttp::status::ok, std::move(text));
    }
    text.erase(text.size() - tail.size());
    text.erase(at, fields.size());
    auto made = std::make_shared<Kept>();
    made->version = version;
    made->text = std::move(text);
    made->at = at;
    made->telemetry = built->vehicleTelemetry;
    {
        std::lock_guard lock(mutex_);
        if (!kept_ || kept_->version < version) kept_ = made;
    }
    return spliced_answer(std::move(made), fields, std::move(tail));
}

}  // namespace app_lib::tolvane_gateway::http
