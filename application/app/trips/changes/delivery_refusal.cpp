/*
 * Shows a stop's delivery refusal and runs the dialog that registers or resumes one. The control's
 * constructor asks refusalView which parts to build and never revises them, so a new state needs a
 * new control, which the caller's reload can supply. A click launches act, which opens a
 * RefusalDialog and waits for its answer. The dialog does the write itself and accepts once the
 * post has returned, so an accepted answer tells act that the reload is due. Control and dialog
 * each hold their own _busy flag against a second run.
 */
#include "application/app/trips/changes/delivery_refusal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/app/trips/changes/change_rules.h"
#include "application/app/trips/changes/change_widgets.h"
#include "application/components/floating_snack.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"

namespace korvelan {

namespace {

// The coloured panel with the refusal's title and reason. An active refusal also gets the line
// about goods still on board; a resumed one changes its fill, title and ink and drops that line.
// The texts are fixed at construction.
class RefusalBox : public QWidget {
public:
    RefusalBox(const Json& refusal, bool active)
        : _fill(active ? DeliveryRefusalControl::kActiveFill : DeliveryRefusalControl::kResumedFill) {
        setObjectName(QStringLiteral("refusal-box"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 12, 14, 12);
        column->setSpacing(4);
        auto* title = new QLabel(active ? korvelan::tr("Entrega rechazada / Devolución")
                                        : korvelan::tr("Descarga reanudada por tráfico"));
        title->setObjectName(QStringLiteral("refusal-title"));
        title->setWordWrap(true);
        title->setFont(theme::font(15, QFont::Bold));
        title->setStyleSheet(
            QStringLiteral("color: %1;").arg((active ? DeliveryRefusalControl::kActiveInk : theme::kBlueGrey).name()));
        column->addWidget(title);
        column->addWidget(changes::dialogText(qText(readText(refusal, "reason")), QStringLiteral("refusal-reason")));
        if (active) {
            auto* goods = new QLabel(korvelan::tr("Mercancía sin descargar"));
            goods->setObjectName(QStringLiteral("refusal-goods"));
            goods->setFont(theme::font(14, QFont::DemiBold));
            column->addWidget(goods);
        }
    }

protected:
    // Paints the rounded background by hand behind the child labels, which leaves the style sheet
    // of this widget unused.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_fill);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }

private:
    QColor _fill;
};

// Asks for a reason and posts it to the path it was given. The resume flag changes the wording
// alone: the caller has already put the matching path together. The dialog stays open after a
// failed post, with the typed reason intact for another try.
class RefusalDialog : public GuardedDialog {
public:
    RefusalDialog(QWidget* parent, KorvelanApi& api, const QString& path, bool resume)
        : GuardedDialog(parent), _api(api), _path(path) {
        setObjectName(QStringLiteral("refusal-dialog"));
        const QString heading =
            resume ? korvelan::tr("Reanudar descarga") : korvelan::tr("Entrega rechazada / Devolución");
        setWindowTitle(heading);
        setFixedWidth(DeliveryRefusalControl::kDialogWidth);
        // The base class gets a function rather than a value, so it reads _busy as it stands at
        // the time of asking.
        locked = [this] { return _busy; };
        auto* column = new QVBoxLayout(this);
        column->setSpacing(10);
        auto* title = new QLabel(heading);
        title->setWordWrap(true);
        title->setFont(theme::font(18, QFont::DemiBold));
        column->addWidget(title);
        column->addWidget(changes::dialogText(
            resume
                ? korvelan::tr("La descarga volverá a estar pendiente. La devolución y su motivo se conservarán en el "
                               "historial.")
                : korvelan::tr(
                      "Se creará una incidencia. La mercancía seguirá cargada y la salida GPS no finalizará la "
                      "descarga."),
            QStringLiteral("refusal-explanation")));
        auto* label = new QLabel(korvelan::tr("Motivo"));
        column->addWidget(label);
        _field = changes::reasonField(QStringLiteral("refusal-reason-field"), 4);
        label->setBuddy(_field);
        column->addWidget(_field);
        _check = changes::errorLine(QStringLiteral("refusal-reason-check"));
        column->addWidget(_check);
        _progress = new QProgressBar;
        _progress->setObjectName(QStringLiteral("refusal-progress"));
        // A range of 0 to 0 makes Qt show a moving bar without a percentage, as the post reports
        // no progress.
        _progress->setRange(0, 0);
        _progress->setTextVisible(false);
        _progress->setFixedHeight(4);
        _progress->hide();
        column->addWidget(_progress);
        _error = changes::errorLine(QStringLiteral("refusal-error"));
        column->addWidget(_error);
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        _cancel = new QPushButton(korvelan::tr("Cancelar"));
        _cancel->setObjectName(QStringLiteral("refusal-cancel"));
        _save = new QPushButton(resume ? korvelan::tr("Reanudar descarga") : korvelan::tr("Registrar devolución"));
        _save->setObjectName(QStringLiteral("refusal-save"));
        changes::styleFilled(_save);
        actions->addWidget(_cancel);
        actions->addWidget(_save);
        column->addLayout(actions);
        _save->setDefault(true);
        // Enter in the reason breaks the line: Tab leads on to the saving
        // button, not to "Cancelar".
        setTabOrder(_field, _save);
        setTabOrder(_save, _cancel);
        connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(_save, &QPushButton::clicked, this, [this] { launch(save()); });
        // Typing can hide the hint but not raise it: it appears when save finds the reason too
        // short, and goes once three characters are reached.
        connect(_field, &QPlainTextEdit::textChanged, _check, [this] {
            if (changes::reasonAccepted(_field->toPlainText())) _check->hide();
        });
    }

