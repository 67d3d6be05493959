// The Oracle backend of the Session seam, over OCI loaded at run time (oci_library.h): a session
// is made only when the client library loads, so a machine without an Oracle client learns that
// when the engine is chosen, with the loader's message.
//
// Logon: the logon values, a user name written as a connect string included (oracle_rules.h);
// the database is a TNS alias (TNS_ADMIN is honoured by the client itself), an EZConnect
// "host:port/service" or empty for the local default instance. Empty user name and password log
// on with external (operating-system) credentials. The session keeps a statement cache of 40
// statements and speaks UTF-8 (AL32UTF8) with the server whatever the database's character set.
//
// Transactions are Oracle's own, which is the seam's model: implicit start, statement-level
// rollback of a failed statement, DDL that commits by itself. Disconnect rolls back (or commits,
// without RollbackOnDisconnect) before it ends the session, so the outcome never depends on the
// client's default. Break is OCIBreak; errors carry their ORA numbers.
//
// Variables are bound by name, exactly those the server finds in the statement: strings as
// VARCHAR2 (PL/SQL blocks get room for 32767 bytes of out-value), integers as 64-bit integers,
// floats as binary doubles, dates as text the server converts with NLS_DATE_FORMAT, LOBs as
// temporary LOB locators made on this session. After a non-query statement every variable holds
// its out-value. Query values come as text: numbers in the plain form with a "." (whatever the
// session's territory), dates and timestamps in the session's formats, LOBs whole.
#pragma once

#include <memory>

#include "db/session.h"

namespace korvex::db {

// A new disconnected Oracle session; throws Error with the loader's message when the client
// library cannot be loaded.
std::unique_ptr<Session> CreateOracleSession();

}  // namespace korvex::db
