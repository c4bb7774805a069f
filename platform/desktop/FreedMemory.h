#pragma once

namespace platform {

/// The C library's hold on memory the application has freed. Glibc keeps freed memory in its
/// heaps (one per thread that ever allocated, up to eight per core) for reuse; after a burst
/// (a window's scene, a recording's buffers) nothing is handed back on its own.
namespace FreedMemory {

/// Once, before the first thread starts: at most `heaps` heaps, so that the capture, sound and
/// encoder threads share them instead of each keeping its own high-water mark.
void limitHeaps(int heaps) noexcept;

/// Once, before the first thread starts: blocks of `bytes` and more get a mapping of their own,
/// handed back the moment they are freed. Glibc's own threshold rises with the largest block
/// freed, after which an encoder's frames come from the heaps and stay there once it is gone.
void mapLargeBlocks(int bytes) noexcept;

/// Hands what is free at the top and in the middle of every heap back to the system. Takes a
/// few milliseconds: for when a burst has ended, not for every frame. Any thread.
void giveBack() noexcept;

} // namespace FreedMemory
} // namespace platform
