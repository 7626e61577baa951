// The test web server (range_server.py) as a test uses it: started on 127.0.0.1 at a port of
// the system's choosing when the object is made, stopped (by its process id) when it goes.
// Its counts of requests and bytes, and the faults it is to inject, are reached through its
// control paths. POSIX only.
#pragma once

#if !defined(_WIN32)

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace test_support {

class RangeServer {
public:
    // Serves the files under `root`; over HTTPS with the certificate and key in the PEM
    // files `certificate` and `key` when they are given (the control paths are then out of
    // reach: stats, reset and fault do nothing).
    explicit RangeServer(const std::string &root, const std::string &certificate = "",
                         const std::string &key = "");
    ~RangeServer();
    RangeServer(const RangeServer &) = delete;
    RangeServer &operator=(const RangeServer &) = delete;

    bool started() const { return port_ != 0; }
    std::string url(const std::string &path) const;  // "http://127.0.0.1:PORT/path" (https)
    // Requests and body bytes served since the start or the last reset().
    void stats(uint64_t &requests, uint64_t &bytes) const;
    void reset() const;
    // See range_server.py: the fault applies to `times` requests (0: all) after `skip`.
    void fault(const std::string &name, int times = 1, int skip = 0,
               const std::string &value = "") const;

private:
    std::string control(const std::string &path) const;  // GET of a control path, its body

    pid_t pid_ = -1;
    int port_ = 0;
    bool tls_ = false;
};

}  // namespace test_support

#endif
