#include "application/app/trips/changes/trip_trailer_button.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/trailers/driver_trailer_assignment.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/app/trailers/saved_plate_field.h"
#include "application/app/trailers/trailer_icon.h"
#include "application/app/trips/changes/change_rules.h"
#include "application/app/trips/changes/change_widgets.h"
#include "application/components/floating_snack.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/trip.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

using Submit = std::function<QCoro::Task<Json>(QString)>;

class TrailerDialog : public GuardedDialog {
public:
    TrailerDialog(QWidget* parent, KorvelanApi& api, const QString& initialPlate, Submit submit,
                  std::shared_ptr<std::optional<Json>> reply)
        : GuardedDialog(parent), _submit(std::move(submit)), _reply(std::move(reply)) {
        setObjectName(QStringLiteral("trailer-change-dialog"));
        setWindowTitle(korvelan::tr("Matrícula del remolque"));
        locked = [this] { return _busy; };
        auto* column = new QVBoxLayout(this);
        column->setSpacing(10);
        auto* title = new QLabel(korvelan::tr("Matrícula del remolque"));
        title->setFont(theme::font(18, QFont::DemiBold));
        column->addWidget(title);
        SavedPlateField::Settings settings;
        settings.label = korvelan::tr("Matrícula del remolque");
        settings.kind = QStringLiteral("trailer");
        settings.inputName = QStringLiteral("trailer-change-plate");
        settings.autofocus = true;
        settings.onSubmitted = [this](const QString&) { launch(save()); };
        _field = new SavedPlateField(api, settings);
        _field->setMinimumWidth(320);
        _field->selectPlate(initialPlate);
        column->addWidget(_field);
        _progress = new QProgressBar;
        _progress->setObjectName(QStringLiteral("trailer-change-progress"));
        _progress->setRange(0, 0);
        _progress->setTextVisible(false);
        _progress->setFixedHeight(4);
        _progress->hide();
        column->addWidget(_progress);
        _error = changes::errorLine(QStringLiteral("trailer-change-error"));
        column->addWidget(_error);
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        _cancel = new QPushButton(korvelan::tr("Cancelar"));
        _cancel->setObjectName(QStringLiteral("trailer-change-cancel"));
        _save = new QPushButton(korvelan::tr("Guardar"));
        _save->setObjectName(QStringLiteral("trailer-change-save"));
        // Enter in the plate saves (a second save while the first runs does
        // nothing); without a default, "Cancelar" took Enter and closed the
        // dialog on a plate it had just refused.
        _save->setDefault(true);
        actions->addWidget(_cancel);
        actions->addWidget(_save);
        column->addLayout(actions);
        connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(_save, &QPushButton::clicked, this, [this] { launch(save()); });
        _field->input()->setFocus();
    }

private:
    QCoro::Task<> save() {
        if (_busy) co_return;
        const QString plate = changes::normaliseTrailerPlate(_field->text());
        if (!changes::trailerPlateAccepted(plate)) {
            showError(korvelan::tr("Introduce la matrícula real del remolque."));
            co_return;
        }
        setBusy(true);
        _error->hide();
        try {
            QCoro::Task<Json> sending = _scope(_submit(plate));
            Json reply = co_await std::move(sending);
            *_reply = std::move(reply);
            setBusy(false);
            accept();
            co_return;
        } catch (const std::exception& error) {
            showError(shownFailure(error));
        }
        setBusy(false);
    }

    void setBusy(bool busy) {
        _busy = busy;
        _field->setReadOnly(busy);
        _progress->setVisible(busy);
        _cancel->setEnabled(!busy);
        _save->setEnabled(!busy);
        _save->setText(busy ? korvelan::tr("Guardando…") : korvelan::tr("Guardar"));
    }

    void showError(const QString& text) {
        _error->setText(text);
        _error->show();
    }

    Submit _submit;
    std::shared_ptr<std::optional<Json>> _reply;
    bool _busy = false;
    SavedPlateField* _field = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _save = nullptr;
    PageScope _scope;
};

bool asksForAssignment(const KorvelanApiException& error) {
    const auto& detail = error.detail();
    if (!detail || !detail->is_object()) return false;
    const std::string code = readText(*detail, "code");
    return code == "trailer_transfer_confirmation" || code == "trailer_already_parked";
}

// The trailer change, with the driver's trailer assignment confirmed
// through `asker` when the service asks for it; answers the reply to act on.
QCoro::Task<Json> submitTrailer(KorvelanApi& api, Json trip, QPointer<QWidget> asker, QString plate) {
    const QString path = QStringLiteral("/trips/") + pathSegment(records::trip::id(trip)) + QStringLiteral("/trailer");
    const Json body{{"trailer_plate", stdText(plate)}, {"expected_plate", readText(trip, "trailer_plate")}};
    std::optional<KorvelanApiException> refused;
    try {
        QCoro::Task<Json> patching = api.patch(path, body);
        Json reply = co_await std::move(patching);
        co_return reply.is_object() ? reply : Json::object();
    } catch (const KorvelanApiException& error) {
        refused = error;
    }
    const Json* member = jsonMember(trip, "assigned_member_id");
    const QString memberId = member && !member->is_null() ? qText(jsonId(*member)) : QString();
    if (plate.isEmpty() || memberId.isEmpty() || !asksForAssignment(*refused) || !asker) throw *refused;
    QCoro::Task<std::optional<Json>> confirming = confirmTrailerAssignment(asker, api, memberId, plate);
    const std::optional<Json> confirmed = co_await std::move(confirming);
    // Declined: the dialog shows why the change was refused.
    if (!confirmed) throw *refused;
    // A transfer always touches an issued consignment note, whatever the
    // confirmation's own reply says.
    co_return Json{{"document_revision_required", true}};
}

}  // namespace

