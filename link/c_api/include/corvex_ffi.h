/* libcorvex_ffi: the C interface of the Corvex link library.
 *
 * The caller allocates every record and keeps ownership; the library never
 * keeps a pointer to a caller's record after a call returns. Texts go in as
 * NUL-terminated strings and come out in fixed, always NUL-terminated arrays.
 * Records are a binary contract: sizes and offsets are checked below. */
#ifndef CORVEX_FFI_H
#define CORVEX_FFI_H

#include <stddef.h>
#include <stdint.h>

/* Default visibility keeps these functions exported when the library is built with symbols hidden
   by default. */
#define CORVEX_FFI_API __attribute__((visibility("default")))

#ifdef __cplusplus
/* C++ and C11 spell the compile-time assertion differently; this macro lets the layout checks at
   the end compile in both languages. */
#define CORVEX_FFI_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define CORVEX_FFI_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define CORVEX_FFI_ABI_VERSION 1

/* Result codes returned by every function that reports success or failure. */
enum corvex_result {
    /* 0 is the only success code, so a caller can treat any nonzero return as failure. */
    CORVEX_RESULT_OK = 0,
    CORVEX_RESULT_INVALID_ARGUMENT = 1,
    CORVEX_RESULT_SOCKET_ERROR = 2,
    CORVEX_RESULT_BIND_ERROR = 3,
    CORVEX_RESULT_LISTEN_ERROR = 4,
    CORVEX_RESULT_CONNECT_ERROR = 5,
    CORVEX_RESULT_TIMEOUT = 6,
    CORVEX_RESULT_ENCODE_ERROR = 7,
    CORVEX_RESULT_DECODE_ERROR = 8,
    CORVEX_RESULT_CHECKSUM_MISMATCH = 9,
    CORVEX_RESULT_INVALID_HEADER = 10,
    CORVEX_RESULT_RUNTIME_STOPPED = 11,
    CORVEX_RESULT_PROTOCOL_MISMATCH = 12,
    CORVEX_RESULT_UNAUTHORIZED = 13,
    CORVEX_RESULT_REJECTED = 14,
    CORVEX_RESULT_INTERNAL = 15,
    /* A flight command not sent: a Land (a Return) of the same session made
     * after it went to the vehicle first. */
    CORVEX_RESULT_SUPERSEDED_BY_LAND = 16,
    CORVEX_RESULT_SUPERSEDED_BY_RETURN = 17,
    /* A flight command other than Land and Return not sent: the vehicle has
     * not yet taken the commands sent before it on that link. */
    CORVEX_RESULT_LINK_BUSY = 18,
    /* Kept apart from 0 to 18. The typed polls return it when the queue is empty, and an error
       event's code, being limited to 0 to 15, never carries it. */
    CORVEX_RESULT_NOT_FOUND = 100
};

/* Kinds of corvex_runtime_event. */
enum corvex_event_kind {
    /* corvex_runtime_poll_event returns this kind, with CORVEX_RESULT_OK, when nothing is queued. */
    CORVEX_EVENT_NONE = 0,
    /* Kinds 1 to 9 follow the order of the members of corvex_runtime_event.body: link, error,
       command_result, vehicle_core_state, vehicle_event, feature_list, feature_get, px4_state,
       authority_status. */
    CORVEX_EVENT_LINK = 1,
    CORVEX_EVENT_ERROR = 2,
    CORVEX_EVENT_COMMAND_RESULT = 3,
    CORVEX_EVENT_VEHICLE_CORE_STATE = 4,
    CORVEX_EVENT_VEHICLE_EVENT = 5,
    CORVEX_EVENT_FEATURE_LIST = 6,
    CORVEX_EVENT_FEATURE_GET = 7,
    CORVEX_EVENT_PX4_STATE = 8,
    CORVEX_EVENT_AUTHORITY_STATUS = 9
};

/* Opaque runtime handle, made by corvex_runtime_create. */
typedef struct corvex_runtime corvex_runtime;

