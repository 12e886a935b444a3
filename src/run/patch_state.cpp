/*
 * Defines State, the one global record that a run's steps share.
 */
#include "run/patch_state.h"

PatchState State;
