#include "application/app/components/kept_rows.h"

#include <QApplication>
#include <QBoxLayout>
#include <map>

namespace korvelan {

KeptRows::KeptRows(QBoxLayout* layout) : _layout(layout) {}

KeptRows::~KeptRows() = default;

QWidget* KeptRows::placeDrawn(const QString& given, const std::function<bool(const Held*)>& same,
                              const std::function<std::shared_ptr<const Held>()>& hold, const Make& make) {
    // A key met twice in one pass (a record without an id, say) gets a
    // numbered one, the same at every pass.
    QString key = given;
    for (int n = 2; _placed.count(key); ++n) key = given + QLatin1Char('#') + QString::number(n);
    _pass.push_back(key);
    const auto found = _drawn.find(key);
    if (found != _drawn.end() && found->second.widget && same(found->second.inputs.get())) {
        QWidget* kept = found->second.widget;
        _placed[key] = std::move(found->second);
        _drawn.erase(found);
        return kept;
    }
    QWidget* widget = make();
    ++_passMade;
    _placed[key] = Drawn{hold(), widget};
    return widget;
}

void KeptRows::drop(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    _layout->removeWidget(widget);
    // Out of the page's tree at once, so nothing finds it any more.
    widget->setParent(nullptr);
    widget->deleteLater();
}

void KeptRows::finish(const Keep& keep) {
    // What was not placed: kept hidden or dropped. A kept row whose widget
    // changed in this pass is the old one, so it always goes.
    // A row made anew under the focus (its button was just used) hands the
    // focus to its successor. Hiding the focused row would pass the focus on
    // to the next control instead, and a scroll area would scroll that into
    // view: the list would jump to another row.
    std::map<QString, QString> refocus;
    QWidget* focused = QApplication::focusWidget();
    // Showing a row lays out its column at once, over every row: a pass that
    // shows, hides or moves many rows would lay the column out once for each.
    // The column waits for the end of the pass and is laid out once.
    const bool laidOut = _layout->isEnabled();
    _layout->setEnabled(false);
    for (auto& [key, drawn] : _drawn) {
        if (keep && drawn.widget && !_placed.count(key) && keep(key)) {
            if (!drawn.widget->isHidden()) drawn.widget->hide();
            _placed[key] = std::move(drawn);
            continue;
        }
        if (focused && drawn.widget && (focused == drawn.widget || drawn.widget->isAncestorOf(focused))) {
            refocus[key] = focused->objectName();
            focused->clearFocus();
            focused = nullptr;
        }
        drop(drawn.widget);
    }
    _drawn = std::move(_placed);
    _placed.clear();
    // The shown rows stand first, in the pass's order; only rows out of place
    // move, so a kept column stays untouched. Hidden rows follow in any order.
    for (int i = 0; i < static_cast<int>(_pass.size()); ++i) {
        QWidget* widget = _drawn[_pass[static_cast<std::size_t>(i)]].widget;
        if (!widget) continue;
        QLayoutItem* item = _layout->itemAt(i);
        if (!item || item->widget() != widget) {
            _layout->removeWidget(widget);
            _layout->insertWidget(i, widget);
        }
        if (widget->isHidden()) widget->show();
    }
    _order = std::move(_pass);
    _pass.clear();
    _made = _passMade;
    _passMade = 0;
    _layout->setEnabled(laidOut);
    if (laidOut) _layout->activate();
    for (const auto& [key, name] : refocus) {
        QWidget* successor = row(key);
        if (!successor || successor->isHidden()) continue;
        QWidget* same = name.isEmpty() ? nullptr : successor->findChild<QWidget*>(name);
        QWidget* target = same && same->isVisibleTo(successor) && same->isEnabled() ? same : successor;
        if (target->focusPolicy() != Qt::NoFocus) target->setFocus(Qt::OtherFocusReason);
    }
}

void KeptRows::clear() {
    for (auto& [key, drawn] : _drawn) drop(drawn.widget);
    _drawn.clear();
    _order.clear();
}

QWidget* KeptRows::row(const QString& key) const {
    const auto found = _drawn.find(key);
    return found == _drawn.end() ? nullptr : found->second.widget.data();
}

}  // namespace korvelan