/* Start options read by corvex_runtime_start. */
typedef struct corvex_runtime_config {
    /* 184 for this layout, as the size check at the end of this header pins it. */
    uint64_t struct_size; /* must be sizeof(corvex_runtime_config) */
    uint16_t udp_bind_port;
    uint16_t udp_target_port;
    uint16_t tcp_listen_port;
    /* Puts tcp_connect_timeout_ms at offset 16; every padding field here is explicit so the layout
       checks below hold on each compiler. */
    uint8_t padding0[2];
    uint32_t tcp_connect_timeout_ms;
    uint32_t tcp_poll_interval_ms;
    uint64_t max_buffer_bytes;
    uint8_t agent_type;
    uint8_t padding1[3];
    uint32_t agent_id;
    uint8_t role;
    uint8_t padding2[3];
    uint32_t capability_flags;
    char shared_secret[64];   /* empty keeps the built-in default */
    char multicast_group[64]; /* empty keeps "224.1.1.1" */
    uint8_t reserved_mode;    /* 1 to 3, anything else keeps 2 */
    /* Index 0 is QoS class 1 and index 3 is class 4; for example {1, 2, 0, 0} sends class 1 over
       TCP and class 2 over UDP, and leaves classes 3 and 4 at the default. */
    uint8_t qos_transport[4]; /* per QoS class 1..4: 1 TCP, 2 UDP, else default */
    uint8_t tcp_fallback;
    /* tcp_fallback sits at 181, so these two bytes bring the size to 184, a multiple of 8 as the
       uint64_t members need. */
    uint8_t padding3[2];
} corvex_runtime_config;

/* A connected TCP peer: "address:port". */
typedef struct corvex_peer {
    char peer_id[128];
} corvex_peer;

typedef struct corvex_session {
    uint64_t session_id;
} corvex_session;

/* scope: 1 entity (target_id), 2 group (group_id), 3 broadcast. */
typedef struct corvex_target_selector {
    uint64_t struct_size; /* must be sizeof(corvex_target_selector) */
    uint8_t scope;
    uint8_t agent_type; /* 0 = any */
    uint16_t reserved0;
    /* Read with scope 1; group_id goes with scope 2. */
    uint32_t target_id;
    uint32_t group_id;
    uint32_t reserved1;
} corvex_target_selector;

/* What a command publish or feature request was sent as. */
typedef struct corvex_command_handle {
    uint64_t session_id;
    uint64_t message_id;
    /* For a Land or Return that is not written again, this holds the message id of the same
       command already on its way. */
    uint64_t correlation_id;
    /* Copy of the selector the command went to, at offset 24; the record is 48 bytes. */
    corvex_target_selector target;
} corvex_command_handle;

typedef struct corvex_session_info {
    /* The library never writes this field, so the caller must set it before every describe call. */
    uint64_t struct_size; /* set by the caller; never written */
    uint64_t session_id;
    uint8_t state; /* 1 DISCOVERED .. 9 INVALID; 5 ACTIVE */
    /* The reserved arrays keep each small field 4-byte aligned: state at 16, agent_type at 20,
       role at 28, then peer at 32. */
    uint8_t reserved0[3];
    uint8_t agent_type;
    uint8_t reserved1[3];
    uint32_t agent_id;
    uint8_t role;
    uint8_t reserved2[3];
    corvex_peer peer;
    uint32_t capabilities;
    char node_name[128];
    /* node_name ends at 292; these 4 bytes round the size up to 296, a multiple of 8. */
    uint8_t reserved3[4];
} corvex_session_info;

typedef struct corvex_authority_lease {
    uint8_t state;
    /* Seven bytes put session_id on an 8-byte boundary at offset 8. */
    uint8_t reserved0[7];
    uint64_t session_id;
    /* At offset 16, 24 bytes long, so control_source lands at 40. */
    corvex_target_selector target;
    uint8_t control_source;
    uint8_t reserved1[3];
    uint32_t lease_ms;
    /* An absolute time, unlike lease_ms, which is a length of time. */
    uint64_t expires_at_ms; /* ms since the Unix epoch */
    /* The connection that holds the lease, at offset 56; the record ends at 184. */
    corvex_peer holder;
} corvex_authority_lease;

typedef struct corvex_takeoff_command {
    /* Standard C does not allow an empty struct, so each of these parameterless commands carries a
       single byte. */
    uint8_t reserved;
} corvex_takeoff_command;

typedef struct corvex_land_command {
    uint8_t reserved;
} corvex_land_command;

typedef struct corvex_return_command {
    uint8_t reserved;
} corvex_return_command;

