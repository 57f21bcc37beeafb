/*
 * Shows whether a working day runs and asks before one is started or finished. A click launches
 * confirm(), which marks the control busy, awaits the yes or no from ask() and, on a yes, awaits
 * the owner's onToggle. Labels, colours and the enabled state are derived in refresh() from
 * _inputs and _busy, so a change of _busy has to be followed by a call to it. No method writes
 * _inputs after construction: a toggle alone does not turn the button from start to finish.
 */
#include "application/app/trips/board/working_day_control.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/app/trips/board/sheet_dialogs.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"

namespace korvelan {

namespace {

// The centroid lies at x (8 + 19 + 8) / 3, about 11.7, close to the centre of 12 used by the other
// icons. The callback holds colour by reference, so it has to run while the caller's colour
// exists.
QIcon dayPlayIcon(const QColor& colour) {
    return lineIcon(
        [&colour](QPainter& p) {
            p.setBrush(colour);
            p.drawPolygon(QPolygonF({{8, 5}, {19, 12}, {8, 19}}));
        },
        colour);
}

QIcon stopIcon(const QColor& colour) {
    return lineIcon(
        [&colour](QPainter& p) {
            p.setBrush(colour);
            p.drawRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
        },
        colour);
}

// The ring reaches from 6 to 18, so the ticks (2 to 6 and 18 to 22) end exactly on it. Crossing
// out also drops the inner circle, not just adds the slash.
QIcon gpsIcon(const QColor& colour, bool crossed) {
    return lineIcon(
        [crossed](QPainter& p) {
            p.drawEllipse(QPointF(12, 12), 6, 6);
            if (!crossed) p.drawEllipse(QPointF(12, 12), 2, 2);
            p.drawLine(QPointF(12, 2), QPointF(12, 6));
            p.drawLine(QPointF(12, 18), QPointF(12, 22));
            p.drawLine(QPointF(2, 12), QPointF(6, 12));
            p.drawLine(QPointF(18, 12), QPointF(22, 12));
            if (crossed) p.drawLine(QPointF(4, 4), QPointF(20, 20));
        },
        colour);
}

// The dark pill the button and the GPS mark sit on.
class ShiftBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::kShiftBar);
        // Half the height as radius gives fully round ends at any height: a button of 50 with
        // margins of 8 above and below makes 66, hence a radius of 33.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
};

}  // namespace

QString startShiftMessage() { return korvelan::tr("Inicia la jornada con GPS desde el móvil del camión."); }

ShiftControl::ShiftControl(Inputs inputs, QWidget* parent) : QWidget(parent), _inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("shift-control"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _warning = new QLabel;
    _warning->setObjectName(QStringLiteral("shift-gps-warning"));
    _warning->setWordWrap(true);
    _warning->setFont(theme::font(13, QFont::DemiBold));
    _warning->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    column->addWidget(_warning);

    _bar = new ShiftBar;
    auto* row = new QHBoxLayout(_bar);
    row->setContentsMargins(8, 8, 16, 8);
    row->setSpacing(12);
    _button = new QPushButton;
    _button->setObjectName(QStringLiteral("shift-button"));
    _button->setMinimumHeight(kMinimumButtonHeight);
    _button->setFont(theme::font(16, QFont::DemiBold));
    _button->setIconSize(QSize(20, 20));
    _button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(_button, &QPushButton::clicked, this, [this] { launch(confirm()); });
    row->addWidget(_button, 1);
    _gps = new QLabel;
    _gps->setObjectName(QStringLiteral("shift-gps"));
    _gps->setFixedSize(26, 26);
    row->addWidget(_gps);
    column->addWidget(_bar);

    // The constructor calls refresh() nowhere else, so the first label, icon and enabled state
    // depend on this registration. It stays last because refresh() writes to _warning, _button and
    // _gps, which have no value before they are created above.
    UiStrings::localized(this, [this] {
        refresh();
        return 0;
    });
}

// The dialog is a child of the window, not of this control, so it would otherwise stay open
// without an owner. Deferred deletion keeps it alive while the members are destroyed after this
// body, _scope first. The QPointer is null if the dialog has already gone.
ShiftControl::~ShiftControl() {
    if (_dialog) _dialog->deleteLater();
}

