// tolvane_gcs: the operator's desktop program.
#include "src/desktop/run.hpp"

int main() { app_lib::run(); }
