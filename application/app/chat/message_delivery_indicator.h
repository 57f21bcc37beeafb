#pragma once
// MessageDeliveryIndicator: the ticks beside the time of one of the member's
// own messages, telling how far it got: one grey tick when sent, two grey
// when delivered, two blue when read. Tapping them opens the message's
// information. Built anew with its bubble, so it keeps no state.
#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <functional>

namespace korvelan {

class MessageDeliveryIndicator : public QAbstractButton {
    Q_OBJECT
public:
    // `status` is the message's `delivery_status`: "sent", "delivered" or
    // "read"; any other value reads as sent.
    MessageDeliveryIndicator(const QString& status, std::function<void()> onTap, QWidget* parent = nullptr);

    // The label's source text, the number of ticks and their colour.
    static QString labelFor(const QString& status);
    static int ticksFor(const QString& status);
    static QColor colourFor(const QString& status);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _status;
};

}  // namespace korvelan