TripTrailerButton::TripTrailerButton(KorvelanApi& api, Json trip, bool traffic, AsyncAction onChanged, QWidget* parent)
    : QPushButton(parent), _api(api), _trip(std::move(trip)), _traffic(traffic), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("trip-trailer-button"));
    changes::styleOutlined(this);
    // The look stays that of an enabled button even when it is not: it
    // shows the trip's trailer to everybody.
    setStyleSheet(styleSheet() + theme::withColours(QStringLiteral(
                                     "QPushButton:disabled { color: {ink}; border-color: {inputBorder}; }")));
    setIconSize(QSize(19, 19));
    // It may narrow to its least size; see minimumSizeHint.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    connect(this, &QPushButton::clicked, this, [this] { launch(edit()); });
    UiStrings::localized(this, [this] {
        refresh();
        return 0;
    });
}

TripTrailerButton::~TripTrailerButton() = default;

void TripTrailerButton::refresh() {
    const QString plate = qText(readText(_trip, "trailer_plate"));
    _caption = plate.isEmpty() ? korvelan::tr("Remolque") : plate;
    setToolTip(_caption);
    setAccessibleName(_caption);
    const bool enabled = changes::trailerChangeAllowed(_trip, _traffic) && !_busy;
    setEnabled(enabled);
    updateGeometry();
    update();
}

namespace {
// Average characters a plate keeps on one line at the least: a usual plate.
constexpr int kShortestCaption = 10;
}  // namespace

QSize TripTrailerButton::sizeHint() const {
    QSize hint = QPushButton::sizeHint();
    // A plate as long as the service lets another client send is elided.
    const int caption = outsideTextWidth(QFontMetrics(font()), _caption);
    hint.setWidth(std::max(hint.width(), 14 + iconSize().width() + 8 + caption + 16));
    return hint;
}

QSize TripTrailerButton::minimumSizeHint() const {
    // Beside other buttons in a narrow sheet the caption may take less than
    // it asks: it wraps into two lines and the rest is elided.
    QSize hint = sizeHint();
    const QFontMetrics metrics(font());
    const int caption = std::min(outsideTextWidth(metrics, _caption), metrics.averageCharWidth() * kShortestCaption);
    hint.setWidth(14 + iconSize().width() + 8 + caption + 16);
    return hint;
}

void TripTrailerButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    update();
}

void TripTrailerButton::paintEvent(QPaintEvent* event) {
    // The frame and icon by the style (the button has no text of its own);
    // the caption in at most two lines.
    QPushButton::paintEvent(event);
    QPainter painter(this);
    const QColor ink = isEnabled() ? theme::kPrimary : theme::kInk;
    const QSize icon = iconSize();
    trailerIcon(ink).paint(&painter, QRect(QPoint(14, (height() - icon.height()) / 2), icon));
    painter.setFont(font());
    painter.setPen(ink);
    const int left = 14 + icon.width() + 8;
    const QRect area = rect().adjusted(left, 4, -12, -4);
    const QFontMetrics metrics(font());
    QString shown = _caption;
    // A plate without spaces breaks anywhere; beyond two lines it is elided.
    constexpr int wrap = Qt::TextWordWrap | Qt::TextWrapAnywhere;
    const int most = area.width() * 2 - metrics.averageCharWidth() * 2;
    if (metrics.horizontalAdvance(shown.left(4 * kOutsideLineCharacters)) > most ||
        metrics.boundingRect(area, wrap, shown).height() > metrics.lineSpacing() * 2) {
        shown = metrics.elidedText(shown, Qt::ElideRight, most);
    }
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | wrap, shown);
}

QCoro::Task<> TripTrailerButton::edit() {
    if (_busy || !changes::trailerChangeAllowed(_trip, _traffic)) co_return;
    _busy = true;
    refresh();
    const QPointer<TripTrailerButton> self(this);
    const QPointer<QWidget> host(window());
    const AsyncAction onChanged = _onChanged;
    auto reply = std::make_shared<std::optional<Json>>();
    // The dialog asks for the confirmation; it and the write outlive this
    // button when the page rebuilds it meanwhile.
    auto asker = std::make_shared<QPointer<QWidget>>();
    auto* dialog = new TrailerDialog(
        window(), _api, qText(readText(_trip, "trailer_plate")),
        [&api = _api, trip = _trip, asker](QString plate) {
            return submitTrailer(api, trip, *asker, std::move(plate));
        },
        reply);
    *asker = dialog;
    _dialog = dialog;
    dialog->open();
    QCoro::Task<int> answering = dialogFinished(QPointer<QDialog>(dialog));
    co_await std::move(answering);
    // The change is done even when the page rebuilt this button meanwhile:
    // the caller still reloads.
    if (*reply) {
        try {
            if (onChanged) {
                QCoro::Task<> following = onChanged();
                co_await std::move(following);
            }
            // What the trailer change reports; a confirmed transfer always
            // asks for the revision.
            if (readBool(**reply, "document_revision_required") && host) {
                showFloatingSnack(host, korvelan::tr("Remolque actualizado. Revisa la carta de porte emitida."),
                                  kRevisionSnackMs);
            }
        } catch (const std::exception& error) {
            if (host) showFloatingSnack(host, shownFailure(error));
        }
    }
    if (self) {
        self->_busy = false;
        self->refresh();
    }
}

}  // namespace korvelan
