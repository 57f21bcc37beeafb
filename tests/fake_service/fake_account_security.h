#pragma once
// What the fake service keeps for the account security calls, for tests that
// need to look at it or change it: the recovery e-mail of each member, the
// recovery keys, and the account deletions by receipt token.
#include <QString>
#include <map>

#include "tests/fake_service/fake_korvelan_service.h"

namespace korvelan::testing {

struct RecoveryEmailRecord {
    QString email;         // the address in force; empty: none
    QString pendingEmail;  // waiting for confirmation; empty: none
    bool verified = false;
    QString language;  // of the last confirmation e-mail
};

struct AccountSecurityData {
    // False: the service cannot send e-mail now.
    bool emailAvailable = true;
    // True: a deletion request is taken, and then its connection is cut
    // before the reply (a reply lost on the way).
    bool loseDeletionReplies = false;
    std::map<QString, RecoveryEmailRecord> emails;  // by member id
    std::map<QString, int> remainingKeys;           // by member id; absent: none
    std::map<QString, QStringList> recoveryKeys;    // saved keys, each usable once
    std::map<QString, Json> deletions;              // by receipt token
};

// The data of `service` (made with its account security routes).
AccountSecurityData& accountSecurityData(FakeKorvelanService& service);

}  // namespace korvelan::testing
