#pragma once

namespace pdfworker {

// Keeps memory freed after a render with the process (up to 256 MiB, in blocks up to 32 MiB),
// so the next render does not pay the kernel's page faults again for its buffers and the
// engine's working memory. Process-wide; called once at start-up.
void keep_freed_memory_for_reuse();

}  // namespace pdfworker
