// The one way from the core's results (the reader's, the member decoder's, the output tree's)
// to the modern interface's pz_result numbers. Each core enum spells its values as the public
// results they become; the checks below hold every value to its PZ_E_ name at compile time,
// so that a value changed on either side stops the build instead of reaching a caller as a
// different result.
#pragma once

#include "archive/zip_reader.h"
#include "extract/member_decoder.h"
#include "extract/output_tree.h"
#include "pz.h"

namespace pzapi {

// Whether a core result has the same number as the public one it stands for.
template <typename CoreResult>
constexpr bool sameNumber(CoreResult core, int result) {
    return static_cast<int>(core) == result;
}

using archive::ReadResult;
static_assert(sameNumber(ReadResult::kOk, PZ_OK));
static_assert(sameNumber(ReadResult::kBadArchive, PZ_E_BAD_ARCHIVE));
static_assert(sameNumber(ReadResult::kNoMemory, PZ_E_NO_MEMORY));
static_assert(sameNumber(ReadResult::kNotFound, PZ_E_NOT_FOUND));
static_assert(sameNumber(ReadResult::kOpenFailed, PZ_E_OPEN));
static_assert(sameNumber(ReadResult::kReadFailed, PZ_E_READ));
static_assert(sameNumber(ReadResult::kUnsupported, PZ_E_UNSUPPORTED));

using extract::MemberResult;
static_assert(sameNumber(MemberResult::kOk, PZ_OK));
static_assert(sameNumber(MemberResult::kBadData, PZ_E_BAD_DATA));
static_assert(sameNumber(MemberResult::kBadArchive, PZ_E_BAD_ARCHIVE));
static_assert(sameNumber(MemberResult::kNoMemory, PZ_E_NO_MEMORY));
static_assert(sameNumber(MemberResult::kBadCrc, PZ_E_BAD_CRC));
static_assert(sameNumber(MemberResult::kCancelled, PZ_E_CANCELLED));
static_assert(sameNumber(MemberResult::kEncrypted, PZ_E_ENCRYPTED));
static_assert(sameNumber(MemberResult::kUnsupported, PZ_E_UNSUPPORTED));
static_assert(sameNumber(MemberResult::kBadPassword, PZ_E_BAD_PASSWORD));
static_assert(sameNumber(MemberResult::kOutputFailed, PZ_E_DISK_FULL));
static_assert(sameNumber(MemberResult::kReadFailed, PZ_E_READ));

using extract::TreeResult;
static_assert(sameNumber(TreeResult::kOk, PZ_OK));
static_assert(sameNumber(TreeResult::kRefused, PZ_E_CREATE));
static_assert(sameNumber(TreeResult::kDiskFull, PZ_E_DISK_FULL));
static_assert(sameNumber(TreeResult::kNoMemory, PZ_E_NO_MEMORY));

// The pz_result a core result becomes; the checks above make it the number itself.
constexpr int resultOf(ReadResult r) { return static_cast<int>(r); }
constexpr int resultOf(MemberResult r) { return static_cast<int>(r); }
constexpr int resultOf(TreeResult r) { return static_cast<int>(r); }

}  // namespace pzapi
