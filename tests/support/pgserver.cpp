/*
 * Gives database tests a real PostgreSQL server and two fake ones. The real server is run by a
 * bash script: TPgServer sends it commands over one pipe and reads its lines from another, and
 * closing the command pipe ends it. It is launched once for the process, on the first Get, and the
 * outcome is kept in the globals below. The fakes listen on loopback ports: one never accepts a
 * connection, the other completes the login and then leaves statements unanswered.
 */
#include "tests/support/pgserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>

#include "tests/support/process.h"

extern char** environ;

#ifndef VORLANE_PGSERVER_SCRIPT
#error "VORLANE_PGSERVER_SCRIPT: the path of tests/support/pgserver.sh"
#endif

namespace {

// Set only after a successful launch, so a null pointer means there is no server and gWhy tells
// the reason.
TPgServer* gServer = nullptr;
std::string gWhy = "the test PostgreSQL server was not started";
bool gMissing = false;
// Set before the launch and never cleared: a failed start is not tried again, and later tests
// learn of it at once.
bool gTried = false;

const char* kPsql = "/usr/lib/postgresql/15/bin/psql";

}  // namespace

TPgServer* TPgServer::Get() {
    if (!gTried) {
        gTried = true;
        auto* s = new TPgServer;
        if (s->Launch()) {
            gServer = s;
        } else {
            // A failed launch may have left pipes open and a script running. This closes and reaps
            // them before the object goes.
            s->Shutdown();
            delete s;
        }
    }
    return gServer;
}

const std::string& TPgServer::Why() { return gWhy; }

bool TPgServer::Missing() {
    Get();
    return gMissing;
}

