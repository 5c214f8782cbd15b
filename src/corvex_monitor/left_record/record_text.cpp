/*
 * Writes the record whole through the JSON writer and reads it back member by member with a
 * streaming cursor. Bytes that are not UTF-8 are first replaced by '?' at unchanged offsets, so
 * the cursor can still read the text. Each `vehiclesLeft` element is read as a JSON value and
 * turned into a vehicle by `entry_of`. `entry_of` throws `Malformed` for a missing or ill-kinded
 * field, and that costs only the element, noted in `bad`. `Newest` keeps the latest leaving of the
 * last `capacity` distinct vehicles. A cursor failure keeps the entries read so far only when a
 * matching version was already read.
 */
#include "src/corvex_monitor/left_record/record_text.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/json/json_writer.hpp"
#include "src/json/text_cursor.hpp"
#include "src/json/utf8_valid.hpp"

namespace app_lib::corvex_monitor::left_record {

using nlohmann::json;

namespace {

// The causes a leaving may have.
constexpr std::array<std::string_view, 6> cause_words = {"released",      "link-lost", "stopped",
                                                         "session-ended", "exited",    "aborted"};

// What an entry holds that no vehicle's has.
struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every field read goes through here, so a missing key surfaces as `Malformed` and is caught per
// entry in `parse_record`.
const json& member(const json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) throw Malformed(fmt::format("missing `{}`", key));
    return *found;
}

std::string text(const json& object, std::string_view key) {
    const json& v = member(object, key);
    if (!v.is_string()) throw Malformed(fmt::format("`{}` is not a string", key));
    return v.get<std::string>();
}

bool flag(const json& object, std::string_view key) {
    const json& v = member(object, key);
    if (!v.is_boolean()) throw Malformed(fmt::format("`{}` is not a boolean", key));
    return v.get<bool>();
}

template <typename U>
U whole(const json& object, std::string_view key) {
    const json& v = member(object, key);
    // Only unsigned integers within U pass: a negative or fractional value is Malformed, as is one
    // too large, e.g. a `remoteTcpPort` of 70000 for `std::uint16_t`.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<U>::max()) {
        throw Malformed(fmt::format("`{}` is not a whole number of its range", key));
    }
    return static_cast<U>(v.get<std::uint64_t>());
}

// Null stands for what was not a number when written.
std::optional<float> maybe_real(const json& object, std::string_view key) {
    const json& v = member(object, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_number()) throw Malformed(fmt::format("`{}` is not a number", key));
    // Stored numbers are doubles and are narrowed to float here.
    return static_cast<float>(v.get<double>());
}

float real(const json& object, std::string_view key) {
    // For fields that must be present but may be unmeasured, null reads as a quiet NaN. The
    // battery voltage and current keep the optional instead.
    return maybe_real(object, key).value_or(std::numeric_limits<float>::quiet_NaN());
}

const json& object_member(const json& object, std::string_view key) {
    const json& v = member(object, key);
    if (!v.is_object()) throw Malformed(fmt::format("`{}` is not an object", key));
    return v;
}

model::CorvexVehicleTelemetry telemetry_of(const json& o) {
    // Every member is required, so one bad field makes the whole entry Malformed, not just that
    // field.
    model::CorvexVehicleTelemetry t;
    t.sourceId = whole<std::uint32_t>(o, "sourceId");
    t.connected = flag(o, "connected");
    t.armed = flag(o, "armed");
    t.flightMode = text(o, "flightMode");
    t.systemStatus = whole<std::uint8_t>(o, "systemStatus");
    t.landedState = whole<std::uint8_t>(o, "landedState");
    t.xM = real(o, "xM");
    t.yM = real(o, "yM");
    t.zM = real(o, "zM");
    t.vxMps = real(o, "vxMps");
    t.vyMps = real(o, "vyMps");
    t.vzMps = real(o, "vzMps");
    t.yawRad = real(o, "yawRad");
    t.targetXM = real(o, "targetXM");
    t.targetYM = real(o, "targetYM");
    t.targetZM = real(o, "targetZM");
    t.targetYawRad = real(o, "targetYawRad");
    t.targetValid = flag(o, "targetValid");
    t.batteryPercent = real(o, "batteryPercent");
    t.batteryVoltageV = maybe_real(o, "batteryVoltageV");
    t.batteryCurrentA = maybe_real(o, "batteryCurrentA");
    t.receivedAtMs = whole<std::uint64_t>(o, "receivedAtMs");
    return t;
}

model::CorvexLeftVehicle entry_of(const json& o) {
    if (!o.is_object()) throw Malformed("not an object");
    model::CorvexLeftVehicle v;
    v.key = text(o, "key");
    v.remoteIp = text(o, "remoteIp");
    v.remoteTcpPort = whole<std::uint16_t>(o, "remoteTcpPort");
    v.agentId = whole<std::uint32_t>(o, "agentId");
    v.cause = text(o, "cause");
    v.inAir = flag(o, "inAir");
    v.armed = flag(o, "armed");
    v.leftAtMs = whole<std::uint64_t>(o, "leftAtMs");
    v.lastState = telemetry_of(object_member(o, "lastState"));
    if (v.key != fmt::format("{}@{}:{}", v.agentId, v.remoteIp, v.remoteTcpPort)) {
        throw Malformed(fmt::format("key `{}` does not name its vehicle", v.key));
    }
    if (std::find(cause_words.begin(), cause_words.end(), v.cause) == cause_words.end()) {
        throw Malformed(fmt::format("unknown cause `{}`", v.cause));
    }
    return v;
}

