#pragma once

#include <QString>

// Argon2id password hashes in libsodium's self-describing string form (salt and cost inside),
// so the cost can be raised later without a migration.
namespace PasswordHasher {
bool initialise();
QString hash(const QString& password);
bool verify(const QString& password, const QString& storedHash);
} // namespace PasswordHasher
