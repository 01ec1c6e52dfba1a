// Linked into every benchmark program: the allocator setting the program
// makes at its start (app/main.cpp), made before the benchmark's main.
#include "document/LongDocumentHeap.h"

namespace {

const bool HeapKept = (KeepHeapForLongDocuments(), true);

}  // namespace
