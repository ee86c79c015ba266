#pragma once

#include <httplib.h>

#include "bulk_shedding.hpp"
#include "catalog.hpp"
#include "pg_pool.hpp"
#include "settings.hpp"

namespace gateway {

// "/rest/v1/": table reads, inserts (optionally upserts) and updates, and function calls, each
// run in one transaction as the request's JWT role with its claims, so row-level security
// decides what the caller may see and change. Inserts of several rows are shed while PostgreSQL
// is behind (see BulkShedding).
void register_rest_routes(httplib::Server& server, const Settings& settings, PgPool& rest_pool,
                          BulkShedding& shedding, Catalog& catalog);

}  // namespace gateway