/* Metres and radians. */
typedef struct corvex_goto_command {
    float x;
    float y;
    float z;
    float yaw;
} corvex_goto_command;

typedef struct corvex_velocity_setpoint_command {
    float vx;
    float vy;
    float vz;
    float yaw_rate;
    /* padding0 rounds the record up to 20 bytes. */
    uint8_t body_frame; /* non-zero: body frame */
    uint8_t padding0[3];
} corvex_velocity_setpoint_command;

typedef struct corvex_vehicle_core_state {
    /* Any nonzero byte reaches the receiver as armed. */
    uint8_t armed;
    uint8_t nav_mode;
    /* Puts position_x at offset 4; the seven floats then end at 32. */
    uint8_t padding0[2];
    float position_x;
    float position_y;
    float position_z;
    float velocity_x;
    float velocity_y;
    float velocity_z;
    float battery_percent;
} corvex_vehicle_core_state;

/* Event bodies. Offsets are within the body, which starts at byte 8 of
 * corvex_runtime_event. Lists are joined with "," (no spaces). */

typedef struct corvex_link_event {
    /* With peer_id at 4 and address at 132, the body ends at 196, record byte 204. */
    uint8_t transport;
    uint8_t up;
    uint16_t port;
    char peer_id[128];
    char address[64];
} corvex_link_event;

typedef struct corvex_error_event {
    /* Only 0 to 15: the superseded, link-busy and not-found results never arrive as an error
       event. */
    uint16_t code; /* a CORVEX_RESULT_* value, 0 to 15 */
    uint8_t transport;
    uint8_t reserved0;
    uint16_t port;
    char peer_id[128];
    char address[64];
    char message[256];
} corvex_error_event;

typedef struct corvex_command_result {
    uint64_t session_id;
    uint64_t message_id;
    uint64_t correlation_id;
    uint16_t command_kind;
    uint8_t phase;
    uint8_t reserved0;
    /* After kind, phase and reserved0 this field sits at 28; detail runs from 31 to 286 and
       reserved1 rounds the size up to 288. */
    uint16_t code;
    uint8_t progress;
    char detail[256];
    uint8_t reserved1;
} corvex_command_result;

typedef struct corvex_vehicle_core_state_event {
    uint64_t session_id;
    uint64_t message_id;
    uint64_t correlation_id;
    uint8_t agent_type;
    uint8_t reserved0[3];
    uint32_t agent_id;
    uint8_t role;
    /* armed and nav_mode follow role at 33 and 34; reserved1 aligns position_x to 36, and
       battery_percent ends the 64-byte body. */
    uint8_t armed;
    uint8_t nav_mode;
    uint8_t reserved1;
    float position_x;
    float position_y;
    float position_z;
    float velocity_x;
    float velocity_y;
    float velocity_z;
    float battery_percent;
} corvex_vehicle_core_state_event;

typedef struct corvex_vehicle_event {
    uint64_t session_id;
    uint64_t message_id;
    uint64_t correlation_id;
    uint8_t kind;
    uint8_t code_1;
    char text[256];
} corvex_vehicle_event;

typedef struct corvex_feature_list_event {
    uint64_t session_id;
    uint64_t message_id;
    uint64_t correlation_id;
    uint8_t success;
    char message[256];
    /* Names joined with "," and no spaces, for example "a,b"; it holds at most 2047 characters
       plus the NUL. */
    char feature_names[2048];
} corvex_feature_list_event;

typedef struct corvex_feature_get_event {
    uint64_t session_id;
    uint64_t message_id;
    uint64_t correlation_id;
    uint8_t success;
    uint8_t running;
    uint8_t auto_start;
    char message[256];
    char feature_name[128];
    char group[128];
    char description[512];
    char depends_on[1024];
    char start_preview_units[1024];
    /* This body ends at 3099 + 2048 = 5147 bytes, the largest of the union members. */
    char start_preview_commands[2048];
} corvex_feature_get_event;

