#include "application/app/workdays/kept_cards.h"

#include <QApplication>
#include <QBoxLayout>

namespace korvelan::dayboard {

KeptCards::KeptCards(QBoxLayout* layout) : _layout(layout) {}

KeptCards::~KeptCards() = default;

QWidget* KeptCards::place(const QString& given, std::optional<CardInputs> inputs,
                          const std::function<QWidget*()>& make) {
    // A key met twice in one pass (a record without an id, say) gets a
    // numbered one, the same at every pass.
    QString key = given;
    for (int n = 2; _placed.count(key); ++n) key = given + QLatin1Char('#') + QString::number(n);
    _pass.push_back(key);
    const auto found = _drawn.find(key);
    if (found != _drawn.end() && found->second.widget &&
        ((!inputs && !found->second.inputs) ||
         (inputs && found->second.inputs && inputs->sameAs(*found->second.inputs)))) {
        QWidget* kept = found->second.widget;
        _placed[key] = std::move(found->second);
        _drawn.erase(found);
        return kept;
    }
    QWidget* widget = make();
    ++_passMade;
    _placed[key] = Drawn{std::move(inputs), widget};
    return widget;
}

void KeptCards::drop(QWidget* widget, QBoxLayout* layout) {
    if (!widget) return;
    widget->hide();
    layout->removeWidget(widget);
    // Out of the page's tree at once, so nothing finds it any more.
    widget->setParent(nullptr);
    widget->deleteLater();
}

void KeptCards::finish() {
    // A block made anew under the focus (its button was just used) hands the
    // focus to its successor. Hiding the focused block would pass the focus
    // on to the next control instead, and the board's scroll area would
    // scroll that into view: the list would jump to another trip.
    std::map<QString, QString> refocus;
    QWidget* focused = QApplication::focusWidget();
    for (auto& [key, drawn] : _drawn) {
        if (focused && drawn.widget && (focused == drawn.widget || drawn.widget->isAncestorOf(focused))) {
            refocus[key] = focused->objectName();
            focused->clearFocus();
            focused = nullptr;
        }
        drop(drawn.widget, _layout);
    }
    _drawn = std::move(_placed);
    _placed.clear();
    // Only blocks out of place move; a kept column stays untouched.
    for (int i = 0; i < static_cast<int>(_pass.size()); ++i) {
        QWidget* widget = _drawn[_pass[static_cast<std::size_t>(i)]].widget;
        if (!widget) continue;
        QLayoutItem* item = _layout->itemAt(i);
        if (item && item->widget() == widget) continue;
        _layout->removeWidget(widget);
        _layout->insertWidget(i, widget);
        widget->show();
    }
    _order = std::move(_pass);
    _pass.clear();
    _made = _passMade;
    _passMade = 0;
    for (const auto& [key, name] : refocus) {
        QWidget* successor = card(key);
        if (!successor) continue;
        QWidget* same = name.isEmpty() ? nullptr : successor->findChild<QWidget*>(name);
        QWidget* target = same && same->isVisibleTo(successor) && same->isEnabled() ? same : successor;
        if (target->focusPolicy() != Qt::NoFocus) target->setFocus(Qt::OtherFocusReason);
    }
}

void KeptCards::clear() {
    for (auto& [key, drawn] : _drawn) drop(drawn.widget, _layout);
    _drawn.clear();
    _order.clear();
}

QWidget* KeptCards::card(const QString& key) const {
    const auto found = _drawn.find(key);
    return found == _drawn.end() ? nullptr : found->second.widget.data();
}

}  // namespace korvelan::dayboard
