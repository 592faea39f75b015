#pragma once
// Runs tools/hub-server on a free loopback port for the length of a test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace hubtest {

// A triples file for the server, removed with the object.
class TriplesFile {
public:
    explicit TriplesFile(const std::string& lines)
    {
        char name[] = "/tmp/montavo-hub-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        ::close(fd);
        path_ = name;
        std::ofstream(path_, std::ios::binary) << lines;
    }
    ~TriplesFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

class HubServer {
public:
    // Starts the server on the triples (tab-separated lines) with extra command-line options
    // and waits until it listens.
    HubServer(const std::string& triples, const std::vector<std::string>& options = {})
        : file_(triples)
    {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> words = {MONTAVO_SOURCE_DIR "/tools/hub-server", file_.Path(),
                                          "--port", "0"};
        words.insert(words.end(), options.begin(), options.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            for (auto& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        const size_t colon = line.rfind(':');
        if (pid_ < 0 || line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
            Stop();
            throw std::runtime_error("hub-server did not start: '" + line + "'");
        }
        port_ = std::atoi(line.c_str() + colon + 1);
    }
    ~HubServer() { Stop(); }
    HubServer(const HubServer&) = delete;
    HubServer& operator=(const HubServer&) = delete;

    int Port() const { return port_; }

private:
    void Stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    TriplesFile file_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A socket bound to a free loopback port (address filled in), or -1.
inline int BindLoopback(sockaddr_in& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// A loopback port on which nothing listens, for as long as the object lives: the socket is
// bound, so no one else takes the port, but never listens, so connecting is refused.
class DeadPort {
public:
    DeadPort()
    {
        sockaddr_in address{};
        fd_ = BindLoopback(address);
        if (fd_ < 0) throw std::runtime_error("no free loopback port");
        port_ = ntohs(address.sin_port);
    }
    ~DeadPort() { ::close(fd_); }
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback listener that never accepts and whose queue is full, so that a further
// connection attempt is left unanswered until it gives up.
class FullListener {
public:
    FullListener()
    {
        sockaddr_in address{};
        fd_ = BindLoopback(address);
        if (fd_ < 0 || ::listen(fd_, 0) != 0) throw std::runtime_error("no loopback listener");
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(fd);
        }
        ::usleep(20000);  // let the handshakes that fit complete
    }
    ~FullListener()
    {
        for (const int fd : fillers_) ::close(fd);
        ::close(fd_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

}  // namespace hubtest
