// Shared ground for the archive tests: a clean process-wide state before each test, a
// message-display callback that records every message and answers prompts from a script
// (never leaving a question to the terminal), and command records for the query codes.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "punzip.h"
#include "record/api/entry.h"
#include "record/catalogue/archive_file.h"
#include "record/catalogue/catalogue.h"
#include "record/catalogue/catalogue_session.h"
#include "record/catalogue/queries.h"
#include "record/catalogue/selection.h"
#include "record/extract/driver.h"
#include "record/report/settings.h"
#include "support/fake_drives.h"
#include "support/fault_injection.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace archive_test {

using test_support::MessageCall;
using zip_writer::Bytes;

struct Prompts {
    std::vector<MessageCall> calls;
    std::deque<int32_t> answers;  // for questions (OK and Cancel); Cancel when empty
    // Runs before a disk prompt (kinds 0 and 1) is answered: the test "inserts a disk".
    std::function<void(const MessageCall &)> onDiskPrompt;

    static int32_t PUNZIP_API callback(int32_t kind, uint32_t style, int32_t first,
                                       int32_t second, const char *text, const char *title,
                                       uintptr_t userData) {
        auto *self = reinterpret_cast<Prompts *>(userData);
        MessageCall call{kind, style, first, second, text ? text : "", title ? title : ""};
        self->calls.push_back(call);
        if ((style & 15) == 0) return 1;  // OK, the only button
        if ((kind == 0 || kind == 1) && self->onDiskPrompt) self->onDiskPrompt(call);
        if (self->answers.empty()) return 2;
        int32_t answer = self->answers.front();
        self->answers.pop_front();
        return answer;
    }

    std::vector<MessageCall> ofKind(int32_t kind) const {
        return test_support::callsOfKind(calls, kind);
    }
    // The error-report lines (kind 11).
    std::vector<std::string> reports() const { return test_support::reportLines(calls); }
};

// An item name as the selection (function codes 3 and 4) leaves it in the caller's record:
// each "/" replaced by the platform's separator ("\" on Windows; on POSIX no change).
inline std::string selectedName(std::string name) {
#if defined(_WIN32)
    for (char &c : name)
        if (c == '/') c = '\\';
#endif
    return name;
}

// An item list written as a POSIX user types it, with "/" between directories and "\" an
// ordinary character; on Windows the two change roles, since there "\" separates and "/" is
// an ordinary character.
inline std::string itemList(std::string list) {
#if defined(_WIN32)
    for (char &c : list) {
        if (c == '/') c = '\\';
        else if (c == '\\') c = '/';
    }
#endif
    return list;
}

inline void resetArchiveState() {
    archive::closeArchive(api::recordSession());
    archive::freeCatalogue(api::recordSession());
    extract::freePipelineBuffers(api::recordSession());
    api::recordSession().archiveState = archive::ArchiveState{};
    api::recordSession().catalogue = archive::CatalogueState{};
    api::recordSession().queryState = archive::QueryState{};
    api::recordSession().selection = archive::SelectionState{};
    api::recordSession().driver.multiItemMode = false;
    fake_drives::reset();
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetArchiveState();
        api::recordSession().settings.messageDisplay = &Prompts::callback;
        api::recordSession().settings.messageDisplayData = reinterpret_cast<uintptr_t>(&prompts);
    }
    void TearDown() override {
        resetArchiveState();
        api::recordSession().settings.messageDisplay = nullptr;
        api::recordSession().settings.messageDisplayData = 0;
    }

    std::string write(const std::string &name, const zip_writer::Archive &a) {
        std::string path = dir.file(name);
        zip_writer::writeZip(path, a);
        return path;
    }
    std::string writeBytes(const std::string &name, const Bytes &bytes) {
        std::string path = dir.file(name);
        zip_writer::writeBytes(path, bytes);
        return path;
    }

    // Runs the query code as the entry point dispatches it, on `session` (the process's
    // unless another is given): function 1 reads the archive afresh; 5 and 6 drop a record
    // that was built for a volume without an end record.
    int32_t call(UNZIPCMDSTRUCT &cmd, archive::CatalogueSession &session = api::recordSession()) {
        switch (cmd.Function) {
        case 1:
            session.archiveState.eocdLoaded = false;
            archive::freeCatalogue(session);
            return archive::countArchiveItems(session, cmd);
        case 2: return archive::getNextItemInfo(session, cmd);
        case 3: return archive::countMatchingItems(session, cmd);
        case 4: return archive::findNextMatchingItem(session, cmd);
        case 5:
        case 6:
            if (session.archiveState.eocdLoaded &&
                session.archiveState.endOfCentralDir.thisDisk == 0xFFFF) {
                session.archiveState.eocdLoaded = false;
                archive::freeCatalogue(session);
            }
            return cmd.Function == 5 ? archive::getCommentLength(session, cmd)
                                     : archive::getComment(session, cmd);
        case 7: return archive::getItemInfoByIndex(session, cmd);
        default: return -1;
        }
    }

    // Function 1 then function 2 over all items: the names in order.
    std::vector<std::string> listNames(const std::string &path, int32_t *result = nullptr,
                                       archive::CatalogueSession &session = api::recordSession()) {
        std::vector<std::string> names;
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(1, path.c_str());
        int32_t r = call(cmd, session);
        if (result) *result = r;
        if (r != 0) return names;
        ZINFOSTRUCT info{};
        cmd.Function = 2;
        cmd.zInfo = &info;
        while (call(cmd, session) == 0) names.emplace_back(info.szFileName);
        return names;
    }

    test_support::ScratchDir dir;
    Prompts prompts;
};

}  // namespace archive_test
