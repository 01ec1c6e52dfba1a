#pragma once
// The text edits and string grids take their popup menus and actions from
// the shared module (core/gui/MQRVBases.h): a right click shows the module's
// menu for the control, and the module's actions reach the control through
// the targets registered here.
class QWidget;
class TAscEdit;
class TFStringGrid;

// Called by the constructors: the module's menu as the control's popup menu.
void UseSharedEditMenu(TAscEdit* Edit);
void UseSharedGridMenu(TFStringGrid* Grid);
// Called when a text edit gets the focus.
void SharedEditFocused(TAscEdit* Edit);