typedef struct corvex_px4_state_event {
    uint64_t session_id;
    uint64_t message_id;
    uint64_t correlation_id;
    uint8_t agent_type;
    uint8_t reserved0[3];
    uint32_t agent_id;
    uint8_t role;
    uint8_t connected;
    uint8_t armed;
    /* Fixed 32-byte text starting at 35, so system_status falls at 67. */
    char flight_mode[32];
    uint8_t system_status;
    uint8_t landed_state;
    uint8_t reserved1[3];
    float battery_voltage;
    float battery_current;
    float battery_remaining;
    float position_x;
    float position_y;
    float position_z;
    float velocity_x;
    float velocity_y;
    float velocity_z;
    float heading_rad;
    float target_position_x;
    float target_position_y;
    float target_position_z;
    float target_yaw;
    /* At offset 128, after target_yaw at 124. */
    uint8_t target_valid;
} corvex_px4_state_event;

typedef struct corvex_authority_status_event {
    uint8_t state;
    uint8_t reserved0[7];
    uint64_t session_id;
    uint32_t lease_ms;
    uint16_t code;
    /* Starts at 22, right after the 2-byte code at 20. */
    char detail[256];
} corvex_authority_status_event;

/* The largest body, corvex_feature_get_event, ends at 5147; rounded up to a multiple of 8 this
   gives 5152, and 8 + 5152 is the 5160-byte record checked below. */
#define CORVEX_RUNTIME_EVENT_BODY_BYTES 5152

/* One queued event. Bytes the kind does not use are 0; kinds a caller does
 * not know can be skipped since the record size is fixed. */
typedef struct corvex_runtime_event {
    uint8_t kind; /* enum corvex_event_kind */
    /* Seven bytes put the body at offset 8, so every body field keeps 8-byte alignment. */
    uint8_t reserved[7];
    union {
        corvex_link_event link;
        corvex_error_event error;
        corvex_command_result command_result;
        corvex_vehicle_core_state_event vehicle_core_state;
        corvex_vehicle_event vehicle_event;
        corvex_feature_list_event feature_list;
        corvex_feature_get_event feature_get;
        corvex_px4_state_event px4_state;
        corvex_authority_status_event authority_status;
        /* Fixes the union at 5152 bytes whatever the members are, and lets a caller copy or skip
           the body of a kind it does not know. */
        uint8_t bytes[CORVEX_RUNTIME_EVENT_BODY_BYTES];
    } body;
} corvex_runtime_event;

/* Lifecycle and metadata. */
CORVEX_FFI_API int corvex_ffi_abi_version(void);
CORVEX_FFI_API const char* corvex_result_name(int code);
CORVEX_FFI_API int corvex_runtime_create(corvex_runtime** out);
CORVEX_FFI_API void corvex_runtime_destroy(corvex_runtime* rt);
CORVEX_FFI_API int corvex_runtime_start(corvex_runtime* rt, const corvex_runtime_config* config);
CORVEX_FFI_API int corvex_runtime_stop(corvex_runtime* rt);

/* Event queue. An empty queue gives CORVEX_RESULT_OK with kind NONE from
 * corvex_runtime_poll_event, and CORVEX_RESULT_NOT_FOUND from the typed polls. */
CORVEX_FFI_API int corvex_runtime_poll_event(corvex_runtime* rt, corvex_runtime_event* out);
/* These polls return only their own kind and give CORVEX_RESULT_NOT_FOUND when nothing of it is
   queued. */
CORVEX_FFI_API int corvex_runtime_poll_command_result(corvex_runtime* rt, corvex_command_result* out);
CORVEX_FFI_API int corvex_runtime_poll_vehicle_core_state(corvex_runtime* rt,
                                                          corvex_vehicle_core_state_event* out);

/* Peers and sessions. */
CORVEX_FFI_API int corvex_peer_connect(corvex_runtime* rt, const char* host, uint16_t port, corvex_peer* out);
/* Closes the connection that corvex_peer_connect made to the peer, if it is
 * open; the sessions on it end. Closing a peer without one is no error. */
CORVEX_FFI_API int corvex_peer_close(corvex_runtime* rt, const corvex_peer* peer);
CORVEX_FFI_API int corvex_session_open(corvex_runtime* rt, const corvex_peer* peer, const char* node_name,
                                       uint64_t* out_session_id);
/* Fills every field of out except struct_size, which the caller sets beforehand. */
CORVEX_FFI_API int corvex_session_describe(corvex_runtime* rt, const corvex_session* session,
                                           corvex_session_info* out);

/* Control authority. */
CORVEX_FFI_API int corvex_authority_request(corvex_runtime* rt, const corvex_peer* peer,
                                            const corvex_session* session, const corvex_target_selector* target,
                                            uint8_t control_source, uint32_t lease_ms, int preempt);
