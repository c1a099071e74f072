// The stack of the calling thread, trimmed to what it uses.
#pragma once

namespace Tavrix {

// Tells the system that the committed pages of the calling thread's stack well below the
// current frame hold nothing of interest: they stay committed and usable, and their
// physical pages may be taken back. Wine commits the whole stack of every new thread and
// touches most of it (about 1 MB resident a thread); on Windows the committed part below
// the frame is already small. Call it at the start of a thread's entry.
void ReleaseUnusedStack() noexcept;

} // namespace Tavrix
