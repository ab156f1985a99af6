#pragma once

// The simulated service as the tests that poll it over loopback use it. Only
// for test executables that link the simulated service.

#include "core/password_cipher.h"
#include "platform/account_store.h"

#include "simservice/sim_service.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <memory>
#include <vector>

// The service's clock when a test starts it: it stands still there until the
// test moves it.
inline QDateTime simServiceStart()
{
    return QDateTime(QDate(2026, 12, 12), QTime(9, 0, 0));
}

// Starts `sim` for one operator account. A service that cannot start fails
// the test.
inline void startSimService(std::unique_ptr<simservice::SimService> &sim, const QString &operatorId,
                            const QString &password)
{
    simservice::SimServiceOptions options;
    options.operatorId = operatorId;
    options.password = password;
    options.manualClock = true;
    options.baseTime = simServiceStart();
    sim = std::make_unique<simservice::SimService>(options);
    ASSERT_TRUE(sim->start());
}

// Stores the service's script address and its operator's id and password,
// as the first-run wizard would.
inline void storeSimAccount(AccountStore &account, const simservice::SimService &sim)
{
    account.setValue(AccountStore::UserIdValue, sim.operatorId());
    account.setValue(AccountStore::ServerNameValue, sim.scriptAddress());
    account.setValue(AccountStore::PasswordValue, encipherPassword(sim.password()));
}

// The poll requests the service has received, oldest first.
inline std::vector<simservice::SimRequest> polls(const simservice::SimService &sim)
{
    std::vector<simservice::SimRequest> result;
    for (const simservice::SimRequest &request : sim.requests()) {
        if (request.script == simservice::SimScript::Poll)
            result.push_back(request);
    }
    return result;
}
