#pragma once
// The remote command set's place in the program: the hooks through which its
// handlers see the analyzer (the voltage, the high-voltage owner mark, the
// sequences), and the main window's side of the controller (remote state,
// error reports, settings, LOAD through the file manager, REC on the C tan
// delta page: TKQ6350MainAnalyzer, app/KQ6350RemoteApp.cpp).
#include "remote/KQ6350Remote.h"

class TKQGlobal;
class TKQ6350Global;

// Hooks over the analyzer data module (each called in the main thread; the
// module outlives the remote data module).
TKQ6350RemoteHooks KQ6350RemoteHooks(TKQ6350Global& Data, TKQGlobal& Global);
