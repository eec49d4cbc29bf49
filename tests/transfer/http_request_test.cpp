#include "transfer/http/request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/recording_log.h"

namespace vantlow {
namespace {

std::vector<std::string> texts(const HttpRequest& request) {
    std::vector<std::string> found;
    for (const RequestLine& line : request_lines(request)) found.push_back(line.text);
    return found;
}

HttpRequest plain_request() {
    HttpRequest request;
    request.host = "example.org";
    request.path = "/dir/file.zip?a=b";
    return request;
}

TEST(HttpRequest, IsTheseBytes) {
    HttpRequest request = plain_request();
    request.port = 8080;
    request.explicit_port = true;
    request.user = "Aladdin";
    request.password = "open sesame";
    request.referer = "http://example.net/page";
    request.automatic_referer = true;  // a referer of its own wins
    request.agent = "Agent/1.0";
    request.cookie = "a=1; b=2";
    request.start = 4294967296;
    test::RecordingLog log;
    EXPECT_EQ(build_request(request, log),
              "GET /dir/file.zip?a=b HTTP/1.1\r\n"
              "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
              "Accept: */*\r\n"
              "Referer: http://example.net/page\r\n"
              "Range: bytes=4294967296-\r\n"
              "User-Agent: Agent/1.0\r\n"
              "Host: example.org:8080\r\n"
              "Connection: Keep-Alive\r\n"
              "Cookie: a=1; b=2\r\n"
              "Pragma: no-cache\r\n"
              "Cache-Control: no-cache\r\n"
              "\r\n");
}

TEST(HttpRequest, ThroughAProxyHasItsOwnLinesInTheirPlaces) {
    HttpRequest request = plain_request();
    request.through_proxy = true;
    request.proxy_user = "Aladdin";
    request.proxy_password = "open sesame";
    request.user = "u";
    request.password = "p";
    EXPECT_EQ(texts(request), (std::vector<std::string>{
                                  "GET http://example.org/dir/file.zip?a=b HTTP/1.1",
                                  "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==",
                                  "Authorization: Basic dTpw",
                                  "Accept: */*",
                                  "Host: example.org",
                                  "Proxy-Connection: Keep-Alive",
                                  "Pragma: no-cache",
                                  "Cache-Control: no-cache",
                              }));
}

TEST(HttpRequest, HasTheRequestLineOfItsKind) {
    const struct {
        const char* line;
        std::function<void(HttpRequest&)> make;
    } cases[] = {
        {"GET http://example.org/ HTTP/1.1", [](HttpRequest& r) { r.path = "/"; }},
        {"GET http://example.org:8080/f HTTP/1.1",
         [](HttpRequest& r) {
             r.port = 8080;
             r.explicit_port = true;
         }},
        {"GET http://example.org/f HTTP/1.1",
         [](HttpRequest& r) { r.explicit_port = true; }},  // the default one
        {"GET http://[::1]:81/f HTTP/1.1",
         [](HttpRequest& r) {
             r.host = "[::1]";
             r.port = 81;
         }},
        {"GET ftp://example.org/f HTTP/1.1",
         [](HttpRequest& r) {
             r.scheme = "ftp";
             r.port = 21;
         }},
        {"GET ftp://u:p@example.org/f HTTP/1.1",
         [](HttpRequest& r) {
             r.scheme = "ftp";
             r.port = 21;
             r.user = "u";
             r.password = "p";
         }},
        {"GET ftp://u@example.org:2121/f HTTP/1.1",
         [](HttpRequest& r) {
             r.scheme = "ftp";
             r.port = 2121;
             r.user = "u";
         }},
    };
    for (const auto& c : cases) {
        HttpRequest request = plain_request();
        request.path = "/f";
        request.through_proxy = true;
        c.make(request);
        EXPECT_EQ(texts(request).front(), c.line);
        if (request.scheme != "ftp") continue;
        for (const std::string& line : texts(request)) {
            EXPECT_FALSE(line.starts_with("Authorization")) << "FTP credentials belong into the address";
        }
    }
}

TEST(HttpRequest, NamesTheSiteAsAnAutomaticReferer) {
    struct Case {
        const char* scheme;
        std::uint16_t port;
        const char* line;
    };
    for (const Case& c : {Case{"http", 80, "Referer: http://example.org/"},
                          {"http", 443, "Referer: http://example.org:443/"},
                          {"https", 443, "Referer: https://example.org/"},
                          {"https", 80, "Referer: https://example.org:80/"}}) {
        HttpRequest request = plain_request();
        request.automatic_referer = true;
        request.scheme = c.scheme;
        request.port = c.port;
        const auto lines = texts(request);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << c.line;
    }
    HttpRequest nowhere = plain_request();
    nowhere.host.clear();
    nowhere.automatic_referer = true;
    for (const std::string& line : texts(nowhere)) EXPECT_FALSE(line.starts_with("Referer")) << line;
}

TEST(HttpRequest, TellsTheLogEveryLineButNoSecret) {
    HttpRequest request = plain_request();
    request.scheme = "ftp";
    request.port = 21;
    request.through_proxy = true;
    request.user = "user";
    request.password = "hunter2";
    request.proxy_user = "proxyuser";
    request.proxy_password = "hunter3";
    request.cookie = "session=hunter4";
    test::RecordingLog log;
    const std::string bytes = build_request(request, log);
    const auto lines = log.texts(Direction::sent);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) - 1);
    EXPECT_EQ(lines.size(), log.lines().size());
    EXPECT_FALSE(log.has("hunter")) << log.all();
    EXPECT_FALSE(log.has("cHJveHl1c2Vy")) << "Base64 hides nothing\n" << log.all();
    request.scheme = "http";
    test::RecordingLog second;
    (void)build_request(request, second);
    EXPECT_FALSE(second.has("dXNlcjpodW50ZXIy")) << second.all();
}

// Whatever an address, a settings file or a person put in: a header stays one header.
TEST(HttpRequest, CannotBeMadeToHoldFurtherLines) {
    HttpRequest request = plain_request();
    const std::string evil = "x\r\nEvil: 1\n\nGET /evil HTTP/1.1\r\n\r\n";
    request.path += evil;
    request.host += evil;
    request.referer = request.agent = request.cookie = evil;
    request.user = request.password = evil;
    request.start = 1;
    for (const bool through_proxy : {false, true}) {
        request.through_proxy = through_proxy;
        request.proxy_user = request.proxy_password = evil;
        for (const char* scheme : {"http", "ftp"}) {
            request.scheme = scheme;
            test::RecordingLog log;
            const std::string bytes = build_request(request, log);
            EXPECT_EQ(bytes.find("\r\n\r\n"), bytes.size() - 4) << bytes;
            for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
                EXPECT_EQ(bytes[at - 1], '\r') << bytes;
                EXPECT_NE(bytes.compare(at + 1, 4, "Evil"), 0) << bytes;
            }
        }
    }
}

}  // namespace
}  // namespace vantlow
