#pragma once
// Types shared by the controls of the touch-screen control library.
#include <functional>

// How a state popup chooses; the grid's column filter buttons use it too.
enum TSGSelection { fsNone, fsMulti, fsSingle };

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// What a text field does with its text in its input history when it is left
// (stored as its ordinal).
enum TInsertMode { imNoInsert, imAutoInsert, imAskBeforeInsert, imNoSelList, imOnlyListEntries, imLocked };

// Direction of the centre-colour gradient of the gradient painters.
enum TGradMode { gmVertical, gmHorizontal, gmBoth };
