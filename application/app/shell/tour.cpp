/*
 * Lays a tour over the window: a shade with a hole around the control in question, an arrow to it,
 * and a card with the text and buttons. showQuickStartGuide() puts the overlay up and waits for it
 * to close. Forward presses, taps on the ringed control and Enter all meet in advance(), which
 * moves _step and calls showStep(), or ends in finish() on the last step. Texts, target and
 * buttons follow from _step, while painting and the tap area share _target. The guide neither
 * reads nor writes the progress keys, so its caller has to do both.
 */
#include "application/app/shell/tour.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroSignal>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <exception>
#include <memory>

#include "application/app/shell/shell_support.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "platform/async/launch.h"
#include "platform/storage/secure_storage.h"
#include "platform/ui/double_click_guard.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

// --- Progress ------------------------------------------------------------------------

QString QuickStartProgress::key(const QString& companyId, const QString& memberId) {
    // The colon keeps pairs of ids apart: company "7" with member "42" ends in "7:42", and "74"
    // with "2" in "74:2", where plain joining would give "742" for both.
    return kKeyPrefix + companyId + QLatin1Char(':') + memberId;
}

// Made at first use and kept until the process ends, this set serves the callers that pass no
// `run` of their own.
QSet<QString>& QuickStartProgress::processRun() {
    static QSet<QString> completedKeys;
    return completedKeys;
}

// Asks the run set first, so a tour finished in this process counts even if its write failed.
// After that only a stored value equal to kDone counts, and a missing one gives false. The ids are
// taken by value because they must survive the wait; `storage` and `run` are not copied and have
// to outlive the task.
QCoro::Task<bool> QuickStartProgress::completed(SecureStorage& storage, QString companyId, QString memberId,
                                                QSet<QString>* run) {
    const QString stored = key(companyId, memberId);
    if ((run ? *run : processRun()).contains(stored)) co_return true;
    try {
        QCoro::Task<std::optional<QString>> reading = storage.read(stored);
        const std::optional<QString> value = co_await std::move(reading);
        co_return value&&* value == kDone;
    } catch (const std::exception&) {
        // Unreadable counts as not done: the tour shows once more.
        co_return false;
    }
}

// The key enters the run set before the write is awaited, so completed() with the same set already
// answers true while the write is pending.
QCoro::Task<> QuickStartProgress::complete(SecureStorage& storage, QString companyId, QString memberId,
                                           QSet<QString>* run) {
    const QString stored = key(companyId, memberId);
    (run ? *run : processRun()).insert(stored);
    try {
        QCoro::Task<> writing = storage.write(stored, kDone);
        co_await std::move(writing);
    } catch (const std::exception&) {
        // The run still remembers it; the next start may show it again.
    }
}

// --- Shapes --------------------------------------------------------------------------

namespace guide_shape {

// Under the odd-even rule a point inside both outlines counts as outside the path, which leaves
// the hole unpainted. Without a target the whole screen is shaded.
QPainterPath shade(const QSizeF& screen, const std::optional<QRectF>& target) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(QRectF(QPointF(0, 0), screen));
    if (target) {
        path.addRoundedRect(target->adjusted(-kHoleMargin, -kHoleMargin, kHoleMargin, kHoleMargin), kHoleRadius,
                            kHoleRadius);
    }
    return path;
}

// Points from the middle of the screen up to just below the target. On a 400 by 800 screen the
// tail has x = 200 and y = 416 (0.52 of the height), or lies kArrowDrop below the tip if that is
// lower.
std::optional<Arrow> arrow(const QSizeF& screen, const QRectF& target) {
    Arrow a;
    a.tip = QPointF(target.center().x(), target.bottom() + kArrowGap);
    a.tail = QPointF(screen.width() / 2, std::max(a.tip.y() + kArrowDrop, 0.52 * screen.height()));
    const QLineF line(a.tail, a.tip);
    // The direction below is divided by this length, so an arrow with next to none is given up and
    // the caller draws only the ring.
    if (line.length() < 1) return std::nullopt;
    // `along` has length one and `across` is the same vector turned a quarter. With the tail
    // straight below the tip they are (0, -1) and (1, 0), so both barbs end kArrowHeadBack below
    // the tip and kArrowHeadSide to either side.
    const QPointF along = (a.tip - a.tail) / line.length();
    const QPointF across(-along.y(), along.x());
    const QPointF back = a.tip - along * kArrowHeadBack;
    a.headLeft = back + across * kArrowHeadSide;
    a.headRight = back - across * kArrowHeadSide;
    return a;
}

}  // namespace guide_shape

