// sound_handles.h — the programs' sound handles (platform/sound.h) as the
// platform's end sees them (sound_handles.cpp).
#pragma once

void sound_end_all();  // releases every loaded sound; before the mixer closes
