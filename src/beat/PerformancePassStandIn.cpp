/*
 * Reports the pass as not ready and leaves the beat untouched.
 */
#include "beat/PerformancePassStandIn.h"

bool performancePassReady() { return false; }

void runPerformancePass(Beat&, const StyleProfile&, Lcg48&) {}