// Where `text` has bytes that are no UTF-8, in order. `repaired` is then
// `text` with each of them replaced by '?', so that the entry holding one
// reads as JSON at the same offsets and can be told apart from the others.
std::vector<std::size_t> non_utf8_bytes(std::string_view text, std::string& repaired) {
    std::vector<std::size_t> at;
    // On valid text `repaired` stays untouched and the list stays empty; the caller reads
    // `repaired` only when the list is non-empty.
    if (tolvane::text::is_valid_utf8(text)) return at;
    repaired.assign(text);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = tolvane::text::first_utf8_char(text.substr(i));
        // Every byte of an invalid sequence is marked, and offsets are pushed in ascending order,
        // which the `lower_bound` in `parse_record` relies on.
        for (std::size_t k = 0; !c.valid && k < c.length; ++k) {
            at.push_back(i + k);
            repaired[i + k] = '?';
        }
        i += c.length;
    }
    return at;
}

// The newest entries as they are read, each vehicle once, at its later leaving.
class Newest {
public:
    explicit Newest(std::size_t capacity) : capacity_(capacity) {}

    // An earlier entry with the same key is removed, so the later leaving moves to the back. With
    // capacity 2, adding A, B, A, C keeps [A, C], while `seen_` holds {A, B, C}.
    void add(model::CorvexLeftVehicle entry) {
        seen_.insert(entry.key);
        std::erase_if(kept_, [&](const model::CorvexLeftVehicle& e) { return e.key == entry.key; });
        kept_.push_back(std::move(entry));
        if (kept_.size() > capacity_) kept_.pop_front();
    }
    // `beyond` is the distinct keys seen less those kept: 3 − 2 = 1 in that example. The kept
    // entries are moved out, so this is called once.
    Parsed take(std::vector<std::string> bad) {
        return Parsed{{std::make_move_iterator(kept_.begin()), std::make_move_iterator(kept_.end())},
                      seen_.size() - kept_.size(),
                      std::move(bad)};
    }

private:
    std::size_t capacity_;
    std::deque<model::CorvexLeftVehicle> kept_;
    // Holds every key ever added, including ones later pushed out by capacity, so pushed-out
    // vehicles are still counted.
    std::set<std::string> seen_;
};

}  // namespace

std::string record_text(const std::vector<model::CorvexLeftVehicle>& entries) {
    std::string out;
    tolvane::json::Writer w(out);
    w.begin_object();
    w.field("version", file_version);
    w.field("vehiclesLeft", entries);
    w.end_object();
    return out;
}

tolvane::Result<Parsed, std::string> parse_record(std::string_view text, std::size_t capacity) {
    std::string repaired;
    // Repairing first keeps the cursor on valid text; byte offsets are the same in both strings,
    // so they still locate the bad entries.
    const std::vector<std::size_t> nonUtf8 = non_utf8_bytes(text, repaired);
    if (!nonUtf8.empty()) text = repaired;
    tolvane::json::detail::TextCursor cursor(text);
    std::optional<std::uint64_t> version;
    bool listed = false;
    Newest newest(capacity);
    std::vector<std::string> bad;
    std::size_t read = 0;  // entries read whole, good or bad
    try {
        const auto open = cursor.peek_ws();
        if (!open) cursor.fail_peek("EOF while parsing a value");
        // Anything but an object fails the whole text with no entries.
        if (*open != '{') return tolvane::err(std::string("not an object"));
        cursor.enter();
        bool first = true;
        std::string key;
        while (cursor.next_member(first, key)) {
            cursor.member_colon();
            if (key == "version") {
                // The version may come before or after the list; a repeated `version` overwrites
                // the earlier value. The value is checked only after the object ends, or in the
                // failure path below.
                version = cursor.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
                continue;
            }
            if (key != "vehiclesLeft") {
                cursor.skip_any();
                continue;
            }
            // A second list fails the whole text rather than mixing two sets of entries.
            if (listed) return tolvane::err(std::string("`vehiclesLeft` given twice"));
            listed = true;
            const auto list = cursor.peek_ws();
            if (!list || *list != '[') return tolvane::err(std::string("`vehiclesLeft` is not a list"));
            cursor.enter();
            bool firstEntry = true;
            while (cursor.next_element(firstEntry)) {
                const std::size_t start = cursor.offset();
                const json value = cursor.read_any();
                // Counted before validation, so the "entry N" numbers are 1-based over good and
                // bad entries alike.
                ++read;
                const auto bad_byte = std::lower_bound(nonUtf8.begin(), nonUtf8.end(), start);
                try {
                    // The element occupies [start, current offset). If the first marked byte at or
                    // after `start` lies before the end, a repaired byte sits inside this element.
                    // For example, a bad byte at 40 in an element spanning 30–55.
                    if (bad_byte != nonUtf8.end() && *bad_byte < cursor.offset()) throw Malformed("not UTF-8");
                    newest.add(entry_of(value));
                } catch (const Malformed& e) {
                    bad.push_back(fmt::format("entry {}: {}", read, e.what()));
                }
            }
            cursor.end_array();
            cursor.leave();
        }
        cursor.close_object();
        cursor.leave();
        cursor.finish();
    } catch (const tolvane::json::detail::Failure& failure) {
        // The entries read before stand, when the file's layout is known to be this one.
        if (version != file_version || read == 0) return tolvane::err(failure.message);
        bad.push_back(fmt::format("after entry {}: {}", read, failure.message));
        return newest.take(std::move(bad));
    }
    // Reached only for well-formed JSON; the missing-version, wrong-version and missing-list
    // checks run in that order.
    if (!version) return tolvane::err(std::string("missing `version`"));
    if (*version != file_version) return tolvane::err(std::string("another version"));
    if (!listed) return tolvane::err(std::string("missing `vehiclesLeft`"));
    return newest.take(std::move(bad));
}

}  // namespace app_lib::corvex_monitor::left_record
