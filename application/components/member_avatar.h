#pragma once
// MemberAvatar: a member's round photo, or the first letter of the name on
// blue while there is none. The photo comes from the service's protected
// download of /members/{id}/photo; every avatar of a member reloads when
// MemberAvatar::changed announces a new photo for that member in the same
// account, through the process-wide MemberAvatar::revision() notifier.
#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <exception>
#include <optional>

#include "application/components/ui_theme.h"
#include "platform/time/clock.h"

namespace korvelan {

// What avatars use of the service client. The client's own adapter
// implements it; one source stands for one client.
class MemberPhotoSource {
public:
    virtual ~MemberPhotoSource() = default;
    // The account scope of the client's session as it is now (the scope of
    // the service address and the current access token).
    virtual QString currentMediaScope() const = 0;
    // A protected download relative to the service address.
    virtual QCoro::Task<QByteArray> getProtectedBytes(QString path) = 0;
    // Forgets the client's cached download of a member's photo.
    virtual void invalidateProfilePhoto(const QString& memberId) = 0;
    // The service status of a failure of getProtectedBytes, when it is the
    // client's own error and carries one.
    virtual std::optional<int> failureStatus(const std::exception_ptr& failure) const = 0;
};

// Holds the last announced photo change: account scope, "|", member id, "|",
// time in microseconds. Lives until the program ends.
class MemberAvatarRevision : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QString value() const { return _value; }
    // Tells every listener when the value is new.
    void setValue(const QString& value);

signals:
    void changed(const QString& value);

private:
    QString _value;
};

class MemberAvatar : public QWidget {
    Q_OBJECT
public:
    static inline const QColor& kBackground = theme::kPrimary;

    struct Fields {
        MemberPhotoSource* api = nullptr;  // must outlive the avatar
        QString memberId;
        QString fullName;
        qreal radius = 20;
        std::optional<QByteArray> initialPhoto;
        std::optional<QString> photoVersion;
        std::optional<bool> hasProfilePhoto;
    };

    explicit MemberAvatar(Fields fields, QWidget* parent = nullptr);
    ~MemberAvatar() override;

    // A rebuild with new fields: reloads only what the change calls for.
    void setFields(Fields fields);
    const Fields& fields() const { return _fields; }

    static MemberAvatarRevision& revision();
    // Announces that the member's photo changed: the client forgets its
    // cached copy and every avatar of the member in the client's current
    // account loads the photo again.
    static void changed(MemberPhotoSource& client, const QString& memberId, const Clock& clock = systemClock());

    // The photo bytes shown, or none while the initial is shown.
    const std::optional<QByteArray>& photo() const { return _photo; }
    // Whether the photo bytes could be shown as an image.
    bool showsImage() const { return !_image.isNull(); }
    // The letter shown without a photo.
    QString initial() const;
    static QString initialOf(const QString& fullName);
    QString scope() const { return _scope; }
    quint64 loadCounter() const { return _loads; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load(bool forced);
    QCoro::Task<> fetch(quint64 load, QString memberId, QString scope);
    bool isCurrent(quint64 load, const QString& memberId, const QString& scope) const;
    QString currentScope() const;
    void setPhoto(std::optional<QByteArray> bytes);
    void onRevision(const QString& value);
    void applySize();

    Fields _fields;
    QString _scope;
    std::optional<QByteArray> _photo;
    QImage _image;
    QPixmap _rendered;  // the round photo at the current size and scale
    quint64 _loads = 0;
};

}  // namespace korvelan
