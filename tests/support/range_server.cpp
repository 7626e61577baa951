// Starting range_server.py as a child process (its first line of output is the port), and
// its control requests over a plain socket.
#include "support/range_server.h"

#if !defined(_WIN32)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/test_support.h"

namespace test_support {

// Keeps a Python web server running as a child process for as long as the object lives. The
// constructor forks, the child becomes the server with its standard output on a pipe, and the
// parent blocks until a line with the port arrives there; if a step fails, the port stays 0.
// Statistics, resets and faults go through one blocking GET helper, whose empty answer also stands
// for failure.
RangeServer::RangeServer(const std::string &root, const std::string &certificate,
                         const std::string &key)
    : tls_(!certificate.empty()) {
    int out[2];
    if (pipe(out) != 0) return;
    const std::string script = dataPath("../support/range_server.py");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (certificate.empty())
            execl(PUNZIP_PYTHON, PUNZIP_PYTHON, script.c_str(), root.c_str(), static_cast<char *>(nullptr));
        else
            execl(PUNZIP_PYTHON, PUNZIP_PYTHON, script.c_str(), root.c_str(), certificate.c_str(),
                  key.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // While the parent held this write end open, a child that died before printing would leave the
    // loop below waiting for ever. With it closed, read returns 0 and the empty line gives port 0.
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
}

RangeServer::~RangeServer() {
    // After a failed pipe or fork pid_ is -1, and kill with -1 would signal every process the user
    // may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string RangeServer::url(const std::string &path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::string RangeServer::control(const std::string &path) const {
    if (tls_) return "";
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (write(fd, request.data(), request.size()) == ssize_t(request.size())) {
            char buffer[4096];
            // Reads until the peer closes the connection, which marks the end of an HTTP/1.0 body,
            // so no length is parsed.
            for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(got));
        }
    }
    close(fd);
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? "" : answer.substr(body + 4);
}

void RangeServer::stats(uint64_t &requests, uint64_t &bytes) const {
    // Both stay 0 when control() returns an empty string, since sscanf then stores nothing.
    unsigned long long r = 0, b = 0;
    std::sscanf(control("/_stats").c_str(), "requests=%llu bytes=%llu", &r, &b);
    requests = r;
    bytes = b;
}

void RangeServer::reset() const { control("/_reset"); }

void RangeServer::fault(const std::string &name, int times, int skip, const std::string &value) const {
    control("/_fault?name=" + name + "&times=" + std::to_string(times) + "&skip=" +
            std::to_string(skip) + "&value=" + value);
}

}  // namespace test_support

#endif
