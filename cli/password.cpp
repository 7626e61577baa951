// The password questions: see password.h.
#include "password.h"

#include <cstdio>

#include "terminal.h"

namespace cli {

PasswordAsker::~PasswordAsker() { terminal::wipe(remembered_); }

// The equality test also covers a caller passing remembered_ itself, which the wipe would
// otherwise empty before the copy. Empty passwords never replace a remembered one.
void PasswordAsker::worked(const std::string &password) {
    if (password.empty() || password == remembered_) return;
    terminal::wipe(remembered_);
    remembered_ = password;
}

bool PasswordAsker::next(const pz_entry &entry, int attempt, std::string &password,
                         size_t limit) {
    // Wiped before any return, so a false result leaves the caller with an empty password.
    terminal::wipe(password);
    if (options_.passwordGiven || attempt > 3 || attempt < 1) return false;
    // A remembered password uses up try 1; if it fails, tries 2 and 3 are typed.
    if (attempt == 1 && !remembered_.empty() && remembered_.size() <= limit) {
        password = remembered_;
        return true;
    }
    if (noMore_ || terminal::interrupted() || !terminal::canAsk()) return false;
    if (beforeQuestion) beforeQuestion();
    const std::string name = terminal::escape(entry.name);
    if (attempt > 1) std::fprintf(stderr, "punzip: incorrect password for %s\n", name.c_str());
    std::fflush(stderr);
    // A limit of 80 gives 80, one of 1000 gives 255.
    const size_t most = limit < kMaxTypedPassword ? limit : kMaxTypedPassword;
    for (;;) {
        std::string typed;
        const terminal::Reply reply = terminal::askHidden(name + " password: ", typed);
        // Later members get no question either, though a remembered password is still offered
        // above.
        if (reply == terminal::Reply::Ended) noMore_ = true;
        if (reply != terminal::Reply::Line || typed.empty()) {
            terminal::wipe(typed);
            return false;
        }
        // Asking again here does not use up a try.
        if (typed.size() > most) {
            terminal::wipe(typed);
            std::fprintf(stderr, "punzip: a password can have at most %zu bytes here\n", most);
            continue;
        }
        password = typed;
        terminal::wipe(typed);
        return true;
    }
}

}  // namespace cli
