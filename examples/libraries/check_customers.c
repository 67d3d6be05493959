/* The sample patch library: checks, on its own connection, that the customers arrived.
   The installer calls IsUpdateComplete with the logon user name, password and database of its
   session; an empty database means libpq's defaults (PGHOST, PGPORT, PGDATABASE). */
#include <libpq-fe.h>
#include <stdlib.h>

unsigned char IsUpdateComplete(const char* user, const char* password, const char* database) {
  const char* keys[] = {"user", "password", "dbname", NULL};
  const char* values[] = {user, password, (database && *database) ? database : NULL, NULL};
  PGconn* connection = PQconnectdbParams(keys, values, 1);
  unsigned char complete = 0;
  if (PQstatus(connection) == CONNECTION_OK) {
    PGresult* result = PQexec(connection, "select count(*) from customer");
    complete = PQresultStatus(result) == PGRES_TUPLES_OK && atoi(PQgetvalue(result, 0, 0)) >= 2;
    PQclear(result);
  }
  PQfinish(connection);
  return complete;
}
