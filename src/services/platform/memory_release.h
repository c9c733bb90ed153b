#pragma once

namespace q7 {

// Hands the memory the allocator keeps for reuse (freed blocks at the top
// and inside its heaps) back to the system. Start-up frees much of what it
// allocated (boot, the QML compilation, the first layout); without this the
// process carries it at rest. A no-op where the allocator cannot.
void releaseFreedMemory();

// Keeps every large block (128 KiB and more: decoded pictures, upload
// buffers, long texts) in a mapping of its own, handed back when it is
// freed. By default the allocator raises that threshold each time such a
// block is freed, after which the next ones come from its heaps and stay
// there as holes between small blocks. Called first thing, before threads.
void keepLargeBlocksMapped();

// Lets the program's threads share a few allocator arenas instead of each
// thread that allocates making its own: some forty threads wait at rest
// (made at the start for the process limit), and each arena keeps its own
// touched pages and free blocks. Called first thing, before threads.
void shareAllocatorArenas();

}  // namespace q7
