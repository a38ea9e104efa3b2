// Sound: the wave-out device, its fixed pool of buffers, and the "adat"
// decoder that fills them.
#ifndef KMOV_PLAYER_AUDIO_DECODER_H
#define KMOV_PLAYER_AUDIO_DECODER_H

#include <stdint.h>

// The constant delta tables: ldp 4 (16 entries) and ldp 6 (64 entries).
extern const int16_t delta_table_16[16];
extern const int16_t delta_table_64[64];

// Opens the device (paused) for 16-bit mono PCM at sample_rate, allocates
// 2 x buffer_pairs buffers of samples_per_buffer samples, prepares them and
// marks them done. No device: wave_out stays null and nothing is reported.
// Returns 1, or 0 for the failure exit of player_open after a reported
// failure ("memory insufficient", "waveOutPrepareHeader %d"). An ldp other
// than 4 or 6 reports "ldp %d not supported" and goes on (returns 1).
int wave_output_open(unsigned wave_device, int32_t sample_rate, int32_t bits_per_code,
                     int32_t samples_per_buffer, int32_t buffer_pairs);

// Decodes the pending "adat" record into the first free buffer and queues
// it, or skips the payload when there is no device, no delta table or no
// free buffer. It never waits: the tick holds a block that is due while
// the device plays and every buffer is queued (wave_output_full), so only
// blocks that meet a full pool on a paused device (a lead-in longer than
// the pool) are skipped. On return current_length is 0 and the ring stands
// behind the payload.
void decode_audio_block(void);

// Non-zero while a written buffer has not yet been played (the device has
// sound to play).
int wave_output_busy(void);

// Non-zero when a block would find no free buffer: the device is open with
// a delta table and at least one buffer, and every buffer is queued.
int wave_output_full(void);

// Notes that the device has just been started or resumed at `now`: from
// here it has WAVE_DEAD_MS to hand a buffer back.
void wave_output_running(uint32_t now);

// Called by the tick while the device runs. Non-zero when it holds buffers
// and has handed none back for 3 s beyond one buffer's playing time since
// it was started or last handed one back (unplugged, or a sound server
// that no longer plays): the tick then closes it and the movie goes on
// silent.
int wave_output_dead(uint32_t now);

// Resets the device, unprepares and frees the buffers and closes the
// device; nothing when wave_out is null.
void wave_output_close(void);

#endif
