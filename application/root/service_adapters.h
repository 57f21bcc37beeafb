#pragma once
// The service client as the offline document store, the member avatars and
// the local account erasure use it. Each adapter refers to the client, which
// must outlive it.
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <exception>
#include <optional>

#include "application/components/member_avatar.h"
#include "application/components/offline_client.h"
#include "application/files/offline_pdf.h"

namespace korvelan {

class KorvelanApi;
class LocalMedia;

// Avatars' photos through the client.
class KorvelanPhotoSource : public MemberPhotoSource {
public:
    explicit KorvelanPhotoSource(KorvelanApi& api) : _api(api) {}
    QString currentMediaScope() const override;
    QCoro::Task<QByteArray> getProtectedBytes(QString path) override;
    void invalidateProfilePhoto(const QString& memberId) override;
    std::optional<int> failureStatus(const std::exception_ptr& failure) const override;

private:
    KorvelanApi& _api;
};

// Makes the client's local account erasure erase the scope's offline library
// in `store` as well.
void connectLocalLibrary(KorvelanApi& api, LocalMedia& store);

}  // namespace korvelan
