#pragma once
// TripOrderButton: the compact button of one trip in a numbered list that
// moves it up, down or to a chosen place. It computes nothing itself: its
// caller makes the new order and saves it (persistTripOrder).
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QToolButton>
#include <functional>

class QComboBox;
class QMenu;

namespace korvelan {

// The "Mover viaje" dialog: a drop-down "Posición" of "Viaje 1" … "Viaje
// count" with the current place chosen, "Cancelar" and "Guardar".
class TripPositionDialog : public QDialog {
    Q_OBJECT
public:
    TripPositionDialog(int position, int count, QWidget* parent = nullptr);
    // The chosen 1-based place.
    int chosen() const;
    QComboBox* choice() const { return _choice; }

private:
    QComboBox* _choice;
};

class TripOrderButton : public QToolButton {
    Q_OBJECT
public:
    // Receives the new 1-based place; the button awaits it.
    using OnMove = std::function<QCoro::Task<>(int)>;

    // `position` is the trip's 1-based place among `count` trips. The menu
    // opens only when `enabled` and there is more than one trip.
    TripOrderButton(int position, int count, bool enabled, OnMove onMove, QWidget* parent = nullptr);

    int position() const { return _position; }
    int count() const { return _count; }
    bool canOpen() const;
    // The menu of the moment ("Subir viaje", "Bajar viaje", "Posición").
    QMenu* menu() const { return _menu; }
    // The open "Posición" dialog, if any.
    TripPositionDialog* positionDialog() const { return _dialog; }
    // True while an onMove runs.
    bool moving() const { return _moving; }

    void openPositionDialog();
    // Allows or refuses the menu (while an order is being saved, say).
    void setAllowed(bool enabled);

private:
    void rebuildTexts();
    void move(int place);

    int _position;
    int _count;
    bool _enabled;
    OnMove _onMove;
    QMenu* _menu;
    QAction* _up;
    QAction* _down;
    QAction* _choose;
    QPointer<TripPositionDialog> _dialog;
    bool _moving = false;
};

}  // namespace korvelan
