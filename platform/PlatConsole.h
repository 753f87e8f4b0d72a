#pragma once

// Console keys. Both work only when standard input is a terminal; without
// one there is never a key. The first call switches the terminal to
// non-canonical, no-echo mode, restored at process exit. Call from one
// thread.

// True when a key is waiting (poll, no wait).
bool PlatKbHit();
// Next key byte (waits for one), or -1 without a terminal or at end of input.
int PlatGetChar();

// Console runs end on SIGTERM and SIGINT as on the Escape key: after
// PlatCatchStopSignals, those signals only set a flag that
// PlatStopSignalled reads. Call it once, from the main thread.
void PlatCatchStopSignals();
bool PlatStopSignalled();
