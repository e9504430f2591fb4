#pragma once
// The PostgreSQL server of a test run, and plain libpq sessions to make and
// inspect databases on it outside the store under test.
//
// CTest starts one server for the whole run (tools/pg-test-server, as the
// fixture "pg_server") and writes where its socket is to the file
// VELMARIN_PG_STATE names. A test program run by hand, with no such server
// answering, starts one of its own and stops it when it exits. Where no
// server programs are installed, Available() is false and WhyNot() says
// so; a server that is installed but does not start is an Error().
#include <libpq-fe.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

class PgSession {
public:
    explicit PgSession(const std::string& uri) : m_conn(PQconnectdb(uri.c_str())) {
        if (PQstatus(m_conn) != CONNECTION_OK) {
            std::string error = PQerrorMessage(m_conn);
            PQfinish(m_conn);
            throw std::runtime_error("cannot connect to " + uri + ": " + error);
        }
        PQsetNoticeProcessor(
            m_conn, [](void*, const char*) {}, nullptr);
    }
    ~PgSession() { PQfinish(m_conn); }
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

    PGconn* get() const { return m_conn; }

    void Exec(const std::string& sql) {
        PGresult* r = PQexec(m_conn, sql.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        std::string error = ok ? "" : PQresultErrorMessage(r);
        PQclear(r);
        if (!ok)
            throw std::runtime_error(error + " in: " + sql);
    }
    // Every row of a query, each column as text ("NULL" for Null), joined by "|".
    std::vector<std::string> Rows(const std::string& sql) {
        PGresult* r = PQexec(m_conn, sql.c_str());
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            std::string error = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error(error + " in: " + sql);
        }
        std::vector<std::string> rows;
        for (int i = 0; i < PQntuples(r); ++i) {
            std::string row;
            for (int j = 0; j < PQnfields(r); ++j) {
                if (j)
                    row += "|";
                row += PQgetisnull(r, i, j) ? "NULL" : PQgetvalue(r, i, j);
            }
            rows.push_back(row);
        }
        PQclear(r);
        return rows;
    }
    std::string Scalar(const std::string& sql) {
        auto rows = Rows(sql);
        return rows.empty() ? std::string() : rows[0];
    }

private:
    PGconn* m_conn;
};

class PgServer {
public:
    static PgServer& Get() {
        static PgServer server;
        return server;
    }

    bool Available() const { return !m_socket.empty(); }
    const std::string& WhyNot() const { return m_whyNot; }
    const std::string& Error() const { return m_error; }
    const std::string& Socket() const { return m_socket; }

    // The URI the program is given for a database of this server.
    std::string Uri(const std::string& database, const std::string& extra = "") const {
        return "postgresql://velmarin@/" + database + "?host=" + m_socket +
               (extra.empty() ? "" : "&" + extra);
    }

    // A new empty database of its own for a test.
    std::string NewDatabase() {
        const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++m_databases);
        PgSession(Uri("postgres")).Exec("CREATE DATABASE " + name);
        return name;
    }

private:
    PgServer() {
#ifdef VELMARIN_PG_STATE
        if (Use(VELMARIN_PG_STATE))
            return;
#endif
        // No server of the run answers: one of this process's own.
        m_ownState =
            (std::filesystem::temp_directory_path() / ("velmarin-pg-state-" + std::to_string(::getpid())))
                .string();
        const std::string script = std::string(VELMARIN_SOURCE_ROOT) + "/tools/pg-test-server";
        if (std::system((script + " start " + m_ownState + " >/dev/null").c_str()) != 0) {
            m_error = "the PostgreSQL test server did not start (" + script + ")";
            return;
        }
        if (!Use(m_ownState))
            m_error = "the PostgreSQL test server started but does not answer";
    }
    ~PgServer() {
        if (!m_ownState.empty()) {
            const std::string script = std::string(VELMARIN_SOURCE_ROOT) + "/tools/pg-test-server";
            (void)std::system((script + " stop " + m_ownState + " >/dev/null 2>&1").c_str());
        }
    }

    // Reads a state file; true when it says to skip, or names a server that answers.
    bool Use(const std::string& state) {
        std::ifstream in(state);
        std::string line;
        if (!in || !std::getline(in, line))
            return false;
        if (line.rfind("skip:", 0) == 0) {
            m_whyNot = line.substr(6);
            return true;
        }
        m_socket = line;
        try {
            PgSession probe(Uri("postgres"));
            return true;
        } catch (const std::exception&) {
            m_socket.clear();
            return false;
        }
    }

    std::string m_socket, m_whyNot, m_error, m_ownState;
    int m_databases = 0;
};
