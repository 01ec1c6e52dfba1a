#pragma once
// The main window's page control and the slot that holds a window's place
// on the bus (the start screen's, while the start screen is its own window).
//
// TKQMainPageControl: the pages with their tabs on the right edge, each tab a
// quarter of the control's height, captions written across.
//
// TKQFrameSlot: stands under a window's name with its own window handle on
// the bus (messages to it are counted, then dropped); with a caption it shows
// a line for the operator. It shows no values and switches nothing.
#include "platform/Messages.h"

#include <QFrame>
#include <QTabBar>
#include <QTabWidget>

#include <functional>
#include <map>

class QLabel;

class TKQFrameSlot : public QFrame {
    Q_OBJECT
public:
    // Caption: what the operator reads ("" for an invisible slot).
    TKQFrameSlot(const QString& Name, const QString& Caption, QWidget* Parent = nullptr);
    ~TKQFrameSlot() override;
    HWND Handle() const { return FHandle; }
    // How often a message reached the slot.
    int MessageCount(uint32_t Msg) const;
    // Runs for every message after it was counted (a stand-in that does a
    // part of its frame's work).
    std::function<void(TMessage& Msg)> OnMessage;

private:
    HWND FHandle = 0;
    std::map<uint32_t, int> FMessages;
};

class TKQMainTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit TKQMainTabBar(QWidget* Parent = nullptr);
    int TabExtentPx = 100;  // along the right edge
    int TabDepthPx = 64;    // across
    // The highlighted tab (-1: none).
    int Highlighted = -1;

protected:
    QSize tabSizeHint(int Index) const override;
    QSize minimumTabSizeHint(int Index) const override { return tabSizeHint(Index); }
    void paintEvent(QPaintEvent* e) override;
};

class TKQMainPageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit TKQMainPageControl(QWidget* Parent = nullptr);
    TKQMainTabBar* Tabs() const { return FTabs; }
    void SetTabExtent(int Extent);

private:
    TKQMainTabBar* FTabs;
};
