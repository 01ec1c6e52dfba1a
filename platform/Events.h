#pragma once
// Events of components and controls: std::function members that a control
// raises after its own handling. Sender is the component that raised it.
#include <functional>

class TComponent;

using TNotifyEvent = std::function<void(TComponent* Sender)>;
