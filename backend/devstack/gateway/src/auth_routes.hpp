#pragma once

#include <httplib.h>

#include "pg_pool.hpp"
#include "settings.hpp"

namespace gateway {

// "/auth/v1/": the password and refresh-token grants and logout, answering with the hosted auth
// service's bodies. Refresh tokens rotate; presenting a used one revokes its whole session.
void register_auth_routes(httplib::Server& server, const Settings& settings, PgPool& auth_pool);

}  // namespace gateway
