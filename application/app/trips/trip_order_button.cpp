/*
 * Lets the user move one trip within a numbered list, through a menu of two single steps or a
 * dialog that picks a place. Both routes end in move(), which checks the target, blocks the button
 * through _moving and awaits the caller's onMove before it frees the button again. canOpen() is
 * the test behind the popup and the dialog, and a change of its inputs has to be followed by a
 * setEnabled() call. The position and count stay as constructed, also after a successful move.
 */
#include "application/app/trips/trip_order_button.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "application/app/trips/trip_icons.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"

namespace korvelan {

namespace {
// Menus and buttons read "&" as a mnemonic marker.
QString shown(QString text) { return text.replace(u'&', QStringLiteral("&&")); }
}  // namespace

TripPositionDialog::TripPositionDialog(int position, int count, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("trip-position-dialog"));
    setFont(theme::font(14));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    auto* label = new QLabel(shown(korvelan::tr("Posición")));
    _choice = new QComboBox;
    _choice->setObjectName(QStringLiteral("trip-position-choice"));
    for (int place = 1; place <= count; ++place) {
        // The 1-based place travels as item data, so chosen() depends neither on the translated
        // text nor on the index.
        _choice->addItem(korvelan::tr("Viaje {0}", {QString::number(place)}), place);
    }
    // Place to index: 2 of 5 selects index 1, and 9 of 5 is held to index 4. The inner max keeps
    // the upper bound from falling below the lower one when count is 0, which std::clamp does not
    // allow.
    _choice->setCurrentIndex(std::clamp(position, 1, std::max(count, 1)) - 1);
    label->setBuddy(_choice);
    layout->addWidget(label);
    layout->addWidget(_choice);
    auto* buttons = new QDialogButtonBox;
    QPushButton* cancel = buttons->addButton(shown(korvelan::tr("Cancelar")), QDialogButtonBox::RejectRole);
    QPushButton* save = buttons->addButton(shown(korvelan::tr("Guardar")), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("trip-position-cancel"));
    save->setObjectName(QStringLiteral("trip-position-save"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Enter saves. Made the default once it lies in the dialog: before, the
    // dialog never learnt it and gave Enter to "Cancelar".
    save->setDefault(true);
    setWindowTitle(korvelan::tr("Mover viaje"));
    _choice->setFocus();
}

// With no items the data is invalid and toInt() gives 0, a place that move() refuses.
int TripPositionDialog::chosen() const { return _choice->currentData().toInt(); }

TripOrderButton::TripOrderButton(int position, int count, bool enabled, OnMove onMove, QWidget* parent)
    : QToolButton(parent),
      _position(position),
      _count(count),
      _enabled(enabled),
      _onMove(std::move(onMove)),
      _menu(new QMenu(this)) {
    setObjectName(QStringLiteral("trip-order-button"));
    // Drawn once: trip lists show this button on many cards at a time.
    static const QIcon icon = swapVerticalIcon();
    setIcon(icon);
    setIconSize(QSize(20, 20));
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setEnabled(canOpen());
    _menu->setObjectName(QStringLiteral("trip-order-menu"));
    _menu->setFont(theme::font(14));
    _up = _menu->addAction(QString());
    _down = _menu->addAction(QString());
    _choose = _menu->addAction(QString());
    // Each end of the list has one direction only: at place 1 of 3 the first action is off, at
    // place 3 the second.
    _up->setEnabled(_position > 1);
    _down->setEnabled(_position < _count);
    connect(_up, &QAction::triggered, this, [this] { move(_position - 1); });
    connect(_down, &QAction::triggered, this, [this] { move(_position + 1); });
    connect(_choose, &QAction::triggered, this, &TripOrderButton::openPositionDialog);
    connect(this, &QToolButton::clicked, this, [this] {
        if (canOpen()) _menu->popup(mapToGlobal(QPoint(0, height())));
    });
    UiStrings::localized(this, [this] { rebuildTexts(); });
}

void TripOrderButton::setAllowed(bool enabled) {
    if (enabled == _enabled) return;
    _enabled = enabled;
    setEnabled(canOpen());
}

// A single trip has nowhere to move to, and a running move blocks a second one.
bool TripOrderButton::canOpen() const { return _enabled && _count > 1 && !_moving; }

void TripOrderButton::rebuildTexts() {
    setToolTip(korvelan::tr("Mover viaje"));
    setAccessibleName(korvelan::tr("Mover viaje"));
    _up->setText(shown(korvelan::tr("Subir viaje")));
    _down->setText(shown(korvelan::tr("Bajar viaje")));
    _choose->setText(shown(korvelan::tr("Posición")));
}

void TripOrderButton::openPositionDialog() {
    if (!canOpen() || _dialog) return;
    _dialog = new TripPositionDialog(_position, _count, window());
    _dialog->setAttribute(Qt::WA_DeleteOnClose);
    _dialog->setWindowModality(Qt::WindowModal);
    // The dialog is captured by value because _dialog is cleared before the choice is read. It
    // belongs to the window and may outlive the button; `this` as the context drops the handler in
    // that case.
    connect(_dialog, &QDialog::finished, this, [this, dialog = _dialog.data()](int result) {
        // The dialog is gone for the button from now on, even before its deletion.
        _dialog = nullptr;
        if (result != QDialog::Accepted) return;
        const int place = dialog->chosen();
        if (place != _position) move(place);
    });
    _dialog->open();
}

void TripOrderButton::move(int place) {
    // The common gate for menu and dialog: an empty callback, a running move, a place outside 1 to
    // count or the present place ends here without a call.
    if (!_onMove || _moving || place < 1 || place > _count || place == _position) return;
    _moving = true;
    setEnabled(false);
    QPointer<TripOrderButton> self(this);
    // The values go in as parameters, which the coroutine frame keeps; captures would live in the
    // temporary lambda and be gone after the first suspension.
    launch([](QPointer<TripOrderButton> button, OnMove onMove, int target) -> QCoro::Task<> {
        try {
            QCoro::Task<> moving = onMove(target);
            co_await std::move(moving);
        } catch (const std::exception&) {
            // The caller shows the failure and reloads; the button stays as it was.
        }
        // The button may have been deleted during the await, so nothing of it is touched before
        // this test.
        if (!button) co_return;
        button->_moving = false;
        // Asks canOpen() again rather than enabling outright, since setAllowed() may have changed
        // _enabled during the move.
        button->setEnabled(button->canOpen());
    }(self, _onMove, place));
}

}  // namespace korvelan
