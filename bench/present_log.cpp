// The present log of the timing templates (kmovsp_timed): linked only into
// them, never into the program kmov packs. When KMOV_PRESENT_LOG names a
// file, every present appends one line to it: the record's due time, the
// clock when its present began and when it was done (timeGetTime ms), and
// the device's position then (samples, and the rate), and what the player
// has handed the device: samples written since open or the last rewind,
// and blocks skipped for want of a buffer (-1 once the device has been
// given up). The benchmarks and the sound test read it to time a real
// player and to check that every sample went to the device once.
#include "../player/player.h"
#include "../player/player_internal.h"
#include "../player/player_state.h"

#include <stdio.h>
#include <stdlib.h>

static FILE *present_log;

static void log_present(uint32_t began) {
    fprintf(present_log, "due %lu begun %lu shown %lu sound %lu rate %ld written %lu skipped %ld\n",
            (unsigned long)due_time, (unsigned long)began, (unsigned long)timeGetTime(),
            (unsigned long)player_sound_position(), (long)(wave_out != NULL ? wave_sample_rate : 0),
            (unsigned long)sound_written, wave_out != NULL ? (long)wave_blocks_skipped : -1L);
    fflush(present_log);
}

// Runs before WinMain: the hook is a constant-initialised pointer.
static int present_log_installed = [] {
    const char *name = getenv("KMOV_PRESENT_LOG");
    if (name == NULL || name[0] == 0)
        return 0;
    present_log = fopen(name, "w");
    if (present_log == NULL)
        return 0;
    player_present_hook = log_present;
    return 1;
}();
