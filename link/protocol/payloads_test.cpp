/*
 * Checks each payload record against byte layouts built by hand with a small little-endian writer,
 * independent of the codec. conformance_rows pairs every record kind with a populated instance,
 * whose fields are assigned while their expected bytes are appended, and with its hand-counted
 * empty size. The parameterised PayloadConformance suite then checks the default size, the exact
 * bytes, the round trip, prefix rejection and trailing-byte rejection for every row. Separate
 * tests cover the range checks, held fields restored on failure, the optional tail, bool
 * normalisation, string clipping and the 16-bit list count limit.
 */
#include "link/protocol/payloads.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvex {
namespace {

using Bytes = std::vector<uint8_t>;

// Expected wire bytes, written independently of the codec.
struct Wire {
    // The expected bytes. Each method appends and returns *this, so calls chain in wire order.
    Bytes out;
    Wire& le(uint64_t v, int width) {
        // Emits the low `width` bytes of v, lowest first, so u16(0x1234) gives 0x34 then 0x12;
        // this pins the codec to little-endian.
        for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Wire& u8(uint8_t v) { return le(v, 1); }
    Wire& u16(uint16_t v) { return le(v, 2); }
    Wire& u32(uint32_t v) { return le(v, 4); }
    Wire& u64(uint64_t v) { return le(v, 8); }
    // Floats go through bit_cast, so the comparison is on exact bit patterns rather than on
    // values.
    Wire& f32(float v) { return le(std::bit_cast<uint32_t>(v), 4); }
    Wire& f64(double v) { return le(std::bit_cast<uint64_t>(v), 8); }
    Wire& str(std::string_view s) {
        // Writes the length and then the raw bytes without any clipping, so tests can build
        // strings longer than the encoder would ever send.
        u16(static_cast<uint16_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
        return *this;
    }
};

// Each helper below both fills a named field and appends its expected bytes,
// following the field tables of the wire format rather than the codec.
void header(Wire& w, HeaderSnapshot& h, std::string_view frame, uint64_t stamp) {
    // Each field is assigned and appended in one expression, so the record and its expected bytes
    // cannot drift apart. Callers must invoke helpers in the record's wire order.
    w.str(h.frame_id = frame);
    w.u64(h.stamp = stamp);
}
void vec3(Wire& w, Vector3f& v, float base) {
    // Components are base, base+1 and base+2, so a swapped axis shows up in the comparison.
    w.f32(v.x = base).f32(v.y = base + 1).f32(v.z = base + 2);
}
void vec2(Wire& w, Vector2f& v, float base) { w.f32(v.x = base).f32(v.y = base + 1); }
void quat(Wire& w, Quaternionf& q, float base) {
    w.f32(q.x = base).f32(q.y = base + 1).f32(q.z = base + 2).f32(q.w = base + 3);
}
void pose(Wire& w, PoseSnapshot& p, float base) {
    vec3(w, p.position, base);
    // The orientation continues the sequence: pose(w, p, 100) writes 100..102, then 103..106.
    quat(w, p.orientation, base + 3);
}
void twist(Wire& w, TwistSnapshot& t, float base) {
    vec3(w, t.linear, base);
    vec3(w, t.angular, base + 3);
}
void odometry(Wire& w, OdometrySnapshot& o, double base) {
    header(w, o.header, "odom", 11);
    w.str(o.child_frame_id = "base");
    pose(w, o.pose, static_cast<float>(base));
    // Covariance values vary with the index, so a misplaced element is caught. Base 1.0 gives
    // pose_covariance 1.0, 1.5, 2.0 and so on, and twist_covariance -1.0, -2.0 and so on; the
    // twist starts at base+10.
    for (size_t i = 0; i < 36; ++i) w.f64(o.pose_covariance[i] = base + 0.5 * static_cast<double>(i));
    twist(w, o.twist, static_cast<float>(base) + 10);
    for (size_t i = 0; i < 36; ++i) w.f64(o.twist_covariance[i] = -base - static_cast<double>(i));
}
void transform(Wire& w, TransformSnapshot& t, float base) {
    header(w, t.header, "p", 5);
    w.str(t.child_frame_id = "c");
    // Translation is base..base+2 and rotation is -base..-base-3, so base 2 gives 2, 3, 4 and -2
    // to -5.
    for (size_t i = 0; i < 3; ++i) w.f32(t.translation[i] = base + static_cast<float>(i));
    for (size_t i = 0; i < 4; ++i) w.f32(t.rotation[i] = -base - static_cast<float>(i));
}
void uav_control_cmd(Wire& w, UavControlCmdSnapshot& c) {
    header(w, c.header, "cmd", 3);
    w.u8(c.code_1 = 4).u8(c.code_2 = 5);
    float* reals[] = {&c.real_1, &c.real_2, &c.real_3, &c.real_4, &c.real_5, &c.real_6, &c.real_7, &c.real_8, &c.real_9};
    // Nine floats from 1.25 to 9.25, each one higher than the last.
    float v = 1.25f;
    for (float* r : reals) w.f32(*r = v++);
    vec3(w, c.vector_1, 20);
    vec2(w, c.vector2_1, 30);
    vec2(w, c.vector2_2, 40);
    w.f32(c.real_10 = 50.5f).u8(c.code_3 = 6).f32(c.real_11 = 51.5f).f32(c.real_12 = 52.5f);
}
void topic(Wire& w, TolvaneTopicDiagnosticSnapshot& t, uint32_t n) {
    w.str(t.text_1 = "topic").str(t.text_2 = "type").u8(t.flag_1 = true).u8(t.flag_2 = false);
    // n differs per topic, so seven topics give seven distinct byte runs. Each topic is 50 bytes
    // with empty strings.
    w.u32(t.value_1 = n).u64(t.value_2 = 1000 + n).f32(t.real_1 = 0.5f * static_cast<float>(n)).u32(t.value_3 = 7 * n);
    w.u8(t.flag_3 = true).str(t.text_3 = "a").str(t.text_4 = "").str(t.text_5 = "bc");
    // value_5 is 1 shifted by n+30, for example 2^32 when n is 2, so all 8 bytes are exercised.
    w.u32(t.value_4 = 9 * n).u64(t.value_5 = 1ull << (n + 30)).f32(t.real_2 = -1.0f * static_cast<float>(n)).u8(t.flag_4 = true);
}

// One record kind as the conformance tests see it.
struct Row {
    std::string name;
    size_t empty_size;        // encoded size of a default record (empty strings and lists)
    size_t default_encoded;   // what the codec produces for it
    Bytes encoded;            // codec output for the populated record
    Bytes expected;           // the populated record's bytes built by hand
    size_t optional_prefix;   // a shorter length that still decodes (optional tail), else 0
    // Decodes into a fresh T and reports success. The type is erased so rows of different record
    // kinds fit one vector.
    std::function<bool(const Bytes&)> decodes;
    std::function<bool(const Bytes&, Bytes&)> reencode;  // decode, then encode the result again
};

// Lets the test framework print a row by its name instead of dumping its bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

template <typename T>
Row row(std::string name, size_t empty_size, const T& populated, Wire expected, size_t optional_prefix = 0) {
    // Both encodings are computed once here. Encoding T{} also ties the size test to each record's
    // default values, such as SessionReady's version byte.
    Row r{std::move(name), empty_size, encode_payload(T{}).size(), encode_payload(populated).take(),
          std::move(expected.out), optional_prefix, nullptr, nullptr};
    r.decodes = [](const Bytes& b) {
        T out{};
        return decode_payload(b, &out);
    };
    r.reencode = [](const Bytes& b, Bytes& again) {
        T out{};
        if (!decode_payload(b, &out)) return false;
        auto w = encode_payload(out);
        again = w.take();
        // The round trip fails if the decoded record cannot be encoded again.
        return w.ok();
    };
    return r;
}

std::vector<Row> conformance_rows() {
    std::vector<Row> rows;
    {
        SessionHello r;
        Wire w;
        w.str(r.node_name = "gcs").u32(r.capabilities = 16).u16(r.udp_port = 9696);
        // 9 is the 5-byte name plus the 4-byte capabilities, that is, the hello with its port left
        // off.
        rows.push_back(row("SessionHello", 8, r, w, 9));
    }
    {
        SessionAuthenticate r;
        Wire w;
        w.str(r.shared_secret = "s3cret");
        rows.push_back(row("SessionAuthenticate", 2, r, w));
    }
    {
        SessionCapabilities r;
        Wire w;
        w.u32(r.capabilities = 0xA1B2C3D4).u16(r.udp_port = 0x1234);
        // A 4-byte prefix is capabilities alone; the 2-byte port may be missing.
        rows.push_back(row("SessionCapabilities", 6, r, w, 4));
    }
    {
        SessionReady r;
        Wire w;
        w.u8(r.protocol_version = 1);
        rows.push_back(row("SessionReady", 1, r, w));
    }
    {
        AuthorityRequest r;
        r.action = AuthorityAction::ClaimPreempt;
        r.control_source = ControlSource{3};
        Wire w;
        // The raw bytes 4 and 3 pin ClaimPreempt and ControlSource{3} to their wire values.
        // 1+1+4+1 = 7 bytes.
        w.u8(4).u8(3).u32(r.lease_ms = 3000).u8(r.preempt = true);
        rows.push_back(row("AuthorityRequest", 7, r, w));
    }
    {
        AuthorityStatus r;
        r.state = AuthorityState::Rejected;
        r.code = ErrorCode::UNAUTHORIZED;
        Wire w;
        // 6 is Rejected, and 13 is the 16-bit value this row pins for ErrorCode::UNAUTHORIZED.
        // Empty size is 1+8+4+2+2 = 17.
        w.u8(6).u64(r.session_id = 0x0102030405060708).u32(r.lease_ms = 2500).u16(13).str(r.detail = "authority-held");
        rows.push_back(row("AuthorityStatus", 17, r, w));
    }
    {
        TakeoffCommand t;
        LandCommand l;
        ReturnCommand rt;
        Wire wt, wl, wr;
        wt.u8(t.reserved = 0);
        wl.u8(l.reserved = 9);
        // Reserved bytes 0, 9 and 255 show the byte is carried as is, not forced to zero.
        wr.u8(rt.reserved = 255);
        rows.push_back(row("TakeoffCommand", 1, t, wt));
        rows.push_back(row("LandCommand", 1, l, wl));
        rows.push_back(row("ReturnCommand", 1, rt, wr));
    }
    {
        GotoCommand r;
        Wire w;
        w.f32(r.x = 1.5f).f32(r.y = -2.25f).f32(r.z = 3.0f).f32(r.yaw = 0.75f);
        rows.push_back(row("GotoCommand", 16, r, w));
    }
    {
        VelocitySetpointCommand r;
        Wire w;
        w.f32(r.vx = 0.5f).f32(r.vy = -0.5f).f32(r.vz = 1.0f).f32(r.yaw_rate = 0.1f).u8(r.body_frame = true);
        rows.push_back(row("VelocitySetpointCommand", 17, r, w));
    }
    {
        TrajectoryChunkCommand r;
        Wire w;
        // The count of 2 follows chunk_index and final_chunk. Each point is seven floats and a
        // u32, 32 bytes, so the empty record is 7 bytes and this one 71.
        w.u32(r.chunk_index = 3).u8(r.final_chunk = true).u16(2);
        r.points.resize(2);
        for (size_t p = 0; p < 2; ++p) {
            for (size_t i = 0; i < 7; ++i) w.f32(r.points[p].values[i] = static_cast<float>(10 * p + i) + 0.5f);
            w.u32(r.points[p].extra = static_cast<uint32_t>(p + 100));
        }
        rows.push_back(row("TrajectoryChunkCommand", 7, r, w));
    }
    {
        FormationTaskCommand r;
        Wire w;
        w.u32(r.group_id = 42).u8(r.kind = 2).f32(r.value = 6.5f).str(r.text = "ring");
        rows.push_back(row("FormationTaskCommand", 11, r, w));
    }
    {
        CommandResult r;
        r.phase = CommandPhase::Succeeded;
        r.code = ErrorCode::OK;
        Wire w;
        // 4 is Succeeded and 0 the value pinned for OK. With an empty detail the size is 2+1+2+1+2
        // = 8.
        w.u16(r.command_kind = 1).u8(4).u16(0).u8(r.progress = 100).str(r.detail = "done");
        rows.push_back(row("CommandResult", 8, r, w));
    }
    {
        FeatureListRequest r;
        Wire w;
        w.u8(r.reserved = 0);
        rows.push_back(row("FeatureListRequest", 1, r, w));
    }
    {
        FeatureListResponse r;
        Wire w;
        // A list is a 16-bit count followed by its elements, here two 3-byte strings. The empty
        // record is 1 + 2 + 2 = 5 bytes.
        w.u8(r.success = true).str(r.message = "").u16(2).str("a").str("b");
        r.feature_names = {"a", "b"};
        rows.push_back(row("FeatureListResponse", 5, r, w));
    }
    {
        FeatureGetRequest r;
        Wire w;
        w.str(r.feature_name = "lidar");
        rows.push_back(row("FeatureGetRequest", 2, r, w));
    }
    {
        FeatureGetResponse r;
        Wire w;
        w.u8(r.success = true).str(r.message = "ok").str(r.feature_name = "lidar").str(r.extra_text = "x");
        w.str(r.group = "sensors").u8(r.running = true).str(r.description = "Lidar driver").u8(r.auto_start = false);
        w.u16(1).str("power");
        r.depends_on = {"power"};
        // A list left empty encodes as just its zero count; its member is not set here.
        w.u16(0);
        w.u16(2).str("lidar.service").str("");
        r.start_preview_commands = {"lidar.service", ""};
        // 19 = success, four strings (8), running, description (2), auto_start and three list
        // counts (6).
        rows.push_back(row("FeatureGetResponse", 19, r, w));
    }
    {
        FeatureStartRequest r;
        Wire w;
        // Lists can sit between fields, not only at the end: the name, one list, then two bools, 6
        // bytes when empty.
        w.str(r.feature_name = "cam").u16(1).str("--fast").u8(r.first_flag = false).u8(r.second_flag = true);
        r.string_list = {"--fast"};
        rows.push_back(row("FeatureStartRequest", 6, r, w));
    }
    {
        FeatureStartResponse start;
        FeatureStopResponse stop;
        Wire ws, wp;
        ws.u8(start.success = true).str(start.first_text = "started").str(start.second_text = "");
        wp.u8(stop.success = false).str(stop.first_text = "").str(stop.second_text = "busy");
        rows.push_back(row("FeatureStartResponse", 5, start, ws));
        rows.push_back(row("FeatureStopResponse", 5, stop, wp));
    }
    {
        FeatureStopRequest r;
        Wire w;
        w.str(r.feature_name = "cam").u8(r.first_flag = true);
        rows.push_back(row("FeatureStopRequest", 3, r, w));
    }
    {
        VehicleCoreState r;
        Wire w;
        w.u8(r.armed = true).u8(r.nav_mode = 7).f32(r.position_x = 1).f32(r.position_y = 2).f32(r.position_z = 3);
        w.f32(r.velocity_x = 4).f32(r.velocity_y = 5).f32(r.velocity_z = 6).f32(r.battery_percent = 87.5f);
        rows.push_back(row("VehicleCoreState", 30, r, w));
    }
    {
        Px4StateSnapshot r;
        Wire w;
        header(w, r.header, "map", 123456789);
        w.u8(r.connected = true).u8(r.flag_1 = false).u8(r.armed = true).str(r.flight_mode = "OFFBOARD");
        w.u8(r.system_status = 4).u8(r.landed_state = 2).f32(r.battery_voltage = 15.2f);
        w.f32(r.battery_current = 3.5f).f32(r.battery_remaining = 0.8f).u16(r.word_1 = 0xBEEF);
        // Helper bases 100 to 900 keep each nested block's floats distinct, so a swapped pose,
        // twist or vector fails the byte comparison.
        pose(w, r.aux_pose, 100);
        twist(w, r.aux_twist, 200);
        pose(w, r.pose, 300);
        twist(w, r.twist, 400);
        w.u8(r.target_valid = 1).u16(r.word_2 = 0x1122);
        vec3(w, r.target_position, 500);
        vec3(w, r.vector_1, 600);
        vec3(w, r.vector_2, 700);
        w.f32(r.target_yaw = 1.57f).f32(r.real_1 = 2.5f).u16(r.word_3 = 0x3344);
        quat(w, r.quaternion_1, 800);
        vec3(w, r.vector_3, 900);
        w.f32(r.real_2 = 9.5f).u8(r.code_1 = 0xAA).u8(r.code_2 = 0xBB);
        for (size_t i = 0; i < 6; ++i) w.f64(r.reals[i] = 1e6 + static_cast<double>(i));
        rows.push_back(row("Px4StateSnapshot", 266, r, w));
    }
    {
        OdomStatusSnapshot r;
        Wire w;
        w.str(r.text_1 = "ok").u8(r.code_1 = 1).str(r.text_2 = "vio").u8(r.code_2 = 2);
        w.u8(r.flag_1 = true).u8(r.flag_2 = false).u8(r.flag_3 = true).u8(r.flag_4 = false).u32(r.value_1 = 77);
        w.str(r.text_3 = "a").str(r.text_4 = "").str(r.text_5 = "c");
        rows.push_back(row("OdomStatusSnapshot", 20, r, w));
    }
    {
        UavControlFsmStateSnapshot r;
        Wire w;
        w.f64(r.real_1 = 1.5).f64(r.real_2 = 2.5).u8(r.code_1 = 3).f64(r.real_3 = 4.5).f32(r.real_4 = 5.5f);
        w.f32(r.real_5 = 6.5f).f32(r.real_6 = 7.5f).u8(r.code_2 = 8).u8(r.code_3 = 9);
        rows.push_back(row("UavControlFsmStateSnapshot", 39, r, w));
    }
    {
        UavControllerStateSnapshot r;
        Wire w;
        w.u8(r.code_1 = 1).u8(r.code_2 = 2);
        float* reals[] = {&r.real_1, &r.real_2, &r.real_3, &r.real_4,  &r.real_5,  &r.real_6,
                          &r.real_7, &r.real_8, &r.real_9, &r.real_10, &r.real_11, &r.real_12};
        float v = 0.5f;
        for (float* f : reals) w.f32(*f = v++);
        vec3(w, r.vector_1, 20);
        vec3(w, r.vector_2, 30);
        double* doubles[] = {&r.real_13, &r.real_14, &r.real_15, &r.real_16, &r.real_17};
        double d = -1.25;
        for (double* f : doubles) w.f64(*f = d--);
        rows.push_back(row("UavControllerStateSnapshot", 114, r, w));
    }
    {
        GimbalParamsSnapshot r;
        Wire w;
        w.u8(r.code_1 = 1).u8(r.code_2 = 2).u16(r.word_1 = 300).u16(r.word_2 = 400).u16(r.word_3 = 500).f32(r.real_1 = 0.25f);
        rows.push_back(row("GimbalParamsSnapshot", 12, r, w));
    }
    {
        LocalOdomSnapshot r;
        Wire w;
        // The record is passed as an OdometrySnapshot&, which works because it inherits exactly
        // those fields.
        odometry(w, r, 1.0);
        rows.push_back(row("LocalOdomSnapshot", 640, r, w));
    }
    {
        UavControlCmdSnapshot r;
        Wire w;
        uav_control_cmd(w, r);
        rows.push_back(row("UavControlCmdSnapshot", 89, r, w));
    }
    {
        UavControlStateSnapshot r;
        Wire w;
        header(w, r.header, "ctl", 99);
        w.str(r.text_1 = "mode").u8(r.code_1 = 1).u8(r.code_2 = 2).f64(r.real_1 = 0.1).f64(r.real_2 = 0.2);
        w.u8(r.code_3 = 3).f64(r.real_3 = 0.3);
        vec3(w, r.vector_1, 7);
        w.u8(r.code_4 = 4);
        uav_control_cmd(w, r.command);
        odometry(w, r.odometry, 2.0);
        w.u8(r.flag_1 = true).u8(r.flag_2 = false).u8(r.code_5 = 200);
        auto& pt = r.position_target;
        header(w, pt.header, "pt", 1);
        w.u8(pt.code_1 = 5).u16(pt.word_1 = 0x0FF0);
        float* pts[] = {&pt.real_1, &pt.real_2, &pt.real_3, &pt.real_4, &pt.real_5, &pt.real_6,
                        &pt.real_7, &pt.real_8, &pt.real_9, &pt.real_10, &pt.real_11};
        float v = 60;
        for (float* f : pts) w.f32(*f = v++);
        auto& at = r.attitude_target;
        header(w, at.header, "at", 2);
        w.u8(at.code_1 = 6);
        float* ats[] = {&at.real_1, &at.real_2, &at.real_3, &at.real_4, &at.real_5, &at.real_6, &at.real_7, &at.real_8};
        for (float* f : ats) w.f32(*f = v++);
        rows.push_back(row("UavControlStateSnapshot", 884, r, w));
    }
    {
        OdomStateSnapshot r;
        Wire w;
        header(w, r.header, "w", 8);
        w.u8(r.code_1 = 1).str(r.text_1 = "t1").u8(r.flag_1 = true).f32(r.real_1 = 0.5f);
        w.str(r.text_2 = "t2").str(r.text_3 = "").str(r.text_4 = "t4");
        odometry(w, r.odometry_1, 3.0);
        odometry(w, r.odometry_2, 4.0);
        w.str(r.text_5 = "5").str(r.text_6 = "6").str(r.text_7 = "7").str(r.text_8 = "8");
        transform(w, r.transform_1, 1);
        transform(w, r.transform_2, 2);
        transform(w, r.transform_3, 3);
        rows.push_back(row("OdomStateSnapshot", 1432, r, w));
    }
    {
        TolvaneRuntimeDiagnosticSnapshot r;
        Wire w;
        header(w, r.header, "diag", 4);
        w.str(r.text_1 = "rt").u32(r.value_1 = 1).u8(r.flag_1 = true).u8(r.flag_2 = true);
        w.str(r.text_2 = "b").str(r.text_3 = "c").str(r.text_4 = "d").str(r.text_5 = "e").u32(r.value_2 = 2);
        uint64_t* values[] = {&r.value_3, &r.value_4, &r.value_5, &r.value_6, &r.value_7, &r.value_8, &r.value_9};
        uint64_t n = 3;
        // Values 3<<40 through 9<<40 occupy the upper bytes, so a narrower write of these fields
        // would not match.
        for (uint64_t* v : values) w.u64(*v = n++ << 40);
        w.str(r.text_6 = "f").str(r.text_7 = "g").u32(r.value_10 = 10).str(r.text_8 = "h");
        TolvaneTopicDiagnosticSnapshot* topics[] = {&r.topic_1, &r.topic_2, &r.topic_3, &r.topic_4,
                                                    &r.topic_5, &r.topic_6, &r.topic_7};
        uint32_t t = 1;
        for (auto* tp : topics) topic(w, *tp, t++);
        w.str(r.text_9 = "i").str(r.text_10 = "j");
        // 450 = 100 bytes of the record's own fields with empty strings, plus seven 50-byte
        // topics.
        rows.push_back(row("TolvaneRuntimeDiagnosticSnapshot", 450, r, w));
    }
    {
        CommandExecutionStatusSnapshot r;
        Wire w;
        header(w, r.header, "x", 1);
        w.str(r.text_1 = "exec").u8(r.code_1 = 2).u64(r.session_id = 5).u64(r.message_id = 6).u64(r.correlation_id = 7);
        w.u16(r.command_kind = 4).u8(r.phase = 3).u8(r.progress = 50).u8(r.flag_1 = false).u8(r.terminal = true);
        w.u8(r.succeeded = true).u16(r.result_code = 14).str(r.detail = "going").u8(r.code_2 = 8).u8(r.code_3 = 9);
        w.u8(r.flag_2 = true).u8(r.flag_3 = false).str(r.text_2 = "tail");
        rows.push_back(row("CommandExecutionStatusSnapshot", 54, r, w));
    }
    {
        VehicleEvent r;
        Wire w;
        w.u8(r.kind = 6).u8(r.code_1 = 33).str(r.text = "battery low");
        rows.push_back(row("VehicleEvent", 4, r, w));
    }
    {
        BulkChannelDescriptor r;
        Wire w;
        // Code 3 and state 2 lie inside values_valid's 1..3 bounds. The empty record is
        // 4+1+1+2+4+1+2 = 15 bytes.
        w.u32(r.channel_id = 17).u8(r.code_1 = 3).u8(r.state = 2).str(r.text_1 = "tcp://10.0.0.1:7000");
        w.u32(r.value_1 = 65536).u8(r.flag_1 = true).str(r.text_2 = "pointcloud");
        rows.push_back(row("BulkChannelDescriptor", 15, r, w));
    }
    return rows;
}

class PayloadConformance : public ::testing::TestWithParam<Row> {};

TEST_P(PayloadConformance, DefaultRecordHasTheDocumentedSize) {
    // Compares the codec's size for T{} with the hand-counted figure. Adding, removing or retyping
    // a field changes it.
    EXPECT_EQ(GetParam().default_encoded, GetParam().empty_size);
}

TEST_P(PayloadConformance, PopulatedRecordEncodesToTheExactLayout) {
    EXPECT_EQ(GetParam().encoded, GetParam().expected);
}

TEST_P(PayloadConformance, DecodesAndEncodesBackToTheSameBytes) {
    Bytes again;
    // Decoding and then encoding must reproduce the hand-built bytes. A field the decoder reads
    // but the encoder skips, or reads in another order, breaks this.
    ASSERT_TRUE(GetParam().reencode(GetParam().expected, again));
    EXPECT_EQ(again, GetParam().expected);
}

TEST_P(PayloadConformance, EveryStrictPrefixFailsExceptAnOptionalTail) {
    const Row& r = GetParam();
    // Every shorter length must fail except the one optional-tail length a row names. Length 0 is
    // excluded because 0 marks rows without a tail. SessionHello's 11 bytes decode only at length
    // 9; length 10 fails on half a port.
    for (size_t len = 0; len < r.expected.size(); ++len) {
        const Bytes prefix(r.expected.begin(), r.expected.begin() + static_cast<std::ptrdiff_t>(len));
        EXPECT_EQ(r.decodes(prefix), len == r.optional_prefix && len != 0) << "prefix length " << len;
    }
}

TEST_P(PayloadConformance, OneTrailingByteFails) {
    Bytes longer = GetParam().expected;
    // With all fields read and all value checks passed, the extra byte is caught by the exact-size
    // test.
    longer.push_back(0);
    EXPECT_FALSE(GetParam().decodes(longer));
}

// Row names become test name suffixes, so they must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(AllRecords, PayloadConformance, ::testing::ValuesIn(conformance_rows()),
                         [](const auto& info) { return info.param.name; });

// Byte patterns from the message catalogue, decoded into a fresh record.
struct CheckCase {
    const char* what;
    std::function<bool()> decodes;
    bool expected;
};

template <typename T>
std::function<bool()> decodes_as(Bytes bytes) {
    // Captures the bytes by value, so each case can run after its builder has returned.
    return [bytes] {
        T out{};
        return decode_payload(bytes, &out);
    };
}

// An 8-byte command result with only kind and phase set; the rest is zero and the detail empty.
Bytes command_result(uint16_t kind, uint8_t phase) { return Wire{}.u16(kind).u8(phase).u16(0).u8(0).str("").out; }
Bytes execution_status(uint16_t kind, uint8_t phase) {
    Wire w;
    // Every field is zero or empty except command_kind and phase. These follow the header, text,
    // code and three 8-byte ids.
    w.str("").u64(0).str("").u8(0).u64(0).u64(0).u64(0).u16(kind).u8(phase).u8(0).u8(0).u8(0).u8(0).u16(0);
    w.str("").u8(0).u8(0).u8(0).u8(0).str("");
    return w.out;
}
Bytes trajectory(uint16_t count, size_t total) {
    // The 7 fixed bytes carry the given count and are then zero-padded to `total`. With count 2
    // the points need 64 more bytes, so 71 is exact.
    Bytes b = Wire{}.u32(0).u8(1).u16(count).out;
    b.resize(total, 0);
    return b;
}
Bytes vehicle_event(uint8_t kind) { return Wire{}.u8(kind).u8(0).str("").out; }
Bytes bulk(uint8_t code, uint8_t state) { return Wire{}.u32(1).u8(code).u8(state).str("").u32(0).u8(0).str("").out; }

TEST(PayloadValueChecks, AcceptAndRejectAsDocumented) {
    // Boundaries checked: command result kind 0..7 and phase 1..7; execution status kind and phase
    // up to 7, with phase 0 allowed; event kind 1..6; bulk code and state 1..3. The size cases
    // fail for different reasons. The 2-byte ready has one trailing byte, and the 5-byte
    // capabilities leave a port cut short. The 8-byte authority request is one byte over its 7,
    // and the trajectory count must match the padding exactly.
    const CheckCase cases[] = {
        {"result kind 0 phase 1", decodes_as<CommandResult>(command_result(0, 1)), true},
        {"result kind 7 phase 7", decodes_as<CommandResult>(command_result(7, 7)), true},
        {"result kind 8", decodes_as<CommandResult>(command_result(8, 1)), false},
        {"result phase 0", decodes_as<CommandResult>(command_result(1, 0)), false},
        {"result phase 8", decodes_as<CommandResult>(command_result(1, 8)), false},
        {"status kind 0 phase 0", decodes_as<CommandExecutionStatusSnapshot>(execution_status(0, 0)), true},
        {"status kind 7 phase 7", decodes_as<CommandExecutionStatusSnapshot>(execution_status(7, 7)), true},
        {"status kind 8", decodes_as<CommandExecutionStatusSnapshot>(execution_status(8, 1)), false},
        {"status phase 8", decodes_as<CommandExecutionStatusSnapshot>(execution_status(1, 8)), false},
        {"event kind 0", decodes_as<VehicleEvent>(vehicle_event(0)), false},
        {"event kind 1", decodes_as<VehicleEvent>(vehicle_event(1)), true},
        {"event kind 6", decodes_as<VehicleEvent>(vehicle_event(6)), true},
        {"event kind 7", decodes_as<VehicleEvent>(vehicle_event(7)), false},
        {"bulk code 0", decodes_as<BulkChannelDescriptor>(bulk(0, 1)), false},
        {"bulk code 4", decodes_as<BulkChannelDescriptor>(bulk(4, 1)), false},
        {"bulk state 0", decodes_as<BulkChannelDescriptor>(bulk(1, 0)), false},
        {"bulk state 4", decodes_as<BulkChannelDescriptor>(bulk(1, 4)), false},
        {"bulk code 3 state 3", decodes_as<BulkChannelDescriptor>(bulk(3, 3)), true},
        {"ready of 2 bytes", decodes_as<SessionReady>(Bytes{1, 1}), false},
        {"hello with half a port", decodes_as<SessionHello>(Wire{}.str("a").u32(1).u8(5).out), false},
        {"capabilities of 5 bytes", decodes_as<SessionCapabilities>(Bytes(5, 0)), false},
        {"authority request of 8 bytes", decodes_as<AuthorityRequest>(Bytes(8, 0)), false},
        {"feature list request empty", decodes_as<FeatureListRequest>(Bytes{}), false},
        {"trajectory count 2 in 70 bytes", decodes_as<TrajectoryChunkCommand>(trajectory(2, 70)), false},
        {"trajectory count 2 in 71 bytes", decodes_as<TrajectoryChunkCommand>(trajectory(2, 71)), true},
        {"trajectory count 2 in 72 bytes", decodes_as<TrajectoryChunkCommand>(trajectory(2, 72)), false},
        {"trajectory count 0 in 7 bytes", decodes_as<TrajectoryChunkCommand>(trajectory(0, 7)), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.decodes(), c.expected) << c.what;
}

TEST(PayloadValueChecks, CheckedFieldsAreKeptOnlyWhenValid) {
    VehicleEvent event;
    event.kind = 3;
    // Kind 9 fails values_valid, so the held kind returns to 3, while the unheld code_1 and text
    // keep what was read.
    ASSERT_FALSE(decode_payload(Wire{}.u8(9).u8(44).str("late").out, &event));
    EXPECT_EQ(event.kind, 3);  // rejected kind not stored
    EXPECT_EQ(event.code_1, 44);
    EXPECT_EQ(event.text, "late");

    BulkChannelDescriptor bulk_out;
    // Code 2 is valid but state 4 is not. Both held fields still return to their defaults of 1
    // together, while channel_id and text_2 keep the read values.
    ASSERT_FALSE(decode_payload(Wire{}.u32(5).u8(2).u8(4).str("t").u32(1).u8(1).str("u").out, &bulk_out));
    EXPECT_EQ(bulk_out.code_1, 1);
    EXPECT_EQ(bulk_out.state, 1);
    EXPECT_EQ(bulk_out.channel_id, 5u);
    EXPECT_EQ(bulk_out.text_2, "u");

    CommandExecutionStatusSnapshot status;
    status.command_kind = 2;
    // Kind 9 is out of range, so command_kind returns to its earlier 2 while phase keeps the read
    // 5.
    ASSERT_FALSE(decode_payload(execution_status(9, 5), &status));
    EXPECT_EQ(status.command_kind, 2);
    EXPECT_EQ(status.phase, 5);
}

TEST(PayloadDecode, FailedDecodeLeavesWhatWasReadAndNullOutputFails) {
    VehicleCoreState core;
    // 31 bytes for a 30-byte record. Every field reads and no value check exists, so the failure
    // comes from the trailing byte and nothing is rolled back; armed byte 2 reads as true.
    Bytes bytes = Wire{}.u8(2).u8(9).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).f32(7).u8(0).out;
    ASSERT_FALSE(decode_payload(bytes, &core));
    EXPECT_TRUE(core.armed);
    EXPECT_EQ(core.battery_percent, 7.0f);

    // A null output fails before any byte is read.
    EXPECT_FALSE(decode_payload(Bytes{0}, static_cast<SessionReady*>(nullptr)));
}

TEST(PayloadDecode, OptionalTailDecodesAsZeroAndNonZeroBoolsReadTrue) {
    SessionHello hello;
    hello.udp_port = 1234;
    // No port bytes at all. The absent tail overwrites the earlier 1234 with 0 instead of leaving
    // it.
    ASSERT_TRUE(decode_payload(Wire{}.str("abc").u32(16).out, &hello));
    EXPECT_EQ(hello.udp_port, 0);
    EXPECT_EQ(hello.capabilities, 16u);

    FeatureGetResponse feature;
    Wire w;
    // Bools written as 7, 5 and 255 all read as true, and the three zero counts end the record.
    w.u8(7).str("").str("").str("").str("").u8(5).str("").u8(255).u16(0).u16(0).u16(0);
    ASSERT_TRUE(decode_payload(w.out, &feature));
    EXPECT_TRUE(feature.success && feature.running && feature.auto_start);
    // Re-encoding writes a true bool as 1, so bool bytes are normalised, not echoed.
    EXPECT_EQ(encode_payload(feature).bytes()[0], 1);
}

TEST(PayloadDecode, AcceptsStringsLongerThanTheWriterSends) {
    Px4StateSnapshot px4;
    auto bytes = encode_payload(px4).take();
    const std::string mode(2000, 'm');
    Bytes field = Wire{}.str(mode).out;
    // flight_mode follows the 10-byte header and three bools
    bytes.erase(bytes.begin() + 13, bytes.begin() + 15);
    // The 2-byte empty string at offsets 13-14 becomes a 2002-byte field. The reader accepts a
    // 2000-byte length although the encoder clips strings to 1024 bytes.
    bytes.insert(bytes.begin() + 13, field.begin(), field.end());
    ASSERT_TRUE(decode_payload(bytes, &px4));
    EXPECT_EQ(px4.flight_mode, mode);
}

TEST(PayloadEncode, LongTextIsClippedOnACharacterBoundary) {
    CommandResult result;
    result.detail = std::string(2000, 'd');
    auto bytes = encode_payload(result).take();
    // 8 bytes of fixed fields and string prefix, plus the 1024-byte clip limit on the text.
    EXPECT_EQ(bytes.size(), 8u + 1024u);

    // 1023 ASCII bytes then a two-byte character: the character does not fit.
    FeatureGetRequest request;
    request.feature_name = std::string(1023, 'a') + "\xC3\xA9";
    auto clipped = encode_payload(request);
    ASSERT_TRUE(clipped.ok());
    // 1023 + 2 would exceed 1024, so the whole character is dropped rather than split, leaving
    // 1023 bytes after the prefix. encoded_size counts the same clipping.
    EXPECT_EQ(clipped.size(), 2u + 1023u);
    EXPECT_EQ(encoded_size(request), clipped.size());
}

TEST(PayloadEncode, ListsBeyondTheSixteenBitCountAreRefused) {
    TrajectoryChunkCommand chunk;
    chunk.points.resize(65535);
    // 65535 is the largest count a 16-bit field can hold.
    EXPECT_TRUE(encode_payload(chunk).ok());
    chunk.points.resize(65536);
    // One more element cannot be counted, so the writer reports not ok and its bytes must not be
    // sent.
    EXPECT_FALSE(encode_payload(chunk).ok());

    FeatureListResponse list;
    list.feature_names.assign(65536, "f");
    // Lists of strings hit the same limit.
    EXPECT_FALSE(encode_payload(list).ok());
}

}  // namespace
}  // namespace corvex
