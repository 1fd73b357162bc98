#pragma once
// The tests' PostgreSQL server: one throw-away cluster per test program (pgserver.sh), started
// by a GoogleTest environment before the first test and stopped, its folder removed, after
// the last, also when a test fails; when the test program dies the script sees its input end
// and does the same. Tests that need it call VORLANE_NEED_POSTGRES(), which skips them, saying
// so, only where PostgreSQL is not installed; a server that was there but would not start
// fails them.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

struct TPsqlResult {
    int code = -1;    // psql's exit status
    std::string out;  // standard output (-A -t: the bare values, one row a line)
    std::string err;
};

class TPgServer {
public:
    // The running server of this test program, or none (Why() says why).
    static TPgServer* Get();
    static const std::string& Why();
    static bool Missing();  // PostgreSQL is not installed: the tests skip

    int Port() const { return port_; }
    const std::string& SocketDir() const { return socket_; }
    const std::string& CaFile() const { return ca_; }
    const std::string& Dir() const { return dir_; }

    // The superuser over the socket (no password), to database db.
    std::string AdminConninfo(const std::string& db = "postgres") const;
    // A bench over TCP and TLS, the server's certificate checked against the test authority.
    std::string BenchConninfo(const std::string& user, const std::string& db) const;

    // A fresh database for one test (its name unique in this program): the admin owns it.
    std::string NewDatabase(const std::string& prefix);
    // A password file (0600) for libpq with one line for user on this server; its path.
    std::string PasswordFile(const std::string& user, const std::string& password,
                             const std::string& folder) const;

    // psql -X -A -t -v ON_ERROR_STOP=1 with conninfo, running sql; passFile: PGPASSFILE.
    TPsqlResult Psql(const std::string& conninfo, const std::string& sql,
                     const std::string& passFile = {}) const;
    // The bare value of a query as the superuser (empty on failure; the test sees it).
    std::string AdminValue(const std::string& db, const std::string& sql) const;

    // Stops the server at once, as a crash would (pg_ctl stop -m immediate); starts it again.
    bool Stop();
    bool Start();

    // Ends the server and removes its folder (the environment's tear-down).
    void Shutdown();

private:
    bool Launch();
    bool Command(const std::string& command);
    std::string ReadLine();

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
    int port_ = 0;
    std::string socket_, ca_, dir_;
    int databases_ = 0;
    friend class TPgEnvironment;
};

// Skips the test when PostgreSQL is not installed; fails it when the server did not start.
#define VORLANE_NEED_POSTGRES()                                                                 \
    do {                                                                                        \
        if (TPgServer::Missing()) GTEST_SKIP() << TPgServer::Why();                             \
        ASSERT_NE(TPgServer::Get(), nullptr) << "test PostgreSQL server: " << TPgServer::Why(); \
    } while (false)

// Registers the environment that starts and stops the server; call from main or a static.
void AddPgServerEnvironment();

// A server that does not answer: a socket on 127.0.0.1 that takes connections (the system
// does, from its backlog) and never says a word.
class TSilentServer {
public:
    TSilentServer();
    ~TSilentServer();
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;
    int Port() const { return port_; }
    // Its connection string; a connection gives up after `seconds`.
    std::string Conninfo(int seconds) const;

private:
    int fd_ = -1;
    int port_ = 0;
};

// A server that lets a connection in as PostgreSQL does (no TLS, no password: "trust") and
// then never answers a statement, nor a cancel: as a server whose link went silent in the
// middle of a statement. Its own thread takes the connections.
class TMuteServer {
public:
    TMuteServer();
    ~TMuteServer();
    TMuteServer(const TMuteServer&) = delete;
    TMuteServer& operator=(const TMuteServer&) = delete;
    int Port() const { return port_; }
    std::string Conninfo() const;
    int Statements() const { return statements_.load(); }  // statements it was sent

private:
    void Serve();

    int fd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> statements_{0};
    std::thread thread_;
};
