#pragma once

namespace q7 {

// Hands the memory the allocator keeps for reuse (freed blocks at the top
// and inside its heaps) back to the system. Start-up frees much of what it
// allocated (boot, the QML compilation, the first layout); without this the
// process carries it at rest. A no-op where the allocator cannot.
void releaseFreedMemory();

}  // namespace q7
