/* Builds as plain C11 against the public header and drives the shared
 * library through a start and stop on ephemeral loopback ports. */
#include <stdio.h>
#include <string.h>

#include "corvex_ffi.h"

/* Number of failed expectations; main exits with 1 when it is nonzero. */
static int failures = 0;

/* A failed check is reported and counted but does not stop the run, so one run lists every
   failure. */
static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    corvex_runtime* rt = NULL;
    corvex_runtime_config config;
    corvex_runtime_event event;

    expect(corvex_ffi_abi_version() == CORVEX_FFI_ABI_VERSION, "abi version");
    expect(strcmp(corvex_result_name(CORVEX_RESULT_NOT_FOUND), "CORVEX_RESULT_NOT_FOUND") == 0, "result name");
    expect(corvex_runtime_create(NULL) == CORVEX_RESULT_INVALID_ARGUMENT, "create without out");
    expect(corvex_runtime_create(&rt) == CORVEX_RESULT_OK && rt != NULL, "create");

    /* Zeroing leaves both ports at 0, and struct_size is set to the exact size that
       corvex_runtime_start requires. */
    memset(&config, 0, sizeof config);
    config.struct_size = sizeof config;
    config.tcp_connect_timeout_ms = 1000;
    config.tcp_poll_interval_ms = 5;
    config.max_buffer_bytes = 1u << 20;
    config.agent_type = 1;
    config.role = 2;
    expect(corvex_runtime_start(rt, &config) == CORVEX_RESULT_OK, "start");

    /* The event is filled with 0xAB first, so the check proves the poll itself wrote kind as
       CORVEX_EVENT_NONE rather than it being left over. */
    memset(&event, 0xAB, sizeof event);
    expect(corvex_runtime_poll_event(rt, &event) == CORVEX_RESULT_OK && event.kind == CORVEX_EVENT_NONE,
           "empty poll");
    expect(corvex_runtime_stop(rt) == CORVEX_RESULT_OK, "stop");
    corvex_runtime_destroy(rt);

    if (failures == 0) puts("c abi: ok");
    return failures == 0 ? 0 : 1;
}