/* Takes the same arguments as corvex_authority_request except preempt. */
CORVEX_FFI_API int corvex_authority_renew(corvex_runtime* rt, const corvex_peer* peer, const corvex_session* session,
                                          const corvex_target_selector* target, uint8_t control_source,
                                          uint32_t lease_ms);
CORVEX_FFI_API int corvex_authority_release(corvex_runtime* rt, const corvex_peer* peer,
                                            const corvex_session* session, const corvex_target_selector* target);
/* Succeeds only while this runtime holds a lease, so polling it is how a vehicle waits for a
   grant. */
CORVEX_FFI_API int corvex_authority_current(corvex_runtime* rt, corvex_authority_lease* out);

/* Flight commands. `out` may be NULL. A Land or Return published while the
 * same command of its session is on its way (written, not answered, within
 * its lifetime, and the session's newest command) is not written again: the
 * call succeeds, and `out` names its own message id and, as correlation id,
 * the one on its way, whose results answer it. */
CORVEX_FFI_API int corvex_command_publish_takeoff(corvex_runtime* rt, const corvex_peer* peer,
                                                  const corvex_session* session,
                                                  const corvex_target_selector* target,
                                                  const corvex_takeoff_command* params, corvex_command_handle* out);
CORVEX_FFI_API int corvex_command_publish_land(corvex_runtime* rt, const corvex_peer* peer,
                                               const corvex_session* session, const corvex_target_selector* target,
                                               const corvex_land_command* params, corvex_command_handle* out);
CORVEX_FFI_API int corvex_command_publish_return(corvex_runtime* rt, const corvex_peer* peer,
                                                 const corvex_session* session, const corvex_target_selector* target,
                                                 const corvex_return_command* params, corvex_command_handle* out);
CORVEX_FFI_API int corvex_command_publish_goto(corvex_runtime* rt, const corvex_peer* peer,
                                               const corvex_session* session, const corvex_target_selector* target,
                                               const corvex_goto_command* params, corvex_command_handle* out);
CORVEX_FFI_API int corvex_command_publish_velocity_setpoint(corvex_runtime* rt, const corvex_peer* peer,
                                                            const corvex_session* session,
                                                            const corvex_target_selector* target,
                                                            const corvex_velocity_setpoint_command* params,
                                                            corvex_command_handle* out);

/* Flight commands numbered ahead. A message id reserved here and given to
 * one of the _reserved publishers below fixes that command's place among the
 * flight commands of its session: a Land or Return whose id is higher
 * overtakes it however late it is published (it is then refused with
 * CORVEX_RESULT_SUPERSEDED_BY_LAND or _RETURN). Each reserved id is for one
 * command; an id never reserved is refused with
 * CORVEX_RESULT_INVALID_ARGUMENT. `out` may be NULL. */
CORVEX_FFI_API int corvex_command_reserve_message_id(corvex_runtime* rt, uint64_t* out_message_id);
/* message_id must come from corvex_command_reserve_message_id and is good for one command. For
   example, with ids A < B reserved, a Go-to on A and a Land on B: if the Land overtakes it,
   publishing the Go-to on A is refused with CORVEX_RESULT_SUPERSEDED_BY_LAND. */
CORVEX_FFI_API int corvex_command_publish_takeoff_reserved(corvex_runtime* rt, const corvex_peer* peer,
                                                           const corvex_session* session,
                                                           const corvex_target_selector* target,
                                                           const corvex_takeoff_command* params, uint64_t message_id,
                                                           corvex_command_handle* out);
CORVEX_FFI_API int corvex_command_publish_land_reserved(corvex_runtime* rt, const corvex_peer* peer,
                                                        const corvex_session* session,
                                                        const corvex_target_selector* target,
                                                        const corvex_land_command* params, uint64_t message_id,
                                                        corvex_command_handle* out);
CORVEX_FFI_API int corvex_command_publish_return_reserved(corvex_runtime* rt, const corvex_peer* peer,
                                                          const corvex_session* session,
                                                          const corvex_target_selector* target,
                                                          const corvex_return_command* params, uint64_t message_id,
                                                          corvex_command_handle* out);
