#pragma once
// The one top-level window of the program on Linux, doing over Qt what the
// Windows host does over Win32: open at the monitor's scale, create the
// engine's view over the client area, register the plug-ins, and show itself
// only after the engine's first frame.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>

#include "platform/engine/engine.h"

namespace korvelan::engine {

class HostWindow : public QWidget {
    Q_OBJECT
public:
    explicit HostWindow(BundleDescription bundle);
    ~HostWindow() override;

    // Creates the window hidden with its outer frame (title bar and borders
    // included) at `origin` and of `size`, in logical pixels; false when the
    // engine or its view cannot be made.
    bool open(const QString& title, QPoint origin, QSize size);
    void setQuitWhenClosed(bool quit) { _quitWhenClosed = quit; }
    ViewController* viewController() const { return _controller.get(); }

protected:
    bool event(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool onOpened();
    void onClosed();
    void fitFrame();

    BundleDescription _bundle;
    std::unique_ptr<ViewController> _controller;
    bool _quitWhenClosed = false;
    QSize _frameSize;  // the outer size asked for, until the frame's margins are known
};

// The client size that gives a window of outer size `frame` with the window
// manager's `margins` around it; never smaller than one pixel.
QSize clientSizeForFrame(QSize frame, QMargins margins);

// The outer size of a window opened at `origin` that asks for `frame`: as
// asked where the screen's work area `available` (the screen less its panels)
// holds it, else cut to what lies between the origin and the area's far edges.
QSize frameWithinArea(QSize frame, QPoint origin, QRect available);

// The arguments after the program name; one that is not valid UTF-8 is
// passed on as an empty text, so the list keeps its length.
QStringList argumentsUtf8(int argc, char** argv);

// The whole program: returns its exit code.
int runHost(int argc, char** argv);

}  // namespace korvelan::engine
