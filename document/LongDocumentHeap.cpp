#include "document/LongDocumentHeap.h"

#include <cstdlib>  // defines __GLIBC__ on glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void KeepHeapForLongDocuments()
{
#if defined(__GLIBC__)
    // The report of 50,000 rows builds a result tree of about 300 MB and
    // frees it again. With glibc's own thresholds the free top of the heap
    // is given back at once (and faulted in anew by the next save), and the
    // large buffers of a save are mapped and unmapped each time. Kept
    // instead: up to 1 GB of free heap, and blocks below 32 MB (glibc's
    // largest threshold) from the heap.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
#endif
}