    void showEvent(QShowEvent* event) override {
        GuardedDialog::showEvent(event);
        // The focus is set after the base class has handled the event, so the user can type the
        // reason at once.
        _field->setFocus();
    }

private:
    // Checks the reason, posts it and closes the dialog with Accepted. A short reason returns
    // before anything is locked or sent; a failed post shows its message and unlocks the dialog.
    QCoro::Task<> save() {
        if (_busy) co_return;
        // The same trimmed text is checked and sent, so the service gets no blanks from either
        // end.
        const QString reason = _field->toPlainText().trimmed();
        if (!changes::reasonAccepted(reason)) {
            _check->setText(korvelan::tr("Indica un motivo"));
            _check->show();
            _field->setFocus();
            co_return;
        }
        setBusy(true);
        _error->hide();
        // The dialog can be deleted while the post is under way. After the wait this pointer is
        // tested before any member is touched, on success and on failure alike.
        const QPointer<RefusalDialog> self(this);
        try {
            QCoro::Task<Json> sending = _api.post(_path, Json{{"reason", stdText(reason)}});
            co_await std::move(sending);
            if (!self) co_return;
            // The lock is lifted before accept, so `locked` no longer answers true while the
            // dialog closes.
            setBusy(false);
            accept();
            co_return;
        } catch (const std::exception& error) {
            if (!self) co_return;
            _error->setText(shownFailure(error));
            _error->show();
        }
        setBusy(false);
    }

    // One switch for the flag and the widgets, so that _busy and what the user can press do not
    // drift apart.
    void setBusy(bool busy) {
        _busy = busy;
        _field->setEnabled(!busy);
        _progress->setVisible(busy);
        _cancel->setEnabled(!busy);
        _save->setEnabled(!busy);
    }

    KorvelanApi& _api;
    QString _path;
    bool _busy = false;
    QPlainTextEdit* _field = nullptr;
    QLabel* _check = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _save = nullptr;
};

}  // namespace

// Builds what refusalView allows: the box, the resume button and the refuse button. The last two
// exclude each other, since one needs an active refusal and the other needs none. Buttons that are
// not built stay null, and their accessors return null.
DeliveryRefusalControl::DeliveryRefusalControl(KorvelanApi& api, QString tripId, QString stopId, bool traffic,
                                               bool canRefuse, std::optional<Json> refusal, AsyncAction onChanged,
                                               QWidget* parent)
    : QWidget(parent),
      _api(api),
      _tripId(std::move(tripId)),
      _stopId(std::move(stopId)),
      _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("delivery-refusal-") + _stopId);
    const changes::RefusalView view = changes::refusalView(refusal, traffic, canRefuse);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Dereferencing the optional relies on view.box, which refusalView sets just when the refusal
    // is present and an object.
    if (view.box) column->addWidget(new RefusalBox(*refusal, view.active));
    if (view.resumeButton) {
        _resume = new QPushButton;
        _resume->setObjectName(QStringLiteral("refusal-resume"));
        changes::styleOutlined(_resume);
        _resume->setIcon(changes::playIcon(theme::kPrimary));
        setShownText(_resume, korvelan::tr("Reanudar descarga"));
        connect(_resume, &QPushButton::clicked, this, [this] { launch(act(true)); });
        column->addWidget(_resume);
    }
    if (view.refuseButton) {
        _refuse = new QPushButton;
        _refuse->setObjectName(QStringLiteral("refusal-register"));
        changes::styleOutlined(_refuse);
        _refuse->setIcon(changes::returnIcon(theme::kPrimary));
        setShownText(_refuse, korvelan::tr("Entrega rechazada / Devolución"));
        connect(_refuse, &QPushButton::clicked, this, [this] { launch(act(false)); });
        column->addWidget(_refuse);
    }
    // With nothing to show, the control shrinks to zero and hides, so it leaves no empty block on
    // the stop.
    if (!view.box && !view.resumeButton && !view.refuseButton) {
        setFixedSize(0, 0);
        hide();
    }
}

DeliveryRefusalControl::~DeliveryRefusalControl() = default;

void DeliveryRefusalControl::setBusy(bool busy) {
    _busy = busy;
    if (_resume) _resume->setEnabled(!busy);
    if (_refuse) _refuse->setEnabled(!busy);
}

// Runs one refusal or resume from click to reload. The control is locked from before the dialog
// opens until the reload has ended, so a second click in between returns at once.
QCoro::Task<> DeliveryRefusalControl::act(bool resume) {
    if (_busy) co_return;
    setBusy(true);
    // For trip 7 and stop 3 this gives "/trips/7/stops/3/delivery-refusal", and resuming adds
    // "/resume".
    QString path = QStringLiteral("/trips/") + pathSegment(_tripId) + QStringLiteral("/stops/") + pathSegment(_stopId) +
                   QStringLiteral("/delivery-refusal");
    if (resume) path += QStringLiteral("/resume");
    // The parent is the window, not this control, so deleting the control during a rebuild does
    // not take the open dialog with it.
    auto* dialog = new RefusalDialog(window(), _api, path, resume);
    _dialog = dialog;
    dialog->open();
    const QPointer<DeliveryRefusalControl> self(this);
    // The callback is copied into the coroutine because _onChanged goes away with the control,
    // perhaps while the dialog is still open.
    const AsyncAction onChanged = _onChanged;
    QCoro::Task<int> answering = dialogFinished(QPointer<QDialog>(dialog));
    const int answer = co_await std::move(answering);
    // The write is done even when the page rebuilt this control meanwhile:
    // the caller still reloads.
    if (answer == QDialog::Accepted && onChanged) {
        QCoro::Task<> following = onChanged();
        co_await std::move(following);
    }
    // The reload may have replaced this control, in which case there is nothing left to unlock.
    if (self) self->setBusy(false);
}

}  // namespace korvelan
