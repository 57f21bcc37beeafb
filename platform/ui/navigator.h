#pragma once
// A page stack for the main window. Pages, dialogs and sheets are all routes:
// a page is "on top" only while no dialog or sheet and no later page covers it,
// which is what pollers ask before they refresh.
//
// Escape closes the top route when it is a pushed page or an overlay (never
// the first page), unless that route refuses going back. A pushed page gets
// the keyboard focus, and the page below gets its focus back when it is on
// top again.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

class QStackedWidget;

namespace korvelan {

enum class RouteKind { Page, Dialog, Sheet };

class Navigator : public QObject {
    Q_OBJECT
public:
    using RouteId = std::uint64_t;

    // Pages are shown in `host` when one is given; otherwise only tracked.
    explicit Navigator(QStackedWidget* host = nullptr, QObject* parent = nullptr);
    ~Navigator() override;

    // Replaces every route by `page` (the first route of a fresh frame).
    RouteId setRoot(QWidget* page);
    RouteId push(QWidget* page);
    // A dialog or sheet is a route from now until it is closed or destroyed.
    RouteId pushOverlay(QWidget* overlay, RouteKind kind = RouteKind::Dialog);
    // Removes the top route; a page route is deleted, an overlay is closed.
    void pop();
    // Removes `route` and every route above it.
    void popTo(RouteId route);
    // Closes every route above the first.
    void popToFirst();
    // Closes the top route as Escape does: false, and nothing closed, when it
    // is the first page or refuses going back.
    bool back();
    // A route that must be finished, not left (the user can still be taken
    // out of it by the program): Escape does nothing there.
    void setBackRefused(RouteId route, bool refused = true);
    bool backRefused(RouteId route) const;

    bool isOnTop(RouteId route) const;
    // Whether the route that holds `widget` (the widget itself or an
    // ancestor) is the top route.
    bool isOnTop(const QWidget* widget) const;
    RouteId routeOf(const QWidget* widget) const;
    RouteId top() const;
    std::size_t depth() const { return _routes.size(); }
    QWidget* widgetOf(RouteId route) const;

    // Runs once the pages this navigator closed are gone (several closed
    // together: once); by default hands their memory back to the system.
    void setAfterPagesDeleted(std::function<void()> action) { _afterPagesDeleted = std::move(action); }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Route {
        RouteId id;
        QPointer<QWidget> widget;
        RouteKind kind;
        bool backRefused = false;
        // The control that had the keyboard when a route covered this one.
        QPointer<QWidget> lastFocus;
    };
    RouteId add(QWidget* widget, RouteKind kind);
    void removeAt(std::size_t index, bool dispose);
    void forget(QObject* widget);
    void showTopPage();
    // Gives the top page the keyboard, unless it already has it.
    void focusTopPage();

    void pageDeleted();

    QPointer<QStackedWidget> _host;
    std::vector<Route> _routes;
    RouteId _nextId = 1;
    std::function<void()> _afterPagesDeleted;
    bool _afterPagesDeletedPending = false;
};

}  // namespace korvelan