// --- Overlay -------------------------------------------------------------------------

namespace {

// Holds the untranslated Spanish texts; showStep() passes them through tr() each time, so they
// follow the language in use then.
struct StepText {
    const char* title;
    const char* body;
};

// The position in this table is the step number, and other code relies on it: targetWidget() ties
// 0 and 1 to controls, showStep() ties 3 to the company code and fills {0} and {1} only in the
// last body. Reordering entries means changing those places too.
const std::array<StepText, QuickStartGuide::kSteps> kStepTexts = {{
    {"Abre Conductores", "Pulsa el icono de las tres personas para abrir la lista de conductores de tu empresa."},
    {"Crea el conductor",
     "El botón para añadir un conductor está arriba. Pulsa aquí para crear su cuenta; no necesitas buscar al "
     "final de la lista."},
    {"Elige los datos de acceso",
     "Escribe el nombre, el correo, el usuario y una contraseña temporal de al menos 8 caracteres, con mayúscula, "
     "minúscula y número. Elige el idioma del conductor."},
    {"Entrega el acceso al conductor",
     "El conductor debe instalar Korvelan y entrar con el código de empresa, el usuario y la contraseña temporal. "
     "Al crear la cuenta verás estos datos para copiarlos. El correo también guarda el código y el usuario."},
    {"Inicia la jornada para aparecer en el mapa",
     "Asigna un camión al conductor. Después, el conductor debe pulsar {0} y permitir la ubicación para que el "
     "camión aparezca en el mapa. Al terminar el trabajo debe pulsar {1}."},
}};

// Resumes once the frame after this turn has been laid out and painted.
QCoro::Task<> afterNextFrame() {
    // Each zero timer fires on a later turn of the event loop. The second turn leaves room for
    // layout and paint work that was only posted during the first.
    for (int turn = 0; turn < 2; ++turn) {
        QTimer relay;
        relay.setSingleShot(true);
        relay.start(0);
        co_await qCoro(&relay, &QTimer::timeout);
    }
}

}  // namespace

// Builds the widgets once; later steps change only their texts, visibility and places. showStep()
// comes last because it touches each of them.
QuickStartGuide::QuickStartGuide(Inputs inputs, QWidget* window)
    : QWidget(window), _inputs(std::move(inputs)), _window(window) {
    setObjectName(QStringLiteral("quick-start-guide"));
    setAccessibleName(korvelan::tr("Guía de inicio"));
    // Qt then fills in no background of its own, and the shell stays visible through the shade and
    // the hole.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);

    // Over the target exactly: taps there go forward, as the button does.
    auto* tap = new QPushButton(this);
    tap->setObjectName(QStringLiteral("guide-tap-area"));
    tap->setFlat(true);
    // A tap on the ringed control must not draw the keyboard focus away from the card.
    tap->setFocusPolicy(Qt::NoFocus);
    tap->setCursor(Qt::PointingHandCursor);
    tap->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    connect(tap, &QPushButton::clicked, this, [this] { launchAdvance(); });
    tap->hide();
    _tapArea = tap;

    _card = new QWidget(this);
    _card->setObjectName(QStringLiteral("guide-card"));
    _card->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background and the rounded corners from spreading to the labels
    // and buttons inside the card.
    _card->setStyleSheet(
        QStringLiteral("#guide-card { background: %1; border-radius: 16px; }").arg(theme::kSurface.name()));
    _card->setFont(theme::font(15));
    auto* column = new QVBoxLayout(_card);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    _counter = new QLabel(_card);
    _counter->setObjectName(QStringLiteral("guide-counter"));
    _counter->setFont(theme::font(13, QFont::DemiBold));
    _counter->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kPrimary.name()));
    column->addWidget(_counter);
    _title = new QLabel(_card);
    _title->setObjectName(QStringLiteral("guide-title"));
    _title->setWordWrap(true);
    _title->setFont(theme::font(19, QFont::DemiBold));
    column->addWidget(_title);
    _bodyScroll = new QScrollArea(_card);
    _bodyScroll->setFrameShape(QFrame::NoFrame);
    // The body takes the width of the viewport, so long text wraps and scrolls downwards, never
    // sideways.
    _bodyScroll->setWidgetResizable(true);
    _bodyScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _bodyScroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    _body = new QLabel;
    _body->setObjectName(QStringLiteral("guide-body"));
    _body->setWordWrap(true);
    _body->setFont(theme::font(15));
    _body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _bodyScroll->setWidget(_body);
    column->addWidget(_bodyScroll, 1);
    _codeCaption = new QLabel(korvelan::tr("Código de empresa"), _card);
    _codeCaption->setObjectName(QStringLiteral("guide-code-caption"));
    _codeCaption->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
    column->addWidget(_codeCaption);
    // The code comes from the service: it wraps anywhere, whatever its length.
    _code = new WrapAnywhereLabel(QString(), _card);
    _code->setObjectName(QStringLiteral("guide-code"));
    _code->setFont(theme::font(18, QFont::DemiBold));
    _code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(_code);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _back = new QPushButton(escapeMnemonics(korvelan::tr("Anterior")), _card);
    _back->setObjectName(QStringLiteral("guide-back"));
    _back->setMinimumHeight(40);
    connect(_back, &QPushButton::clicked, this, &QuickStartGuide::previous);
    markStepper(_back);
    buttons->addWidget(_back);
    _forward = new QPushButton(_card);
    _forward->setObjectName(QStringLiteral("guide-forward"));
    _forward->setProperty("accent", true);
    _forward->setDefault(true);
    _forward->setMinimumHeight(40);
    connect(_forward, &QPushButton::clicked, this, [this] { launchAdvance(); });
    // Busy while it advances, and pressed again for the next step at once.
    markStepper(_forward);
    buttons->addWidget(_forward);
    column->addLayout(buttons);

    if (_window) {
        setGeometry(_window->rect());
        _window->installEventFilter(this);
    }
    // Keys meant for the shell below (its focus can move there as its pages
    // load) are the tour's: Enter goes forward wherever the keyboard was.
    qApp->installEventFilter(this);
    showStep();
}

