#pragma once
// The service client as the offline document store uses it: downloads with
// the client's session, in its account scope, into `store`.
#include "application/files/offline_pdf.h"

namespace korvelan {

class KorvelanApi;
class LocalMedia;

OfflineDocumentClient offlineDocumentClient(KorvelanApi& api, LocalMedia& store);

}  // namespace korvelan
