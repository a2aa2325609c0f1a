// pcm_voices.cpp — mixer voices over the program's own samples (platform/pcm_sound.h).
#include "platform/audio/mixer.h"
#include "platform/pcm_sound.h"

// Forwards each voice call straight to the mixer, keeping no state. The number the mixer returns
// at creation is the voice in the later calls, passed on unchecked, up to its release.
int pcm_voice_create(std::shared_ptr<const PcmBuffer> pcm) { return mixer_add_clip(std::move(pcm)); }
void pcm_voice_play(int voice, bool from_start) { mixer_play(voice, from_start); }
void pcm_voice_stop(int voice) { mixer_stop(voice); }
void pcm_voice_seek(int voice, int64_t frame) { mixer_seek(voice, frame); }
bool pcm_voice_playing(int voice) { return mixer_is_playing(voice); }
int64_t pcm_voice_heard_frame(int voice) { return mixer_heard_frames(voice); }
void pcm_voice_release(int voice) { mixer_remove(voice); }
