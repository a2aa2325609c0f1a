// device_latency.cpp — what the system's sound path adds beyond SDL's buffer: nothing counted here.
//
// Where SDL audio plays on Linux no sound server answered, so the device is
// ALSA's own, and SDL's granted buffer is what it holds ahead of a new chunk.
#include "platform/audio/output.h"

int64_t audio_device_latency_frames() { return 0; }