// The application, the window and the last target can all outlive the guide, so its filter is
// taken off each of them.
QuickStartGuide::~QuickStartGuide() {
    qApp->removeEventFilter(this);
    if (_window) _window->removeEventFilter(this);
    if (_watched) _watched->removeEventFilter(this);
}

void QuickStartGuide::launchAdvance() { launch(advance()); }

// Asked afresh at each placement, since the directory's button may exist only once the first step
// has opened that page. Null, for a later step or a missing supplier, means a card with no ring,
// arrow or tap area.
QWidget* QuickStartGuide::targetWidget() const {
    if (_step == 0 && _inputs.headerTarget) return _inputs.headerTarget();
    if (_step == 1 && _inputs.directoryTarget) return _inputs.directoryTarget();
    return nullptr;
}

// Brings the whole overlay in line with _step and has to follow every change of it. The texts are
// set before placeCard(), which measures the body to find the card's height.
void QuickStartGuide::showStep() {
    const StepText& text = kStepTexts[static_cast<std::size_t>(_step)];
    _counter->setText(korvelan::tr("Paso {0} de {1}", {QString::number(_step + 1), QString::number(kSteps)}));
    _title->setText(korvelan::tr(text.title));
    if (_step == kSteps - 1) {
        _body->setText(korvelan::tr(text.body, {korvelan::tr("Iniciar jornada"), korvelan::tr("Finalizar jornada")}));
    } else {
        _body->setText(korvelan::tr(text.body));
    }
    // The code and its caption show only on the fourth step, and only when there is a code to
    // show.
    const bool withCode = _step == 3 && !_inputs.companyCode.isEmpty();
    _code->setText(_inputs.companyCode);
    _codeCaption->setVisible(withCode);
    _code->setVisible(withCode);
    _back->setVisible(_step >= 1);
    _forward->setText(escapeMnemonics(_step == kSteps - 1 ? korvelan::tr("He entendido") : korvelan::tr("Siguiente")));
    _forward->setEnabled(!_advancing);
    placeTarget();
    placeCard();
    // The keyboard stays on the tour: Enter goes forward, and Escape, which
    // the tour refuses, never reaches the shell below it.
    if (isVisible() && !isAncestorOf(QApplication::focusWidget())) _forward->setFocus(Qt::OtherFocusReason);
}

