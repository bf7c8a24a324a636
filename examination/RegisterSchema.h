#pragma once
// The examination record's tables in the customer register (UserData.mdb),
// beside the table `info`, which stays as it always was. The file carries its
// schema version in PRAGMA user_version: 0 is a register of customers only.
#include <QString>
#include <functional>

struct sqlite3;

namespace exam {

constexpr int kSchemaVersion = 1;

enum class UpgradeResult {
    Current,    // nothing to do
    Upgraded,   // the tables were made, in one transaction
    Newer,      // made by a later version: left as it is, the record is read only
    Failed,     // nothing changed; `error` says why
};

// Brings the register on `db` (which holds `info`) to kSchemaVersion in one
// immediate transaction, so a crash or a second copy of the program midway
// leaves it as it was or wholly upgraded. `afterStep` (tests) is called after
// each statement of the upgrade, inside the transaction.
UpgradeResult UpgradeRegister(sqlite3* db, QString* error = nullptr,
                              const std::function<void(int step)>& afterStep = {});

int SchemaVersion(sqlite3* db);

// Removes a customer's examinations, their files' rows and findings; part of
// the caller's transaction. False with the store's message on failure.
bool DeleteCustomerRecord(sqlite3* db, const QString& number, QString* error = nullptr);

}  // namespace exam
