/*
 * Collects a reason and a description for one trip and posts them as an incident. The constructor
 * builds the widgets mostly without texts; `retranslate` fills these in and ends in `render`,
 * which copies the chosen kind, the error and the sending flag onto the widgets. Code that changes
 * this state therefore sets the fields first and calls `render` after. `submit` checks the
 * description, posts it, and then either reports success and leaves the page or shows the error
 * with the typed text kept.
 */
#include "application/app/people/incident_report_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/api/korvelan_api.h"
#include "application/app/people/incident_page_parts.h"
#include "application/app/people/incident_records.h"
#include "application/app/people/people_dialog.h"
#include "application/app/people/people_errors.h"
#include "application/components/form_layout.h"
#include "application/components/incident_pulse_icon.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

using incidents::textLine;

IncidentReportPage::IncidentReportPage(KorvelanApi& api, Navigator* navigator, Json trip, std::function<void()> onSent,
                                       QWidget* parent)
    : QWidget(parent), _api(api), _navigator(navigator), _trip(std::move(trip)), _onSent(std::move(onSent)) {
    theme::setUpPage(this, QStringLiteral("incident-report-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTitleBar titleBar = pageTitleBar(this, _navigator, QStringLiteral("incident-report"));
    _title = titleBar.title;
    outer->addWidget(titleBar.bar);

    // The trip the report is about.
    auto* tripBox = new QWidget;
    auto* tripRow = new QHBoxLayout(tripBox);
    tripRow->setContentsMargins(0, 0, 0, 0);
    tripRow->setSpacing(12);
    tripRow->addWidget(new IncidentPulseIcon(false, 38), 0, Qt::AlignTop);
    auto* tripLines = new QVBoxLayout;
    tripLines->setSpacing(4);
    _tripLine = textLine(QString(), 18, QFont::Bold);
    _tripLine->setObjectName(QStringLiteral("incident-report-trip"));
    // Read from `_trip`, because the `trip` parameter has already been moved from.
    const QString origin = qText(readText(_trip, "origin"));
    const QString destination = qText(readText(_trip, "destination"));
    _placesLine = textLine(WrapAnywhereLabel::capped(origin + QStringLiteral(" → ") + destination), 14);
    _placesLine->setObjectName(QStringLiteral("incident-report-places"));
    // A trip without route text shows no route line, not a bare arrow.
    if (origin.trimmed().isEmpty() && destination.trimmed().isEmpty()) _placesLine->hide();
    incidents::setMuted(_placesLine);
    tripLines->addWidget(_tripLine);
    tripLines->addWidget(_placesLine);
    tripRow->addLayout(tripLines, 1);
    auto* tripCard = new SoftCard(tripBox);

    _heading = textLine(QString(), 18, QFont::Bold);
    _kindCaption = textLine(QString(), 14, QFont::Medium);
    _kindChoice = new QComboBox;
    _kindChoice->setObjectName(QStringLiteral("incident-report-kind"));
    _kindChoice->setMinimumHeight(44);
    _kindChoice->setFont(theme::font(15));
    _kindCaption->setBuddy(_kindChoice);
    // `activated` fires only when the user picks an entry, so selecting one from code does not
    // come back through `setKind`.
    connect(_kindChoice, &QComboBox::activated, this,
            [this](int index) { setKind(_kindChoice->itemData(index).toString()); });
    _detailsCaption = textLine(QString(), 14, QFont::Medium);
    _details = new QPlainTextEdit;
    _details->setObjectName(QStringLiteral("incident-report-details"));
    _details->setFont(theme::font(15));
    // Tab moves on to the next control instead of typing a tab into the description.
    _details->setTabChangesFocus(true);
    // Room for five lines plus 24 pixels: a line spacing of 20 gives a height of 124.
    _details->setFixedHeight(5 * _details->fontMetrics().lineSpacing() + 24);
    _detailsCaption->setBuddy(_details);
    _counter = textLine(QString(), 12);
    _counter->setAlignment(Qt::AlignRight);
    incidents::setMuted(_counter);
    connect(_details, &QPlainTextEdit::textChanged, this, [this] {
        // The service keeps at most this much; longer text is cut as typed.
        const QString text = _details->toPlainText();
        if (text.size() > kMaxDetails) {
            // Without the blocker, `setPlainText` would emit `textChanged` and run this handler
            // again inside itself.
            QSignalBlocker block(_details);
            _details->setPlainText(text.left(kMaxDetails));
            // `setPlainText` puts the cursor back at the start, so it is moved to the end for
            // typing to go on.
            _details->moveCursor(QTextCursor::End);
        }
        // The text is read again because it may just have been cut; `text` still holds the longer
        // version.
        _counter->setText(QStringLiteral("%1/%2").arg(_details->toPlainText().size()).arg(kMaxDetails));
        // Only the too-short error goes away while typing; an error from a failed post stays until
        // the next attempt. The trimmed length is the same measure `submit` uses, so the message
        // vanishes just when sending would pass.
        if (_tooShort && _details->toPlainText().trimmed().size() >= kMinDetails) {
            _tooShort = false;
            _error.reset();
            render();
        }
    });
    _priorityNote = textLine(QString(), 14, QFont::Medium);
    _priorityNote->setObjectName(QStringLiteral("incident-report-priority"));
    _priorityNote->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kNoticeInk.name()));
    _errorLabel = incidents::errorLine(QStringLiteral("incident-report-error"));
    _send = new QPushButton;
    _send->setObjectName(QStringLiteral("incident-report-send"));
    _send->setMinimumHeight(FormLayout::kFilledButtonMinHeight);
    _send->setCursor(Qt::PointingHandCursor);
    connect(_send, &QPushButton::clicked, this, [this] { launch(submit()); });
    auto* form = new FormColumn(
        {_heading, _kindCaption, _kindChoice, _detailsCaption, _details, _counter, _priorityNote, _errorLabel, _send},
        CrossAxisAlignment::Stretch);
    auto* formCard = new SoftCard(form);

    auto* layout = new FormLayout({tripCard, formCard}, QMargins(16, 8, 16, 24), this);
    layout->setStyleSheet(FormLayout::formStyleSheet() + peopleChoiceStyle());
    outer->addWidget(layout, 1);

    UiStrings::localized(this, [this] {
        retranslate();
        return 0;
    });
    // Nothing has been typed yet, so `textChanged` has not filled the counter.
    _counter->setText(QStringLiteral("0/%1").arg(kMaxDetails));
}