CORVEX_FFI_API int corvex_command_publish_goto_reserved(corvex_runtime* rt, const corvex_peer* peer,
                                                        const corvex_session* session,
                                                        const corvex_target_selector* target,
                                                        const corvex_goto_command* params, uint64_t message_id,
                                                        corvex_command_handle* out);
CORVEX_FFI_API int corvex_command_publish_velocity_setpoint_reserved(corvex_runtime* rt, const corvex_peer* peer,
                                                                     const corvex_session* session,
                                                                     const corvex_target_selector* target,
                                                                     const corvex_velocity_setpoint_command* params,
                                                                     uint64_t message_id, corvex_command_handle* out);

/* Vehicle side: publish the core state. session_id may be 0. */
CORVEX_FFI_API int corvex_publish_vehicle_core_state(corvex_runtime* rt, const corvex_peer* peer,
                                                     const corvex_target_selector* target,
                                                     const corvex_vehicle_core_state* state, uint64_t session_id);

/* System-service feature requests. `out` may be NULL. */
CORVEX_FFI_API int corvex_system_service_request_feature_list(corvex_runtime* rt, const corvex_peer* peer,
                                                              const corvex_session* session,
                                                              const corvex_target_selector* target,
                                                              corvex_command_handle* out);
CORVEX_FFI_API int corvex_system_service_request_feature_get(corvex_runtime* rt, const corvex_peer* peer,
                                                             const corvex_session* session,
                                                             const corvex_target_selector* target,
                                                             const char* feature_name, corvex_command_handle* out);

/* Layout checks: these records cross between separately built code. */
#define CORVEX_FFI_CHECK_SIZE(type, size) CORVEX_FFI_STATIC_ASSERT(sizeof(type) == (size), #type " size")
/* The failure message names both the type and the field, so a broken layout shows where the offset
   moved. */
#define CORVEX_FFI_CHECK_OFFSET(type, field, off) \
    CORVEX_FFI_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " offset")

/* Each size and offset check stops the build if a compiler lays a record out differently from this
   contract. */
CORVEX_FFI_CHECK_SIZE(corvex_runtime_config, 184);
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_config, udp_bind_port, 8);
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_config, udp_target_port, 10);
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_config, tcp_listen_port, 12);
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_config, tcp_connect_timeout_ms, 16);
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_config, tcp_poll_interval_ms, 20);
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_config, max_buffer_bytes, 24);
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_config, agent_type, 32);
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_config, agent_id, 36);
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_config, role, 40);
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_config, capability_flags, 44);
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_config, shared_secret, 48);
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_config, multicast_group, 112);
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_config, reserved_mode, 176);
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_config, qos_transport, 177);
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_config, tcp_fallback, 181);

/* 128 bytes of text and nothing else, so a peer can be passed as a plain char array. */
CORVEX_FFI_CHECK_SIZE(corvex_peer, 128);
CORVEX_FFI_CHECK_SIZE(corvex_session, 8);

CORVEX_FFI_CHECK_SIZE(corvex_target_selector, 24);
CORVEX_FFI_CHECK_OFFSET(corvex_target_selector, scope, 8);
CORVEX_FFI_CHECK_OFFSET(corvex_target_selector, agent_type, 9);
CORVEX_FFI_CHECK_OFFSET(corvex_target_selector, target_id, 12);
CORVEX_FFI_CHECK_OFFSET(corvex_target_selector, group_id, 16);

CORVEX_FFI_CHECK_SIZE(corvex_command_handle, 48);
CORVEX_FFI_CHECK_OFFSET(corvex_command_handle, correlation_id, 16);
CORVEX_FFI_CHECK_OFFSET(corvex_command_handle, target, 24);

CORVEX_FFI_CHECK_SIZE(corvex_session_info, 296);
CORVEX_FFI_CHECK_OFFSET(corvex_session_info, session_id, 8);
CORVEX_FFI_CHECK_OFFSET(corvex_session_info, state, 16);
CORVEX_FFI_CHECK_OFFSET(corvex_session_info, agent_type, 20);
CORVEX_FFI_CHECK_OFFSET(corvex_session_info, agent_id, 24);
CORVEX_FFI_CHECK_OFFSET(corvex_session_info, role, 28);
CORVEX_FFI_CHECK_OFFSET(corvex_session_info, peer, 32);
CORVEX_FFI_CHECK_OFFSET(corvex_session_info, capabilities, 160);
CORVEX_FFI_CHECK_OFFSET(corvex_session_info, node_name, 164);

