// Judging a web server's answer to a ranged request (platform/http_response.h), header lines
// as libcurl hands them over: a table of answers, each with the verdict it must get, and
// what the texts say; the URL as texts show it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http_response.h"

namespace {

using platform::FileVersion;
using platform::RangeRequest;
using platform::RangeResponse;
using platform::Verdict;

struct AnswerCase {
    const char *what;
    bool probe;
    std::vector<const char *> lines;
    Verdict verdict;
};

void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.what; }

const FileVersion kHeld{"\"v1\"", "Mon, 04 Jan 2027 10:00:00 GMT", 1000};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, GetTheirVerdict) {
    const AnswerCase &c = GetParam();
    RangeRequest request;
    request.probe = c.probe;
    request.start = c.probe ? 0 : 100;
    request.length = c.probe ? 200 : 50;
    request.version = c.probe ? nullptr : &kHeld;
    RangeResponse response(request);
    for (const char *line : c.lines) response.headerLine(line);
    EXPECT_EQ(response.verdict(), c.verdict);
}

const AnswerCase kAnswers[] = {
    {"TheProbesTail", true, {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 800-999/1000\r\n", "ETag: \"v1\"\r\n"}, Verdict::kPartial},
    {"TheProbeOfASmallFile", true, {"HTTP/2 206\r\n", "content-range: bytes 0-99/100\r\n"}, Verdict::kPartial},
    {"TheProbeNotAtTheEnd", true, {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-199/1000"}, Verdict::kWrongRange},
    {"TheProbeLongerThanAsked", true, {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 700-999/1000"}, Verdict::kWrongRange},
    {"TheProbeOfAnEmptyFile", true, {"HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */0"}, Verdict::kEmptyFile},
    {"TheProbeAnsweredWhole", true, {"HTTP/1.1 200 OK", "Content-Length: 1000"}, Verdict::kWholeBody},
    {"ARedirectThenThePiece", false, {"HTTP/1.1 302 Found", "Location: /b", "", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 100-149/1000", "ETag: \"v1\""}, Verdict::kPartial},
    {"ThePieceByItsDate", false, {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 100-149/1000", "Last-Modified: Mon, 04 Jan 2027 10:00:00 GMT"}, Verdict::kPartial},
    {"AnotherETag", false, {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 100-149/1000", "ETag: \"v2\""}, Verdict::kChanged},
    {"AnotherSize", false, {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 100-149/2000"}, Verdict::kChanged},
    {"TheWholeNewFile", false, {"HTTP/1.1 200 OK", "ETag: \"v2\"", "Content-Length: 1000"}, Verdict::kChanged},
    {"TheWholeFileWithNoValidator", false, {"HTTP/1.1 200 OK", "Content-Length: 1000"}, Verdict::kChanged},
    {"TheWholeSameFile", false, {"HTTP/1.1 200 OK", "ETag: \"v1\"", "Content-Length: 1000"}, Verdict::kWholeBody},
    {"AnotherStart", false, {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 101-150/1000"}, Verdict::kWrongRange},
    {"ALengthThatDisagrees", false, {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 100-149/1000", "Content-Length: 60"}, Verdict::kWrongRange},
    {"NoContentRange", false, {"HTTP/1.1 206 Partial Content"}, Verdict::kWrongRange},
    {"AnUnknownTotal", false, {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 100-149/*"}, Verdict::kWrongRange},
    {"ANumberPast64Bits", false, {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 100-99999999999999999999/1000"}, Verdict::kWrongRange},
    {"AnEndBeforeTheStart", false, {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 149-100/1000"}, Verdict::kWrongRange},
    {"ServiceUnavailable", false, {"HTTP/1.1 503 Service Unavailable"}, Verdict::kTransient},
    {"TooManyRequests", false, {"HTTP/1.1 429 Too Many Requests"}, Verdict::kTransient},
    {"NotFound", false, {"HTTP/1.1 404 Not Found"}, Verdict::kFailed},
    {"NoStatusLine", false, {"Content-Range: bytes 100-149/1000"}, Verdict::kFailed},
};

INSTANTIATE_TEST_SUITE_P(Server, Answers, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<AnswerCase> &p) {
                             return std::string(p.param.what);
                         });

TEST(AnswerTexts, SayWhatTheServerSent) {
    RangeRequest request;
    request.start = 100;
    request.length = 50;
    request.version = &kHeld;
    RangeResponse changed(request);
    changed.headerLine("HTTP/1.1 206 Partial Content");
    changed.headerLine("Content-Range: bytes 100-149/1000");
    changed.headerLine("ETag: \"v2\"");
    EXPECT_EQ(changed.explain(changed.verdict()),
              "the file changed on the server while it was being read (its ETag went from \"v1\" "
              "to \"v2\")");
    RangeResponse wrong(request);
    wrong.headerLine("HTTP/1.1 206 Partial Content");
    wrong.headerLine("Content-Range: bytes 101-150/1000");
    EXPECT_EQ(wrong.explain(wrong.verdict()),
              "the server answered with the wrong range (asked for bytes 100-149, got "
              "Content-Range 'bytes 101-150/1000')");
    RangeResponse missing(request);
    missing.headerLine("HTTP/1.1 404 Not Found");
    EXPECT_EQ(missing.explain(missing.verdict()), "the server answered HTTP 404 Not Found");
}

TEST(AnswerBody, TakesNoMoreThanAsked) {
    uint8_t buffer[8] = {0};
    platform::RangeBody body(buffer, sizeof buffer);
    EXPECT_TRUE(body.take("abcde", 5));
    EXPECT_FALSE(body.take("fghi", 4));
    EXPECT_EQ(body.received(), 5u);
    EXPECT_TRUE(body.take("fgh", 3));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 8), "abcdefgh");
}

TEST(ShownUrls, LeaveOutCredentialsAndQueries) {
    const struct {
        const char *url;
        const char *shown;
    } cases[] = {
        {"https://host/a.zip", "https://host/a.zip"},
        {"https://user:pass@host:8443/dir/a.zip?X-Sig=abc#frag", "https://host:8443/dir/a.zip"},
        {"http://a@b@host/x.zip", "http://host/x.zip"},
        {"http://host?token=1", "http://host"},
        {"http://host/p@th.zip", "http://host/p@th.zip"},
    };
    for (const auto &c : cases) EXPECT_EQ(platform::displayUrl(c.url), c.shown) << c.url;
}

}  // namespace
