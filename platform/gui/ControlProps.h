#pragma once
// Layout properties of the original controls, read and written by name
// through Qt's property system (declared Q_PROPERTYs or dynamic properties):
//
//   "Align"        int, TAlign            (missing: alNone)
//   "Anchors"      int, set of TAnchorKind (missing: akLeft | akTop)
//   "ParentFont"   bool                   (missing: the widget has no font of its own)
//   "AutoSize"     bool                   (only where the control has it)
//   "PopupWidth", "PopupHeight"   int: multi-state buttons with a popup
//   "TabPosition"  int, TTabPosition; "TabWidth", "TabHeight" int: page controls
//   "ImageList"    QObject*: buttons that draw from an image list
//   "IsContainer"  bool: whether the control's children are controls of the form
//   "IsEdit"       bool: an edit control that is no Qt edit class
//   "MaxLength"    int: the longest text an edit takes
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAnchorKind : unsigned { akLeft = 1u << 0, akTop = 1u << 1, akRight = 1u << 2, akBottom = 1u << 3 };
using TAnchors = unsigned;
enum TTabPosition { tpTop, tpBottom, tpLeft, tpRight };