CORVEX_FFI_CHECK_SIZE(corvex_authority_lease, 184);
CORVEX_FFI_CHECK_OFFSET(corvex_authority_lease, session_id, 8);
CORVEX_FFI_CHECK_OFFSET(corvex_authority_lease, target, 16);
CORVEX_FFI_CHECK_OFFSET(corvex_authority_lease, control_source, 40);
CORVEX_FFI_CHECK_OFFSET(corvex_authority_lease, lease_ms, 44);
CORVEX_FFI_CHECK_OFFSET(corvex_authority_lease, expires_at_ms, 48);
CORVEX_FFI_CHECK_OFFSET(corvex_authority_lease, holder, 56);

CORVEX_FFI_CHECK_SIZE(corvex_takeoff_command, 1);
CORVEX_FFI_CHECK_SIZE(corvex_land_command, 1);
CORVEX_FFI_CHECK_SIZE(corvex_return_command, 1);
CORVEX_FFI_CHECK_SIZE(corvex_goto_command, 16);
CORVEX_FFI_CHECK_SIZE(corvex_velocity_setpoint_command, 20);
CORVEX_FFI_CHECK_OFFSET(corvex_velocity_setpoint_command, body_frame, 16);
CORVEX_FFI_CHECK_SIZE(corvex_vehicle_core_state, 32);
CORVEX_FFI_CHECK_OFFSET(corvex_vehicle_core_state, position_x, 4);
CORVEX_FFI_CHECK_OFFSET(corvex_vehicle_core_state, battery_percent, 28);

/* Event record: body offsets plus 8 give the offset within the record. */
CORVEX_FFI_CHECK_SIZE(corvex_runtime_event, 5160);
/* Body offsets plus 8 give record offsets, which is how the "body end" checks below are written. */
CORVEX_FFI_CHECK_OFFSET(corvex_runtime_event, body, 8);

CORVEX_FFI_CHECK_OFFSET(corvex_link_event, port, 2);
CORVEX_FFI_CHECK_OFFSET(corvex_link_event, peer_id, 4);
CORVEX_FFI_CHECK_OFFSET(corvex_link_event, address, 132);
/* 132 + 64 = 196 within the body, which is record byte 204 minus the 8-byte header. */
CORVEX_FFI_STATIC_ASSERT(offsetof(corvex_link_event, address) + 64 == 204 - 8, "link body end");

CORVEX_FFI_CHECK_OFFSET(corvex_error_event, transport, 2);
CORVEX_FFI_CHECK_OFFSET(corvex_error_event, port, 4);
CORVEX_FFI_CHECK_OFFSET(corvex_error_event, peer_id, 6);
CORVEX_FFI_CHECK_OFFSET(corvex_error_event, address, 134);
CORVEX_FFI_CHECK_OFFSET(corvex_error_event, message, 198);
/* 198 + 256 = 454 within the body, or record byte 462. */
CORVEX_FFI_STATIC_ASSERT(offsetof(corvex_error_event, message) + 256 == 462 - 8, "error body end");

CORVEX_FFI_CHECK_SIZE(corvex_command_result, 288);
CORVEX_FFI_CHECK_OFFSET(corvex_command_result, command_kind, 24);
CORVEX_FFI_CHECK_OFFSET(corvex_command_result, phase, 26);
CORVEX_FFI_CHECK_OFFSET(corvex_command_result, code, 28);
CORVEX_FFI_CHECK_OFFSET(corvex_command_result, progress, 30);
CORVEX_FFI_CHECK_OFFSET(corvex_command_result, detail, 31);

/* battery_percent at 60 plus 4 bytes gives exactly 64. */
CORVEX_FFI_CHECK_SIZE(corvex_vehicle_core_state_event, 64);
CORVEX_FFI_CHECK_OFFSET(corvex_vehicle_core_state_event, agent_type, 24);
CORVEX_FFI_CHECK_OFFSET(corvex_vehicle_core_state_event, agent_id, 28);
CORVEX_FFI_CHECK_OFFSET(corvex_vehicle_core_state_event, role, 32);
CORVEX_FFI_CHECK_OFFSET(corvex_vehicle_core_state_event, armed, 33);
CORVEX_FFI_CHECK_OFFSET(corvex_vehicle_core_state_event, nav_mode, 34);
CORVEX_FFI_CHECK_OFFSET(corvex_vehicle_core_state_event, position_x, 36);
CORVEX_FFI_CHECK_OFFSET(corvex_vehicle_core_state_event, battery_percent, 60);