// Finds the current control's rectangle in window coordinates, which are also the guide's own
// because it covers the window from its top left corner. It may be called at any time: an
// unchanged rectangle causes no repaint.
void QuickStartGuide::placeTarget() {
    QWidget* widget = targetWidget();
    // The event filter moves along with the target, so that only the control now ringed reports
    // its moves, resizes, showing and hiding.
    if (widget != _watched) {
        if (_watched) _watched->removeEventFilter(this);
        _watched = widget;
        if (_watched) _watched->installEventFilter(this);
    }
    std::optional<QRectF> target;
    // Only a control on screen and laid out has a rectangle to ring.
    if (widget && _window && widget->isVisible() && widget->window() == _window->window() &&
        !widget->size().isEmpty()) {
        const QRectF rect(widget->mapTo(_window, QPoint(0, 0)), widget->size());
        // A control partly out of view is still ringed; one lying wholly outside, scrolled away
        // for instance, counts as no target.
        if (rect.intersects(QRectF(this->rect()))) target = rect;
    }
    if (target != _target) {
        _target = target;
        ++_shadeChanges;
        update();
    }
    _tapArea->setVisible(_target.has_value());
    if (_target) _tapArea->setGeometry(_target->toAlignedRect());
}

void QuickStartGuide::placeCard() {
    const int margin = 16;
    // The card leaves 16 pixels at each side but stays between 200 and 480 wide: a window of 360
    // gives 328, one of 1000 gives 480, and one of 210 gives 200 rather than 178.
    const int width = std::min(480, std::max(200, this->width() - 2 * margin));
    const int limit = static_cast<int>(0.65 * height());
    _card->setFixedWidth(width);
    // The body takes the height it needs, and scrolls beyond the limit.
    const int inner = width - 40;
    // The minimum from the step before is cleared first, as it could exceed the new maximum. In a
    // window 800 high the limit is 520, so a body needing 300 may have 304 but can shrink to 173
    // and scroll; one needing 100 is held at 104. The inner width is the card's less its two side
    // margins of 20.
    _bodyScroll->setMinimumHeight(0);
    _bodyScroll->setMaximumHeight(_body->heightForWidth(inner) + 4);
    _bodyScroll->setMinimumHeight(std::min(_body->heightForWidth(inner) + 4, std::max(40, limit / 3)));
    // Makes the layout take in the new texts and body limits before its height is asked for on the
    // next line.
    _card->layout()->activate();
    const int natural = _card->layout()->totalHeightForWidth(width);
    // When the layout gives no usable height for this width, the size hint stands in. Either way
    // the card stays within 65 percent of the window's height.
    const int cardHeight = std::min(natural > 0 ? natural : _card->sizeHint().height(), limit);
    _card->setFixedHeight(cardHeight);
    _card->move((this->width() - width) / 2, height() - margin - cardHeight);
    _card->raise();
}

// Paints back to front: shade, ring, arrow. The ring is grown by the same margin as the hole in
// shade(), so the two must change together.
void QuickStartGuide::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(guide_shape::shade(size(), _target), theme::kTourShade);
    if (!_target) return;
    const qreal radius = _step == 0 ? 40 : guide_shape::kHoleRadius;
    const qreal m = guide_shape::kHoleMargin;
    painter.setPen(QPen(theme::kPrimary, guide_shape::kRing));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(_target->adjusted(-m, -m, m, m), radius, radius);
    if (const auto a = guide_shape::arrow(size(), *_target)) {
        QPen pen(theme::kSurface, guide_shape::kArrowWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawLine(a->tail, a->tip);
        painter.drawLine(a->tip, a->headLeft);
        painter.drawLine(a->tip, a->headRight);
    }
}

void QuickStartGuide::mousePressEvent(QMouseEvent* event) {
    // The barrier: the shell below gets no taps while the tour shows.
    event->accept();
}