void ShiftControl::refresh() {
    _warning->setText(korvelan::tr("Ubicación pendiente de sincronización. Comprueba permisos y conexión."));
    _warning->setVisible(_inputs.gpsProblem);
    QString label;
    // The first match wins: a day run from the phone reads "Jornada desde el móvil" even while
    // busy, and busy hides whether the press would start or finish.
    if (_inputs.fromMobile) label = korvelan::tr("Jornada desde el móvil");
    else if (_busy || _inputs.busy) label = korvelan::tr("Procesando…");
    else label = _inputs.active ? korvelan::tr("Finalizar jornada") : korvelan::tr("Empezar jornada");
    setShownText(_button, label);
    const QColor fill = _inputs.active ? theme::kShiftActive : theme::kShiftIdle;
    _button->setIcon(_inputs.active ? stopIcon(theme::kOnAccent) : dayPlayIcon(theme::kOnAccent));
    // A disabled button keeps its colour: it still tells whether a day runs.
    // It answers neither the pointer nor a press, so it does not invite one.
    _button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 25px;"
                                          " padding: 0 18px; }"
                                          "QPushButton:disabled, QPushButton:disabled:hover,"
                                          " QPushButton:disabled:pressed { color: %1; background: %2; }"
                                          "QPushButton:focus { border: 2px solid %1; }")
                               .arg(theme::kOnAccent.name(), fill.name()));
    // The same four conditions guard confirm(), which is public and can be called without the
    // button; change both together.
    const bool enabled = !_busy && !_inputs.busy && !_inputs.fromMobile && static_cast<bool>(_inputs.onToggle);
    _button->setEnabled(enabled);
    _button->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    _button->setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    // The mark follows active alone; gpsProblem affects only the warning above the bar. Rendering
    // at the device pixel ratio keeps the lines sharp on dense screens.
    _gps->setPixmap(gpsIcon(_inputs.active ? theme::kGpsLocated : theme::kOnAccentDim, !_inputs.active)
                        .pixmap(QSize(24, 24), devicePixelRatioF()));
}

QCoro::Task<bool> ShiftControl::ask(bool starting) {
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("shift-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(starting ? korvelan::tr("Empezar jornada") : korvelan::tr("Finalizar jornada"));
    dialog->setMinimumWidth(380);
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(dialog->windowTitle());
    title->setFont(theme::font(18, QFont::DemiBold));
    column->addWidget(title);
    auto* text = new QLabel(
        starting
            ? korvelan::tr(
                  "¿Estás seguro de empezar jornada? Korvelan registrará la ubicación de este teléfono solamente "
                  "durante tu jornada, hasta un máximo de 15 horas.")
            : korvelan::tr(
                  "¿Estás seguro de finalizar jornada? El GPS de Korvelan dejará de registrar nuevas ubicaciones."));
    text->setWordWrap(true);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* no = new QPushButton;
    no->setObjectName(QStringLiteral("shift-dialog-cancel"));
    setShownText(no, korvelan::tr("Cancelar"));
    auto* yes = new QPushButton;
    yes->setObjectName(QStringLiteral("shift-dialog-confirm"));
    setShownText(yes, starting ? korvelan::tr("Sí, empezar") : korvelan::tr("Sí, finalizar"));
    buttons->addWidget(no);
    buttons->addWidget(yes);
    column->addLayout(buttons);
    // Enter confirms, as in every question: the default button, focused first
    // (a focused button is the default one while it holds the focus).
    yes->setDefault(true);
    yes->setFocus();
    connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
    // Stored before opening, so that dialog() and the destructor can reach it for as long as it is
    // up. It deletes itself on closing, which empties the QPointer.
    _dialog = dialog;
    dialog->open();
    QCoro::Task<int> answering = dialogFinished(QPointer<QDialog>(dialog));
    const int answer = co_await std::move(answering);
    // Only the confirming button accepts; "Cancelar", Escape and closing the window reject, and so
    // count as a no.
    co_return answer == QDialog::Accepted;
}

// _busy is set before the first suspension, so a second call made while the question is open or
// the toggle runs returns at once without another dialog.
QCoro::Task<> ShiftControl::confirm() {
    if (_busy || _inputs.busy || _inputs.fromMobile || !_inputs.onToggle) co_return;
    _busy = true;
    refresh();
    // Fixed before the question, so it words the dialog only: onToggle takes no argument and is
    // not told the direction.
    const bool starting = !_inputs.active;
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> asking = _scope(ask(starting));
        const bool yes = co_await std::move(asking);
        if (yes) {
            QCoro::Task<> toggling = _scope(_inputs.onToggle());
            co_await std::move(toggling);
        }
    } catch (const std::exception&) {
        // The caller hears of the failure; the flag is cleared first.
        failure = std::current_exception();
    }
    // Reached after a yes, a no or a caught failure alike, so none of them leaves the button stuck
    // on "Procesando…". This touches members, so the coroutine may resume here only while the
    // control exists.
    _busy = false;
    refresh();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace korvelan
