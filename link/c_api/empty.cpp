// Placeholder translation unit until the exported functions exist.