// Qt also passes on keys that a focused child of the card ignored. That is why the Enter branch
// looks at the focus widget: a focused button keeps its own handling of the key.
void QuickStartGuide::keyPressEvent(QKeyEvent* event) {
    // Back requests are refused: only the last step closes the tour.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        event->accept();
        return;
    }
    // Enter on the tour itself, not on one of its buttons, goes forward.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && _forward->isEnabled() &&
        !qobject_cast<QAbstractButton*>(QApplication::focusWidget())) {
        event->accept();
        launchAdvance();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Being installed on the application, this sees the events of other widgets too, so each branch
// first checks whom the event is for. The window and the target carry the filter as well and their
// events can come through twice, which is harmless because placing things again gives the same
// result.
bool QuickStartGuide::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress && !_done && isVisible()) {
        auto* target = qobject_cast<QWidget*>(watched);
        // Only keys that reach this window below the tour are taken.
        if (target && target != this && !isAncestorOf(target) && target->window() == window()) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Any key taken here brings the focus back to the card, but only Enter also acts.
            // Returning true keeps the key from the widget below, whichever key it was.
            _forward->setFocus(Qt::OtherFocusReason);
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && _forward->isEnabled()) launchAdvance();
            return true;
        }
    }
    // No layout manages the overlay, so it has to follow the window's size itself, and the target
    // and card are placed anew from the new size.
    if (watched == _window && type == QEvent::Resize) {
        setGeometry(_window->rect());
        placeTarget();
        placeCard();
    } else if (watched == _watched &&
               (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide)) {
        // Deferred: the move of a parent reaches the target before its own.
        QTimer::singleShot(0, this, [this] { placeTarget(); });
    }
    return QWidget::eventFilter(watched, event);
}

// Moves one step forward, or finishes on the last. _advancing lets in one call at a time: a second
// tap while the directory is opening would otherwise skip a step.
QCoro::Task<> QuickStartGuide::advance() {
    if (_advancing || _done) co_return;
    if (_step == kSteps - 1) {
        finish(true);
        co_return;
    }
    _advancing = true;
    _forward->setEnabled(false);
    // The window can take the guide with it during the waits below, so no member may be touched
    // after them until this pointer has been tested.
    QPointer<QuickStartGuide> self(this);
    // Only leaving the first step waits for anything; the other steps change within the same call.
    if (_step == 0 && _inputs.openDirectory) {
        QCoro::Task<> opening = _inputs.openDirectory();
        co_await std::move(opening);
        // By the end of the next frame the directory and its button are laid out.
        QCoro::Task<> framing = afterNextFrame();
        co_await std::move(framing);
    }
    if (!self || _done) co_return;
    ++_step;
    // Cleared before showStep(), which enables the forward button from this flag; the other way
    // round the button would stay disabled.
    _advancing = false;
    showStep();
}

// Goes back without undoing what advance() opened, so going forward from the first step again
// calls openDirectory once more.
void QuickStartGuide::previous() {
    if (_done || _step == 0) return;
    --_step;
    showStep();
}

// Takes effect once, however often it is called. The signal goes out while the guide is still
// whole, and deletion is deferred because advance() may be running on this very object.
void QuickStartGuide::finish(bool completed) {
    if (_done) return;
    _done = true;
    emit finished(completed);
    hide();
    deleteLater();
}

// Gives true only if the guide reported a completed finish; a missing window or any other way of
// closing gives false. The window owns the guide as its child. `shown` is filled before the first
// wait, so the caller can reach the guide while this task is pending.
QCoro::Task<bool> showQuickStartGuide(QWidget* window, Navigator* navigator, QuickStartGuide::Inputs inputs,
                                      QPointer<QuickStartGuide>* shown) {
    if (!window) co_return false;
    auto* guide = new QuickStartGuide(std::move(inputs), window);
    // Shared between the signal handler and this coroutine, so the answer can still be read after
    // the guide and its connection are gone.
    auto result = std::make_shared<bool>(false);
    QObject::connect(guide, &QuickStartGuide::finished, guide, [result](bool completed) { *result = completed; });
    // The overlay is a route of its own, and the navigator is told to refuse back requests for it,
    // matching the keys refused in keyPressEvent().
    if (navigator) navigator->setBackRefused(navigator->pushOverlay(guide, RouteKind::Dialog));
    if (shown) *shown = guide;
    guide->show();
    guide->raise();
    // The keyboard starts on the forward button.
    auto* forward = guide->findChild<QPushButton*>(QStringLiteral("guide-forward"));
    if (forward) {
        forward->setFocus(Qt::OtherFocusReason);
    } else {
        guide->setFocus();
    }
    QCoro::Task<> closing = untilClosed(QPointer<QWidget>(guide));
    co_await std::move(closing);
    co_return *result;
}

}  // namespace korvelan
