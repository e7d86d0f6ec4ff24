#pragma once

#include <QString>

class Database;

// The database schema as an ordered list of steps. PRAGMA user_version records how many have
// run, so an existing data folder is brought forward step by step and never rebuilt.
class SchemaMigrations {
public:
    static bool apply(Database& db, QString* error);
    static int latestVersion();
};
