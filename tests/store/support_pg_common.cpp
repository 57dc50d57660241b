// What the test server fixture does the same way on every system.

#include "support_pg.h"

#include <libpq-fe.h>

#include <stdexcept>

namespace storetest {

void execOnServer(const std::string& uri, const std::string& sql)
{
    PGconn* c = PQconnectdb(uri.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::string why = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("cannot connect to the test server: " + why);
    }
    PGresult* r = PQexec(c, sql.c_str());
    const ExecStatusType s = PQresultStatus(r);
    std::string why = PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
        throw std::runtime_error("exec failed: " + why + " in: " + sql);
}

} // namespace storetest
