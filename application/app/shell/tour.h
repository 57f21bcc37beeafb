#pragma once
// The quick-start tour: five steps over the signed-in shell that show a new
// owner or dispatcher how to create a driver's account and get the truck on
// the fleet map. It darkens the window, rings the control a step talks
// about, points at it and explains the step in a card. It runs by itself
// once per company and member on this device; the staff directory starts it
// again on request.
#include <QCoroTask>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace korvelan {

class Navigator;
class SecureStorage;

// Whether the member finished the tour on this device.
class QuickStartProgress {
public:
    static inline const QString kKeyPrefix = QStringLiteral("korvelan_quick_start_v1:");
    static inline const QString kDone = QStringLiteral("done");

    // "korvelan_quick_start_v1:" + company id + ":" + member id.
    static QString key(const QString& companyId, const QString& memberId);
    // True when completed in this run or stored "done"; a read that fails
    // counts as not completed. `run` is the set of keys completed in this
    // run (the process's own unless a test gives one).
    static QCoro::Task<bool> completed(SecureStorage& storage, QString companyId, QString memberId,
                                       QSet<QString>* run = nullptr);
    // Remembered for the run at once; a failed write is ignored.
    static QCoro::Task<> complete(SecureStorage& storage, QString companyId, QString memberId,
                                  QSet<QString>* run = nullptr);
    // The keys completed during this run of the program; never emptied.
    static QSet<QString>& processRun();
};

// Shapes of the overlay, in the overlay's coordinates.
namespace guide_shape {
inline constexpr qreal kHoleMargin = 5;
inline constexpr qreal kHoleRadius = 32;
inline constexpr qreal kRing = 3;
inline constexpr qreal kArrowWidth = 4;
inline constexpr qreal kArrowGap = 8;
inline constexpr qreal kArrowDrop = 55;
inline constexpr qreal kArrowHeadBack = 15;
inline constexpr qreal kArrowHeadSide = 8;
// The whole screen but the target grown by the margin (even-odd fill).
QPainterPath shade(const QSizeF& screen, const std::optional<QRectF>& target);
struct Arrow {
    QPointF tail;
    QPointF tip;
    QPointF headLeft;
    QPointF headRight;
};
// None when tail and tip are less than 1 apart.
std::optional<Arrow> arrow(const QSizeF& screen, const QRectF& target);
}  // namespace guide_shape

// The overlay: a full-window barrier of its own over the shell.
class QuickStartGuide : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSteps = 5;

    struct Inputs {
        QString companyCode;
        // The controls of steps 1 and 2; null when not on screen.
        std::function<QWidget*()> headerTarget;
        std::function<QWidget*()> directoryTarget;
        std::function<QCoro::Task<>()> openDirectory;
    };
    // Covers `window` (the shell's top-level widget) until it finishes.
    QuickStartGuide(Inputs inputs, QWidget* window);
    ~QuickStartGuide() override;

    int step() const { return _step; }
    bool advancing() const { return _advancing; }
    // The ringed rectangle of the current step, none without a target.
    const std::optional<QRectF>& target() const { return _target; }
    QPushButton* forwardButton() const { return _forward; }
    QPushButton* backButton() const { return _back; }
    QWidget* tapArea() const { return _tapArea; }
    QWidget* card() const { return _card; }
    QLabel* counter() const { return _counter; }
    QLabel* titleLabel() const { return _title; }
    QLabel* bodyLabel() const { return _body; }
    QLabel* codeLabel() const { return _code; }
    // How often the shade was repainted for a new target.
    int shadeChanges() const { return _shadeChanges; }

    QCoro::Task<> advance();
    void previous();
    // Ends the overlay with `finished`; it deletes itself.
    void finish(bool completed);

signals:
    void finished(bool completed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void launchAdvance();
    void showStep();
    void placeTarget();
    void placeCard();
    QWidget* targetWidget() const;

    Inputs _inputs;
    QPointer<QWidget> _window;
    int _step = 0;
    bool _advancing = false;
    bool _done = false;
    std::optional<QRectF> _target;
    QPointer<QWidget> _watched;
    int _shadeChanges = 0;
    QWidget* _tapArea;
    QWidget* _card;
    QLabel* _counter;
    QLabel* _title;
    QScrollArea* _bodyScroll;
    QLabel* _body;
    QLabel* _codeCaption;
    QLabel* _code;
    QPushButton* _back;
    QPushButton* _forward;
};

// Shows the tour over `window`: true when the member finished the last step,
// false when it ended any other way.
QCoro::Task<bool> showQuickStartGuide(QWidget* window, Navigator* navigator, QuickStartGuide::Inputs inputs,
                                      QPointer<QuickStartGuide>* shown = nullptr);

}  // namespace korvelan
