// Headers are small; a file without its end marker in this window is not a point cloud.
export const HEADER_SEARCH_BYTES = 1_048_576;

// Every decoded point is budgeted at this many bytes of geometry.
export const BYTES_PER_BUDGET_POINT = 32;

// LZF turns a 3-byte back-reference into at most 264 bytes, so a larger declared
// expansion cannot be honest and must not size an allocation.
export const LZF_MAX_EXPANSION = 88;