void IncidentReportPage::retranslate() {
    _title->setText(korvelan::tr("Comunicar incidencia"));
    _tripLine->setText(korvelan::tr("Viaje {0}", {WrapAnywhereLabel::capped(qText(readText(_trip, "reference")))}));
    _heading->setText(korvelan::tr("¿Qué ha ocurrido?"));
    setShownText(_kindCaption, korvelan::tr("Motivo"));
    {
        // Clearing and refilling moves the current index; the signals stay quiet meanwhile, and
        // `render` at the end selects the entry for `_kind` again.
        QSignalBlocker block(_kindChoice);
        _kindChoice->clear();
        for (const incidents::IncidentKind& entry : incidents::incidentKindLabels()) {
            // The translated label is only what is shown. The untranslated kind travels as item
            // data, which is what `setKind` stores and `submit` posts, so a change of language
            // does not alter the choice.
            _kindChoice->addItem(korvelan::tr(entry.label), QString::fromLatin1(entry.kind));
        }
    }
    setShownText(_detailsCaption, korvelan::tr("Descripción"));
    _details->setPlaceholderText(korvelan::tr("Explica el problema para que tráfico pueda ayudarte."));
    _priorityNote->setText(korvelan::tr("Se enviará con prioridad al equipo de tráfico."));
    render();
}

void IncidentReportPage::setKind(const QString& kind) {
    _kind = kind;
    render();
}

void IncidentReportPage::render() {
    // Looks the kind up by item data, not by its label. A kind that is not in the list gives -1
    // and leaves the selection as it is.
    const int index = _kindChoice->findData(_kind);
    if (index >= 0 && _kindChoice->currentIndex() != index) {
        QSignalBlocker block(_kindChoice);
        _kindChoice->setCurrentIndex(index);
    }
    _kindChoice->setEnabled(!_sending);
    _details->setReadOnly(_sending);
    _details->setEnabled(!_sending);
    // The note follows these two kinds only. It is a hint on the page: the posted body carries no
    // priority of its own.
    _priorityNote->setVisible(_kind == QLatin1String("unloading") || _kind == QLatin1String("incorrect_appointment"));
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    setShownText(_send, _sending ? korvelan::tr("Enviando…") : korvelan::tr("Enviar incidencia"));
    _send->setEnabled(!_sending);
}

QCoro::Task<> IncidentReportPage::submit() {
    // The button is disabled while sending, but this flag also stops a second post when `submit`
    // is started some other way.
    if (_sending) co_return;
    // The trimmed text is both measured and sent, so "  ab  " counts as 2 characters and blank
    // lines around the description are not posted.
    const QString details = _details->toPlainText().trimmed();
    if (details.size() < kMinDetails) {
        _error = korvelan::tr("Describe qué ha ocurrido (mínimo 3 caracteres).");
        // Marks the error as one that further typing can clear.
        _tooShort = true;
        render();
        co_return;
    }
    _sending = true;
    _error.reset();
    _tooShort = false;
    // Drawn before the wait, so the controls are already off while the request runs.
    render();
    Json body = Json::object();
    const Json* tripId = jsonMember(_trip, "id");
    // A trip without an id sends an explicit null instead of leaving the key out.
    body["trip_id"] = tripId ? *tripId : Json();
    body["kind"] = stdText(_kind);
    body["details"] = stdText(details);
    // The page may be deleted while the post is pending, so each path after the wait checks this
    // before touching a member.
    QPointer<IncidentReportPage> self(this);
    try {
        QCoro::Task<Json> posting = _scope(_api.post(QStringLiteral("/incidents"), std::move(body)));
        co_await std::move(posting);
        if (!self) co_return;
        _sending = false;
        if (_onSent) _onSent();
        // `_onSent` is the owner's code and may delete the page, hence the second check of `self`.
        // Popping only when this page is on top keeps a page opened over it from being closed in
        // its place.
        if (self && _navigator && _navigator->isOnTop(this)) _navigator->pop();
        co_return;
    } catch (const std::exception& failure) {
        if (!self) co_return;
        _error = peopleErrorText(failure);
    }
    // Reached only after a failure, since success returns above. The controls come back on with
    // the kind and description intact, ready for another try.
    _sending = false;
    render();
}

}  // namespace korvelan
