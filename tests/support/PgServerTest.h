#pragma once
// For a test's SetUp: fails when the run's PostgreSQL server should be
// there and is not, skips, saying why, where no server is installed.
#include "support/PgServer.h"

#include <gtest/gtest.h>

#define VELMARIN_REQUIRE_PG_SERVER()                                                                         \
    do {                                                                                                     \
        if (!PgServer::Get().Error().empty())                                                                \
            FAIL() << PgServer::Get().Error();                                                               \
        if (!PgServer::Get().Available())                                                                    \
            GTEST_SKIP() << PgServer::Get().WhyNot();                                                        \
    } while (false)
