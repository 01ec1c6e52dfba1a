/*
 * Rings the terminal bell as the fallback beeper; a process-wide atomic pointer, which owns
 * nothing, can put another in its place.
 */
#include "platform/Beeper.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

class TTerminalBeeper : public IBeeper {
public:
    void Beep(uint32_t, uint32_t) override
    {
        // Output redirected to a file or pipe gets no bell character.
        if (isatty(STDERR_FILENO) == 1) {
            std::fputc('\a', stderr);
            std::fflush(stderr);
        }
    }
};

std::atomic<IBeeper*> GBeeper{nullptr};

}  // namespace

IBeeper& SystemBeeper()
{
    static TTerminalBeeper beeper;
    return beeper;
}

void SetBeeper(IBeeper* ABeeper) { GBeeper.store(ABeeper); }

IBeeper& Beeper()
{
    IBeeper* b = GBeeper.load();
    return b ? *b : SystemBeeper();
}
