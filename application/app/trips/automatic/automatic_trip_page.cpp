/*
 * Draws the order page from the controller's state and offers it as one awaitable step. The
 * constructor builds the fixed widgets once; refresh() then sets their texts and replaces the
 * whole proposal box whenever the controller emits changed(). Buttons launch the controller's
 * coroutines, and the outcome returns through signals: finished() becomes closed() with the trip,
 * while the back button emits closed() with nothing. openAutomaticTrip() pushes the page, waits
 * until it closes or is destroyed, and pops its route. Widgets inside the proposal are held as
 * QPointer, since they vanish with each rebuild.
 */
#include "application/app/trips/automatic/automatic_trip_page.h"

#include <QComboBox>
#include <QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/app/trips/planner/planner_icons.h"
#include "application/app/trips/planner/planner_values.h"
#include "application/app/trips/planner/trip_planner_page.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/price_text.h"
#include "application/records/record_values.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

constexpr int kPreviewHeight = 200;
constexpr int kMaxZoom = 6;

QLabel* textLine(const QString& text, qreal size = 14, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(theme::font(size, weight));
    // Many lines carry text read from a document. Left to itself, QLabel guesses the format and
    // could render markup in a name as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// What the service did not identify reads in orange.
QLabel* pendingLine(const QString& text, qreal size = 14, QFont::Weight weight = QFont::Normal) {
    QLabel* label = textLine(text, size, weight);
    planner::tint(label, theme::kNoticeInk);
    label->setProperty("pending", true);
    return label;
}

QIcon uploadIcon() {
    return lineIcon(
        [](QPainter& p) {
            // y grows downwards, so the line from 15 to 4 points up: an arrow leaving an open
            // tray.
            p.drawLine(QPointF(12, 15), QPointF(12, 4));
            p.drawPolyline(QPolygonF({QPointF(7, 9), QPointF(12, 4), QPointF(17, 9)}));
            p.drawPolyline(QPolygonF({QPointF(4, 15), QPointF(4, 20), QPointF(20, 20), QPointF(20, 15)}));
        },
        theme::kSurface);
}

QIcon checklistIcon() {
    return lineIcon(
        [](QPainter& p) {
            p.drawPolyline(QPolygonF({QPointF(3, 7), QPointF(5, 9), QPointF(8, 5)}));
            p.drawPolyline(QPolygonF({QPointF(3, 16), QPointF(5, 18), QPointF(8, 14)}));
            p.drawLine(QPointF(11, 7), QPointF(21, 7));
            p.drawLine(QPointF(11, 16), QPointF(21, 16));
        },
        theme::kSurface);
}

// The picked photo, whole, zoomed up to six times.
void showZoomable(QWidget* parent, const QImage& image) {
    auto* dialog = new QDialog(parent);
    // open() returns at once and nobody keeps the pointer, so the dialog deletes itself when it is
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("automatic-image-dialog"));
    dialog->resize(760, 620);
    auto* layout = new QVBoxLayout(dialog);
    auto* area = new QScrollArea;
    area->setAlignment(Qt::AlignCenter);
    auto* picture = new QLabel;
    area->setWidget(picture);
    layout->addWidget(area, 1);
    auto* zoom = new QSlider(Qt::Horizontal);
    zoom->setObjectName(QStringLiteral("automatic-image-zoom"));
    // The slider holds whole numbers, so the zoom is counted in tenths: 10 is the fitted size and
    // 60 is six times that.
    zoom->setRange(10, kMaxZoom * 10);
    layout->addWidget(zoom);
    const QPixmap pixmap = QPixmap::fromImage(image);
    // A photo of 1500 x 2000 is limited by its height and fits as 390 x 520; the slider at 25 then
    // shows it at 975 x 1300. An image smaller than the box is enlarged to it.
    const QSize fit = image.size().scaled(QSize(720, 520), Qt::KeepAspectRatio);
    // The captures are copies, because the slider calls this long after showZoomable() has
    // returned. Each step scales the original pixmap again, so blur does not build up from one
    // zoom to the next.
    auto apply = [picture, pixmap, fit](int tenths) {
        picture->setPixmap(pixmap.scaled(fit * (tenths / 10.0), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // The scroll area is not set to resize its widget, so the label has to take the new size
        // itself for the scroll bars to follow.
        picture->adjustSize();
    };
    QObject::connect(zoom, &QSlider::valueChanged, picture, apply);
    zoom->setValue(10);
    // setRange() has already moved the slider from 0 to 10, so setValue(10) changes nothing and
    // sends no signal. Without this call the dialog would open without a picture.
    apply(10);
    dialog->open();
}

// A label that opens the zoomable view when clicked.
class ClickableImage : public QLabel {
public:
    // The callback is called without a test, so it must not be empty. Strong focus lets the Tab
    // key reach the image, which the key handler below depends on.
    explicit ClickableImage(std::function<void()> onClick) : _onClick(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // As with a button, dragging off the image before letting go cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _onClick();
        QLabel::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            _onClick();
            return;
        }
        QLabel::keyPressEvent(event);
    }

private:
    std::function<void()> _onClick;
};

}  // namespace

