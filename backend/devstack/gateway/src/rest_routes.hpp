#pragma once

#include <httplib.h>

#include "catalog.hpp"
#include "pg_pool.hpp"
#include "settings.hpp"

namespace gateway {

// "/rest/v1/": table reads, inserts (optionally upserts) and updates, and function calls, each
// run in one transaction as the request's JWT role with its claims, so row-level security
// decides what the caller may see and change.
void register_rest_routes(httplib::Server& server, const Settings& settings, PgPool& rest_pool,
                          Catalog& catalog);

}  // namespace gateway