bool TPgServer::Launch() {
    int toChild[2], fromChild[2];
    // With O_CLOEXEC the script does not inherit the pipe ends themselves, only the copies made as
    // its standard input and output. If it held the writing end of its own input, closing in_ here
    // would never show as the end of input.
    if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
    std::string bash = "/bin/bash", script = VORLANE_PGSERVER_SCRIPT;
    char* argv[] = {bash.data(), script.data(), nullptr};
    const int rc = posix_spawn(&pid_, bash.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (rc != 0) {
        pid_ = -1;
        gWhy = "could not run " + script;
        return false;
    }
    // The script reports its settings as key=value lines and finishes with "ready". A line such as
    // port=54321 sets port_; lines without an equals sign and unknown keys are passed over.
    for (;;) {
        const std::string line = ReadLine();
        if (line == "ready") break;
        // ReadLine gives an empty string at the end of output and on timeout, so an empty line
        // counts as failure. "missing" is kept apart from "failed" so that tests can skip where
        // PostgreSQL is not installed.
        if (line.empty() || line.rfind("failed", 0) == 0 || line.rfind("missing", 0) == 0) {
            gMissing = line.rfind("missing", 0) == 0;
            gWhy = line.empty() ? "pgserver.sh ended without a server" : line;
            if (gMissing) gWhy = "PostgreSQL is not installed, skipped (" + line + ")";
            return false;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "port") port_ = std::stoi(value);
        if (key == "socket") socket_ = value;
        if (key == "ca") ca_ = value;
        if (key == "dir") dir_ = value;
    }
    gWhy.clear();
    return port_ > 0;
}

std::string TPgServer::ReadLine() {
    // Starting a cluster takes seconds; a minute is plenty even on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        // One read may bring several lines or part of one. What follows the first line break stays
        // in buffer_ for the next call.
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || out_ < 0) return {};
        pollfd p{out_, POLLIN, 0};
        // A timeout or an interrupted wait goes round again, where the time left is worked out
        // anew and ends the loop if it is used up.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[512];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) return {};
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// One command, one reply line. Anything but "ok" is failure, and that includes silence until
// ReadLine gives up.
bool TPgServer::Command(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    return ReadLine() == "ok";
}

bool TPgServer::Stop() { return Command("stop"); }
bool TPgServer::Start() { return Command("start"); }

void TPgServer::Shutdown() {
    // The end of its input: the script stops the server and removes the folder.
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    // This waits without a limit, so in_ must be closed first: the script would otherwise wait for
    // input while this waits for the script. out_ stays open until afterwards, so the script can
    // still write while it stops.
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

// With a folder as host, libpq connects through the Unix socket in it.
std::string TPgServer::AdminConninfo(const std::string& db) const {
    return "host=" + socket_ + " port=" + std::to_string(port_) + " user=postgres dbname=" + db;
}

// verify-full also checks the host name against the server's certificate, so "localhost" cannot
// simply be swapped for an address.
std::string TPgServer::BenchConninfo(const std::string& user, const std::string& db) const {
    return "host=localhost port=" + std::to_string(port_) + " user=" + user + " dbname=" + db +
           " sslmode=verify-full sslrootcert=" + ca_;
}

// The process id and a counter keep names apart between runs and within one: prefix "t" in process
// 812 gives t_812_1, then t_812_2. The name goes into the SQL unquoted, where PostgreSQL folds it
// to lower case, so the prefix must be a plain lower-case identifier to match the name returned.
std::string TPgServer::NewDatabase(const std::string& prefix) {
    const std::string name =
        prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(++databases_);
    const TPsqlResult r = Psql(AdminConninfo(), "CREATE DATABASE " + name);
    EXPECT_EQ(r.code, 0) << r.err;
    return name;
}

std::string TPgServer::PasswordFile(const std::string& user, const std::string& password,
                                    const std::string& folder) const {
    const std::string path = folder + "/pgpass-" + user;
    {
        std::ofstream f(path, std::ios::trunc);
        // The host field must match the one in BenchConninfo, or libpq finds no entry. A colon or
        // backslash in the user or password would need escaping, which is not done here. libpq
        // also ignores the file if others can read it, hence the mode 0600 below.
        f << "localhost:" << port_ << ":*:" << user << ":" << password << "\n";
    }
    ::chmod(path.c_str(), 0600);
    return path;
}

TPsqlResult TPgServer::Psql(const std::string& conninfo, const std::string& sql,
                            const std::string& passFile) const {
    std::vector<std::string> args;
    // env takes leading NAME=value arguments as settings for the program it runs, so they must
    // come before the path of psql. The test's own environment stays as it is.
    if (!passFile.empty()) args.push_back("PGPASSFILE=" + passFile);
    args.push_back("PGCONNECT_TIMEOUT=20");
    // -X keeps a personal psqlrc out, and -A -t -q leave just the values, which callers compare as
    // text.
    for (const char* a : {kPsql, "-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1", "-d"})
        args.push_back(a);
    args.push_back(conninfo);
    args.push_back("-c");
    args.push_back(sql);
    TProcess p("/usr/bin/env", args);
    TPsqlResult r;
    r.code = p.Wait(std::chrono::milliseconds(60000));
    r.out = p.Out();
    r.err = p.Err();
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r;
}

std::string TPgServer::AdminValue(const std::string& db, const std::string& sql) const {
    const TPsqlResult r = Psql(AdminConninfo(db), sql);
    EXPECT_EQ(r.code, 0) << sql << ": " << r.err;
    return r.out;
}

class TPgEnvironment : public ::testing::Environment {
public:
    // Starts the server before the first test, so its startup time is not charged to a test.
    void SetUp() override { TPgServer::Get(); }
    void TearDown() override {
        // Looks at the pointer and not at Get, which could start a server just to stop it.
        if (gServer) gServer->Shutdown();
    }
};

// GoogleTest takes ownership of the environment and deletes it. Call this before the tests are
// run.
void AddPgServerEnvironment() { ::testing::AddGlobalTestEnvironment(new TPgEnvironment); }

namespace {

// A socket listening on a free loopback port; port is set to it.
int ListenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    // The zeroed address leaves the port at 0, which lets the system choose a free one;
    // getsockname then tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 16), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

// Nothing ever accepts. The system completes the TCP connection from the listen queue, so a client
// gets connected and then waits for an answer until its connect_timeout.
TSilentServer::TSilentServer() { fd_ = ListenOnLoopback(port_); }

TSilentServer::~TSilentServer() {
    if (fd_ >= 0) ::close(fd_);
}

std::string TSilentServer::Conninfo(int seconds) const {
    return "host=127.0.0.1 port=" + std::to_string(port_) +
           " dbname=vorlane user=bench1 connect_timeout=" + std::to_string(seconds);
}

namespace {

// The bytes 00 03 00 00 give 196608, the startup code that Serve looks for.
std::uint32_t BigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

void Put32(std::string& out, std::uint32_t v) {
    // Highest byte first: 12 is appended as 00 00 00 0C.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a client that has gone an error return here; SIGPIPE would end the
        // whole test process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

TMuteServer::TMuteServer() {
    fd_ = ListenOnLoopback(port_);
    EXPECT_EQ(::pipe(wakeFds_), 0);
    // Started last, because Serve uses the listening socket and the pipe from its first step.
    thread_ = std::thread([this] { Serve(); });
}

TMuteServer::~TMuteServer() {
    // The byte wakes the poll in Serve, which has no timeout. The descriptors are closed only
    // after the join, when the thread no longer uses them.
    if (wakeFds_[1] >= 0) (void)!::write(wakeFds_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {fd_, wakeFds_[0], wakeFds_[1]})
        if (fd >= 0) ::close(fd);
}

std::string TMuteServer::Conninfo() const {
    return "host=127.0.0.1 port=" + std::to_string(port_) +
           " dbname=vorlane user=bench1 sslmode=disable gssencmode=disable connect_timeout=5";
}

void TMuteServer::Serve() {
    struct TClient {
        int fd;
        std::string in;
        bool started = false;
        bool open = true;
    };
    std::vector<TClient> clients;
    for (;;) {
        std::vector<pollfd> fds{{wakeFds_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
        // poll skips entries with a negative descriptor. Clients that have gone keep their place
        // this way, so entry i always belongs to clients[i - 2].
        for (const TClient& c : clients) fds.push_back({c.open ? c.fd : -1, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c >= 0) clients.push_back({c, {}, false});
        }
        // Bounded by fds and not by clients: a client accepted just above has no entry yet and is
        // served from the next round on.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            TClient& c = clients[i - 2];
            char buf[4096];
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n <= 0) {
                c.open = false;  // gone: no longer listened to, closed at the end
                continue;
            }
            c.in.append(buf, static_cast<std::size_t>(n));
            if (c.started) {
                // Counts arrivals of data, not statements: two that come in one recv add 1.
                ++statements_;  // a statement (or more): never answered
                c.in.clear();
                continue;
            }
            // Before the startup: length-prefixed packets without a type byte.
            while (c.in.size() >= 8) {
                const auto* p = reinterpret_cast<const unsigned char*>(c.in.data());
                // The length counts its own four bytes, so 8 is a packet of just length and code.
                // One that has not fully arrived stays in the buffer for the next round.
                const std::uint32_t length = BigEndian32(p), code = BigEndian32(p + 4);
                if (c.in.size() < length) break;
                c.in.erase(0, length);
                if (code == 80877103u || code == 80877104u) {
                    // After the N the client may go on unencrypted on the same connection, so the
                    // loop looks for its next packet.
                    SendAll(c.fd, "N");  // no TLS, no GSS encryption
                } else if (code == 196608u) {
                    std::string reply = "R";
                    // Lengths leave out the type letter but count themselves: 4 + 4 = 8 here, 4 +
                    // 4 + 4 = 12 for K, and 4 + 1 = 5 for Z.
                    Put32(reply, 8);
                    Put32(reply, 0);  // AuthenticationOk
                    reply += 'K';
                    Put32(reply, 12);
                    Put32(reply, 4242);
                    Put32(reply, 4242);  // BackendKeyData
                    reply += 'Z';
                    Put32(reply, 5);
                    reply += 'I';  // ReadyForQuery
                    SendAll(c.fd, reply);
                    c.started = true;
                    c.in.clear();
                    break;
                }
                // A cancel request (80877102): heard, never acted on, the line kept open.
            }
        }
    }
    // Clients that left were only marked, so each descriptor is closed once, here.
    for (const TClient& c : clients) ::close(c.fd);
}
