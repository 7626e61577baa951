// The password questions of a run, shared by extraction (the library's pz_password_fn) and
// by -p and -c (around pz_reader_open): asked without echo on the terminal, up to three tries
// a member, the last password that worked tried first on the next encrypted member, and none
// at all when -P gave one or there is no terminal. The end of input means no more questions.
#pragma once

#include <functional>
#include <string>

#include "commands.h"

namespace cli {

// The longest password the question takes (the command line takes any length).
constexpr size_t kMaxTypedPassword = 255;

class PasswordAsker {
public:
    explicit PasswordAsker(const Options &options) : options_(options) {}
    ~PasswordAsker();
    PasswordAsker(const PasswordAsker &) = delete;
    PasswordAsker &operator=(const PasswordAsker &) = delete;

    // The password for try `attempt` (from 1) at `entry`, into `password`; false to give up.
    // `limit` is the most bytes the caller can take.
    bool next(const pz_entry &entry, int attempt, std::string &password,
              size_t limit = kMaxTypedPassword);
    // The password opened a member: it is tried first on the next one.
    void worked(const std::string &password);

    // Called before a question is shown (the bar clears its line).
    std::function<void()> beforeQuestion;

private:
    const Options &options_;
    std::string remembered_;
    bool noMore_ = false;
};

}  // namespace cli
