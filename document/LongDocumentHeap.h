#pragma once
// The allocator setting the program makes at its start for long documents
// (see document/README.md): the memory a save with its report used once is
// kept for the next save instead of going back to the system and being
// faulted in again page by page.
void KeepHeapForLongDocuments();