// The controller is a child of the page, so it lives as long as the page does, and its page scope
// ends with it. `api` is passed on as a reference and has to outlive both.
AutomaticTripPage::AutomaticTripPage(KorvelanApi& api, std::optional<QString> assignedMemberId,
                                     AutomaticTripController::PlannerOpener openPlanner, QWidget* parent)
    : QWidget(parent),
      _controller(new AutomaticTripController(api, std::move(assignedMemberId), std::move(openPlanner), this)) {
    theme::setUpPage(this, QStringLiteral("automatic-trip-page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("automatic-top-bar"));
    // A plain child widget paints no background by default; without this the Window colour set
    // below would not show. The title inherits WindowText from the same palette.
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, theme::kBrandDarkStart);
    barPalette.setColor(QPalette::WindowText, theme::kSurface);
    bar->setPalette(barPalette);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 10, 20, 10);
    barLayout->setSpacing(8);
    _back = pageBackButton(QStringLiteral("automatic-back"), [this] { emit closed(std::nullopt); });
    _back->setInk(theme::kSurface);
    barLayout->addWidget(_back, 0, Qt::AlignVCenter);
    _title = new QLabel;
    _title->setObjectName(QStringLiteral("automatic-title"));
    _title->setFont(theme::font(18, QFont::Bold));
    barLayout->addWidget(_title, 1);
    layout->addWidget(bar);

    auto* intro = new QWidget;
    auto* introLayout = new QVBoxLayout(intro);
    introLayout->setContentsMargins(0, 0, 0, 0);
    introLayout->setSpacing(8);
    _introTitle = textLine(QString(), 20, QFont::Bold);
    _introText = textLine(QString());
    introLayout->addWidget(_introTitle);
    introLayout->addWidget(_introText);

    _upload = new GradientButton(
        QString(), [this] { launch(_controller->choose()); }, uploadIcon());
    _upload->setObjectName(QStringLiteral("automatic-upload"));

    _progress = new QWidget;
    auto* progressLayout = new QVBoxLayout(_progress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(6);
    _progressBar = new QProgressBar;
    // An empty range turns the bar into a moving busy indicator, since the page has no percentage
    // to show while the order is read.
    _progressBar->setRange(0, 0);
    _progressBar->setTextVisible(false);
    _progressBar->setFixedHeight(3);
    _progressText = textLine(QString(), 13);
    _progressText->setObjectName(QStringLiteral("automatic-progress-text"));
    progressLayout->addWidget(_progressBar);
    progressLayout->addWidget(_progressText);

    _error = textLine(QString());
    _error->setObjectName(QStringLiteral("automatic-error"));
    planner::tint(_error, theme::kError);

    // Keeps the proposal's place in the form, so that refresh() can swap the content without
    // touching the widgets around it.
    auto* proposalBox = new QWidget;
    _proposalLayout = new QVBoxLayout(proposalBox);
    _proposalLayout->setContentsMargins(0, 0, 0, 0);

    auto* form =
        new FormLayout({new SoftCard(intro), _upload, _progress, _error, proposalBox}, QMargins(16, 16, 16, 24));
    layout->addWidget(form, 1);

    connect(_controller, &AutomaticTripController::changed, this, &AutomaticTripPage::refresh);
    connect(_controller, &AutomaticTripController::finished, this,
            [this](const Json& trip) { emit closed(std::optional<Json>(trip)); });
    // Comes after the widgets are built, because refresh() writes to them; several were created
    // above with empty text.
    UiStrings::localized(this, [this] { refresh(); });
}

AutomaticTripPage::~AutomaticTripPage() = default;

// fileBytes must be set, as it is dereferenced without a test; openImage() and buildProposal()
// both check it first.
const QImage& AutomaticTripPage::previewImage() {
    const QByteArray& bytes = *_controller->fileBytes;
    // Compares address and length, not content: copies of a QByteArray share one buffer, so the
    // same file is recognised without reading megabytes. Because _decodedBytes keeps its share,
    // that address cannot be reused for another file in the meantime. A failed decoding is
    // remembered too, as a null image.
    if (bytes.constData() != _decodedBytes.constData() || bytes.size() != _decodedBytes.size()) {
        _decodedBytes = bytes;
        _decoded = decodeOrderImage(bytes);
    }
    return _decoded;
}

void AutomaticTripPage::openImage() {
    if (!_controller->fileBytes) return;
    const QImage& image = previewImage();
    // A file that cannot be decoded opens nothing and reports nothing.
    if (!image.isNull()) showZoomable(this, image);
}

void AutomaticTripPage::refresh() {
    const AutomaticTripController& c = *_controller;
    _title->setText(korvelan::tr("Viaje automático · Foto o PDF"));
    _introTitle->setText(korvelan::tr("Lee tu orden de carga"));
    _introText->setText(
        korvelan::tr("Selecciona el PDF original o una foto nítida de la página completa. Podrás revisar y editar "
                     "todos los datos antes de crear el viaje."));
    _upload->setLabel(escapeMnemonics(korvelan::tr("Subir foto o PDF")));
    _upload->setEnabled(!c.busy);
    _progressText->setText(korvelan::tr("Leyendo texto y tablas… Una foto compleja puede tardar un minuto."));
    _progress->setVisible(c.busy);
    _error->setVisible(c.errorText.has_value());
    if (c.errorText) _error->setText(UiStrings::serverError(*c.errorText));

    // The old box disappears at once but is deleted only from the event loop, so a handler still
    // running in one of its widgets does not lose its object. With no new candidate, _proposal
    // points to the hidden box until then and afterwards reads null.
    if (_proposal) {
        _proposal->hide();
        _proposal->deleteLater();
    }
    const Json* candidate = c.selected();
    if (candidate) {
        _proposal = buildProposal(*candidate);
        _proposalLayout->addWidget(_proposal);
    }
}

// The returned box has no parent until refresh() adds it to the layout. The page choice and the
// image are created only when they apply; otherwise their QPointer members turn null once the
// previous box is deleted.
QWidget* AutomaticTripPage::buildProposal(const Json& candidate) {
    const AutomaticTripController& c = *_controller;
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("automatic-proposal"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme::kFormSpacing);

    QLabel* name = textLine(c.fileName.value_or(QString()), 15, QFont::Bold);
    name->setObjectName(QStringLiteral("automatic-file-name"));
    layout->addWidget(name);

    if (c.candidates.size() >= 2) {
        auto* caption = textLine(korvelan::tr("Página / servicio detectado"), 13);
        _pageChoice = new QComboBox;
        _pageChoice->setObjectName(QStringLiteral("automatic-page-choice"));
        _pageChoice->setFont(theme::font(14));
        _pageChoice->setMinimumHeight(FormLayout::kOutlinedButtonMinHeight);
        for (const Json& each : c.candidates) _pageChoice->addItem(automaticPageLabel(each));
        _pageChoice->setCurrentIndex(std::clamp(c.selectedIndex, 0, int(c.candidates.size()) - 1));
        caption->setBuddy(_pageChoice);
        // activated() is sent only for a choice made by the user, so setting the index in code
        // does not start another rebuild.
        connect(_pageChoice, &QComboBox::activated, this, [this](int index) {
            // Rebuilt after the combo box has finished its own signal.
            QTimer::singleShot(0, this, [this, index] { _controller->select(index); });
        });
        layout->addWidget(caption);
        layout->addWidget(_pageChoice);
        layout->addWidget(
            pendingLine(korvelan::tr("Se creará solo el servicio seleccionado. Las demás páginas no "
                                     "se convierten en viajes automáticamente.")));
    }

    // Whatever is not a PDF is tried as a photo. If it cannot be decoded, the preview is left out
    // and the rest of the proposal is still shown.
    if (c.fileBytes && c.mimeType.value_or(QString()) != QLatin1String("application/pdf")) {
        const QImage& image = previewImage();
        if (!image.isNull()) {
            _imagePreview = new ClickableImage([this] { openImage(); });
            _imagePreview->setObjectName(QStringLiteral("automatic-image"));
            _imagePreview->setAlignment(Qt::AlignCenter);
            // Only the height is fixed: a photo of 1500 x 2000 becomes 150 x 200.
            _imagePreview->setPixmap(
                QPixmap::fromImage(image.scaledToHeight(kPreviewHeight, Qt::SmoothTransformation)));
            _imagePreview->setFixedHeight(kPreviewHeight);
            layout->addWidget(_imagePreview);
        }
    }

    const std::string reference = readText(candidate, "reference");
    layout->addWidget(textLine(korvelan::tr(
        "Referencia: {0}", {reference.empty() ? korvelan::tr("Pendiente de identificar") : qText(reference)})));
    const Json* fields = jsonMember(candidate, "document_fields");
    if (fields && fields->is_object()) {
        // A null weight counts as not known and gets no line. A weight that is present but does
        // not read as a number is shown as unreadable, so the user notices it.
        if (const Json* weight = jsonMember(*fields, "cargo_weight_kg"); weight && !weight->is_null()) {
            const std::optional<planner::Decimal> kg = planner::serviceDecimal(weight);
            const QString value = kg ? planner::decimalText(*kg) : records::kUnreadableValue;
            layout->addWidget(textLine(labelledText(korvelan::tr("Peso en kg (si se conoce)"), value)));
        }
    }

    const Json* stops = jsonMember(candidate, "stops");
    if (stops && stops->is_array()) {
        for (const Json& stop : *stops) {
            if (!stop.is_object()) continue;
            auto* column = new QWidget;
            auto* stopLayout = new QVBoxLayout(column);
            stopLayout->setContentsMargins(0, 0, 0, 0);
            stopLayout->setSpacing(4);
            // Only "load" marks a loading stop; a missing or different kind is labelled as
            // unloading.
            const bool load = readText(stop, "kind") == "load";
            QLabel* kind =
                textLine((load ? korvelan::tr("Carga") : korvelan::tr("Descarga")).toUpper(), 12, QFont::DemiBold);
            planner::tint(kind, theme::kInkMuted);
            stopLayout->addWidget(kind);
            // Trimmed before the test, so a name made only of spaces also counts as missing.
            const QString business = qText(readText(stop, "business_name")).trimmed();
            stopLayout->addWidget(business.isEmpty()
                                      ? pendingLine(korvelan::tr("Empresa pendiente de identificar"), 16, QFont::Bold)
                                      : textLine(business, 16, QFont::Bold));
            const QString place = qText(readText(stop, "place")).trimmed();
            stopLayout->addWidget(place.isEmpty() ? pendingLine(korvelan::tr("Dirección pendiente")) : textLine(place));
            const QString appointment = automaticAppointment(stop);
            const Json* at = jsonMember(stop, "appointment_at");
            // The colour depends on appointment_at alone. A stop with just a date therefore shows
            // that date in orange, because its hour is still missing.
            stopLayout->addWidget(at && !at->is_null() ? textLine(appointment) : pendingLine(appointment));
            auto* card = new SoftCard(column);
            card->setObjectName(QStringLiteral("automatic-stop"));
            layout->addWidget(card);
        }
    }

    for (const std::string& warning : records::readTexts(candidate, "warnings")) {
        layout->addWidget(pendingLine(UiStrings::owned(qText(warning))));
    }

    auto* sourceToggle = new QToolButton;
    sourceToggle->setObjectName(QStringLiteral("automatic-source-toggle"));
    // A tool button reads "&" as the mark of a shortcut key, so the text is escaped to show it
    // literally.
    sourceToggle->setText(escapeMnemonics(korvelan::tr("Ver el texto leído del original")));
    sourceToggle->setCheckable(true);
    sourceToggle->setArrowType(Qt::RightArrow);
    sourceToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    sourceToggle->setAutoRaise(true);
    sourceToggle->setFont(theme::font(14));
    auto* source = new QPlainTextEdit(qText(readText(candidate, "source_text")));
    source->setObjectName(QStringLiteral("automatic-source-text"));
    source->setReadOnly(true);
    source->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    source->setMinimumHeight(160);
    // Starts hidden to match the unchecked toggle and its right-pointing arrow; from then on the
    // handler below changes arrow and text together.
    source->hide();
    connect(sourceToggle, &QToolButton::toggled, source, [sourceToggle, source](bool open) {
        sourceToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        source->setVisible(open);
    });
    layout->addWidget(sourceToggle, 0, Qt::AlignLeft);
    layout->addWidget(source);

    // review() takes the controller's selection at the time of the click, not the candidate drawn
    // here. The two agree because select() emits changed(), which rebuilds this box.
    _review = new GradientButton(
        escapeMnemonics(korvelan::tr("Revisar y completar viaje")), [this] { launch(_controller->review()); },
        checklistIcon());
    _review->setObjectName(QStringLiteral("automatic-review"));
    layout->addWidget(_review);
    return box;
}

QCoro::Task<std::optional<Json>> openAutomaticTrip(Navigator& navigator, KorvelanApi& api,
                                                   std::optional<QString> assignedMemberId,
                                                   std::function<void(const QString&)> notice) {
    // The navigator may be destroyed while this coroutine or the planner's is suspended, so both
    // hold it through a QPointer and test it before use.
    QPointer<Navigator> nav(&navigator);
    // The inner coroutine receives its state as parameters, which are kept in its own frame.
    // Captures would stay in the lambda object, which can be gone by the time the coroutine
    // resumes. std::ref passes the service on without copying it.
    auto openPlanner = bindCoroutine(
        [](QPointer<Navigator> navigator, KorvelanApi& service,
           TripPlannerArgs args) -> QCoro::Task<std::optional<Json>> {
            if (!navigator) co_return std::nullopt;
            QCoro::Task<std::optional<Json>> planning = openTripPlanner(*navigator, service, std::move(args));
            co_return co_await std::move(planning);
        },
        nav, std::ref(api));
    QPointer<AutomaticTripPage> page = new AutomaticTripPage(api, std::move(assignedMemberId), openPlanner);
    if (notice) QObject::connect(&page->controller(), &AutomaticTripController::notice, page.data(), notice);
    std::optional<Json> result;
    // Joins two possible endings, closed() and destroyed(), into one signal to await. The zero
    // timeout fires from the event loop, after the emitting handler has returned, so the page is
    // not popped in the middle of its own signal. It is declared after `result` and is the context
    // of both connections, so they end before the locals they refer to.
    QTimer relay;
    relay.setSingleShot(true);
    QObject::connect(page.data(), &AutomaticTripPage::closed, &relay,
                     [&relay, &result](const std::optional<Json>& trip) {
                         result = trip;
                         relay.start(0);
                     });
    // Covers a page removed without closed(), which would otherwise leave this coroutine waiting
    // forever; the result is then empty. If closed() came first, its trip is kept.
    QObject::connect(page.data(), &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    const Navigator::RouteId route = navigator.push(page);
    co_await qCoro(&relay, &QTimer::timeout);
    // The wait may have ended because the page was destroyed, in which case there is no route left
    // to pop here.
    if (page && nav) nav->popTo(route);
    co_return result;
}

}  // namespace korvelan