CORVEX_FFI_CHECK_OFFSET(corvex_vehicle_event, kind, 24);
CORVEX_FFI_CHECK_OFFSET(corvex_vehicle_event, code_1, 25);
CORVEX_FFI_CHECK_OFFSET(corvex_vehicle_event, text, 26);

CORVEX_FFI_CHECK_OFFSET(corvex_feature_list_event, success, 24);
CORVEX_FFI_CHECK_OFFSET(corvex_feature_list_event, message, 25);
CORVEX_FFI_CHECK_OFFSET(corvex_feature_list_event, feature_names, 281);

CORVEX_FFI_CHECK_OFFSET(corvex_feature_get_event, success, 24);
CORVEX_FFI_CHECK_OFFSET(corvex_feature_get_event, running, 25);
CORVEX_FFI_CHECK_OFFSET(corvex_feature_get_event, auto_start, 26);
CORVEX_FFI_CHECK_OFFSET(corvex_feature_get_event, message, 27);
CORVEX_FFI_CHECK_OFFSET(corvex_feature_get_event, feature_name, 283);
CORVEX_FFI_CHECK_OFFSET(corvex_feature_get_event, group, 411);
CORVEX_FFI_CHECK_OFFSET(corvex_feature_get_event, description, 539);
CORVEX_FFI_CHECK_OFFSET(corvex_feature_get_event, depends_on, 1051);
CORVEX_FFI_CHECK_OFFSET(corvex_feature_get_event, start_preview_units, 2075);
/* 3099 + 2048 = 5147, the end that CORVEX_RUNTIME_EVENT_BODY_BYTES rounds up to 5152. */
CORVEX_FFI_CHECK_OFFSET(corvex_feature_get_event, start_preview_commands, 3099);

CORVEX_FFI_CHECK_OFFSET(corvex_px4_state_event, agent_type, 24);
CORVEX_FFI_CHECK_OFFSET(corvex_px4_state_event, agent_id, 28);
CORVEX_FFI_CHECK_OFFSET(corvex_px4_state_event, role, 32);
CORVEX_FFI_CHECK_OFFSET(corvex_px4_state_event, connected, 33);
CORVEX_FFI_CHECK_OFFSET(corvex_px4_state_event, armed, 34);
CORVEX_FFI_CHECK_OFFSET(corvex_px4_state_event, flight_mode, 35);
CORVEX_FFI_CHECK_OFFSET(corvex_px4_state_event, system_status, 67);
CORVEX_FFI_CHECK_OFFSET(corvex_px4_state_event, landed_state, 68);
CORVEX_FFI_CHECK_OFFSET(corvex_px4_state_event, battery_voltage, 72);
CORVEX_FFI_CHECK_OFFSET(corvex_px4_state_event, position_x, 84);
CORVEX_FFI_CHECK_OFFSET(corvex_px4_state_event, velocity_x, 96);
CORVEX_FFI_CHECK_OFFSET(corvex_px4_state_event, heading_rad, 108);
CORVEX_FFI_CHECK_OFFSET(corvex_px4_state_event, target_position_x, 112);
CORVEX_FFI_CHECK_OFFSET(corvex_px4_state_event, target_yaw, 124);
CORVEX_FFI_CHECK_OFFSET(corvex_px4_state_event, target_valid, 128);

CORVEX_FFI_CHECK_OFFSET(corvex_authority_status_event, session_id, 8);
CORVEX_FFI_CHECK_OFFSET(corvex_authority_status_event, lease_ms, 16);
CORVEX_FFI_CHECK_OFFSET(corvex_authority_status_event, code, 20);
CORVEX_FFI_CHECK_OFFSET(corvex_authority_status_event, detail, 22);

#undef CORVEX_FFI_CHECK_SIZE
#undef CORVEX_FFI_CHECK_OFFSET

#ifdef __cplusplus
}
#endif

#endif /* CORVEX_FFI_H */
