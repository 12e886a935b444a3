/*
 * Gives the shared state record its one definition, in static storage.
 */
#include "core/patch_state.h"

PatchState State;
