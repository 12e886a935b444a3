/*
 * Ends count from 1, the table from 0; a number outside 1 to RunEndCount becomes DialogFailed
 * first.
 */
#include "core/run_end.h"

RunEndReport reportOf(RunEnd end) {
    return RunEndReports[static_cast<int>(runEndFrom(static_cast<std::intptr_t>(end))) - 1];
}

RunEnd runEndFrom(std::intptr_t result) {
    if (result < 1 || result > RunEndCount) {
        return RunEnd::DialogFailed;
    }
    return static_cast<RunEnd>(result);
}
