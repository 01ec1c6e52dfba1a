#pragma once
// What the link set-up dialog needs of the remote-control TCP server: its
// component name (the settings section), port, local address and line
// terminator. The remote-control module's server implements it.
#include "links/CommIFace.h"

#include <QString>

class ILANServerLink {
public:
    virtual ~ILANServerLink() = default;
    virtual QString LinkName() const = 0;
    virtual int Port() const = 0;
    virtual void SetPort(int Value) = 0;
    virtual QString LocalAddress() const = 0;
    virtual TEndOfSequence EOS() const = 0;
    virtual void SetEOS(TEndOfSequence Value) = 0;
};
