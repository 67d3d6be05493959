// The PostgreSQL backend of the Session seam, over libpq (which stays inside this folder).
//
// Logon: user, password and, when not empty, the logon database as libpq's dbname (a plain name,
// a connection string or a URI); an empty one leaves libpq's defaults (PGHOST, PGPORT,
// PGDATABASE, ...). Transactions follow the seam's model: BEGIN goes out with the first statement
// after a commit or rollback, and each statement runs between a savepoint and its release, all in
// one pipelined round trip; a failed statement costs one more, to roll back to the savepoint.
// COMMIT/END, ROLLBACK/ABORT and BEGIN/START TRANSACTION in a text act as Commit, Rollback and
// nothing; the user's own SAVEPOINT, RELEASE and ROLLBACK TO run without the release (which would
// release theirs too). One SQL statement per Execute, as with OCI. A batch of a script's plain data
// changes, or of the program's own statements of any kind but transaction control
// (ExecuteOwnBatch: the logon's), goes in one round trip.
//
// Variables: ":name" becomes $n (sql_text.h), sent as text of unknown type for the server to
// infer, except LOBs (BLOB as binary bytea, CLOB as text). A variable named like a result column
// receives that column's first-row value (null without rows). Notices (RAISE NOTICE, warnings)
// are collected as their message texts. Temporary LOBs are memory buffers.
//
// Fixed settings: the session always talks UTF8 with the server (whatever PGCLIENTENCODING or the
// database's encoding) and keeps standard_conforming_strings on. A statement that changes either
// (SET client_encoding, SET NAMES, set_config, RESET) fails with a clear message and the setting
// is put back; setting the value in force passes.
#pragma once

#include <memory>

#include "db/session.h"

namespace korvex::db {

std::unique_ptr<Session> CreatePostgresSession();

}  // namespace korvex::db
