#pragma once
// Frees the shared action module at the end of a test when the test made
// it (dialogs make it for their button pictures): its key handling must not
// reach the tests that run after. Declare it before the dialogs.
#include "core/gui/MQRVBases.h"

class TScopedMQRVBase {
public:
    TScopedMQRVBase() : FHad(MQRVBase != nullptr) {}
    ~TScopedMQRVBase()
    {
        if (!FHad)
            FreeMQRVBase();
    }
    TScopedMQRVBase(const TScopedMQRVBase&) = delete;
    TScopedMQRVBase& operator=(const TScopedMQRVBase&) = delete;

private:
    bool FHad;
};
